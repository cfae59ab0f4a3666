// Turning a meter's reply text into what the program uses: its leading number, and the text without
// its line end.
#pragma once

#include <string>
#include <string_view>

namespace Brellan {

// The number with which a reply begins, read as strtod does in the "C" locale whatever the user's
// locale is: leading white space skipped, the longest leading decimal, exponent or hexadecimal number
// (or a word for infinity or not-a-number) converted, 0 when there is none. Thread-safe.
double reply_value(std::string_view text);

// The text with every carriage return and line feed removed from its end (nothing else).
std::string strip_line_end(std::string_view text);

} // namespace Brellan
