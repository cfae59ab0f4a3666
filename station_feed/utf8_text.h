// UTF-8 checks shared by the JSON lines, the feed's topics and the terminal texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Brellan::feed {

// The length of the valid UTF-8 sequence at the start of `text` (2 to 4 bytes) with its code point,
// or 0 when the text does not start with one (ASCII included: a single byte is no sequence here).
// Overlong forms, surrogates and code points past U+10FFFF are not valid.
std::size_t utf8_sequence_length(std::string_view text, char32_t& code_point);

// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

} // namespace Brellan::feed
