// The user's number and date conventions for the display texts of reports/: digit grouping, minus
// sign and abbreviated month names, taken from the system locale.
#pragma once

#include "reports/dotnet_format.h"

namespace Brellan {

format_locale system_format_locale();

} // namespace Brellan
