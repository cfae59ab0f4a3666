// The user's number and date conventions now live with the widget-free decisions, which brellan-cli
// shares with the window; the window's files keep including them from here.
#pragma once

#include "workflows/system_format_locale.h"
