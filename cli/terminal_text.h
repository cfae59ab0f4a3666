// Text from meters on the way to a terminal. A model name, firmware version, serial number or
// friendly name is whatever the meter sends; printed raw, an escape sequence in it retitles or clears
// the user's terminal and a tab adds a column to the output. These texts are printed escaped.
#pragma once

#include "station_feed/utf8_text.h"

#include <string>
#include <string_view>

namespace Brellan::cli {

// The text with every control character written as an escape a reader can type back: \t, \n, \r,
// \xHH for the other ASCII controls and DEL, \u00HH for the C1 controls (which some terminals obey
// as commands too), \xHH for each byte that is not part of valid UTF-8, and \\ for a backslash so
// that an escape in the output always means an escape. Everything else stays as it is.
std::string escape_control_characters(std::string_view text);

// Length of the valid UTF-8 sequence of two to four bytes at the start of `text`, with its code
// point; 0 when there is none (a lone byte of 0x80 or more, an overlong form, a surrogate, a code
// point past U+10FFFF, a cut sequence).
using feed::utf8_sequence_length;

} // namespace Brellan::cli
