// Turning a meter's reply text into what the program uses: its leading number, the text without its
// line end, and the text in the program's own character set.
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

// A serial reply as the program keeps text: UTF-8. A meter holds its texts (a friendly name above all)
// in the 8-bit character set in which the program sends them, one byte per character, so each byte is
// the character of that code (Latin-1): "B\xFCro" becomes "B\xC3\xBCro". ASCII stays as it is.
std::string latin1_to_utf8(std::string_view bytes);

} // namespace Brellan
