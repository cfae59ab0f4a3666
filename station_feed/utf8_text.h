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

// Whether a code point is a control character (C0, DEL, C1: U+0080 to U+009F) or a non-character
// (U+FDD0 to U+FDEF and the last two code points of every plane, U+FFFE, U+FFFF, U+1FFFE, ...).
// MQTT strings may not hold them: a broker that finds one in a topic or a user name drops the
// connection rather than answering.
bool is_control_character(char32_t code_point);
bool is_non_character(char32_t code_point);

// Why a text cannot be an MQTT string (a topic, a user name), apart from its length: the first
// fault found, with the code point it concerns.
struct mqtt_text_fault {
    enum class kind { none, not_utf8, control_character, non_character };
    kind what = kind::none;
    char32_t code_point = 0;
};
mqtt_text_fault find_mqtt_text_fault(std::string_view text);

// "U+0085", "U+FFFF", "U+10FFFF".
std::string code_point_text(char32_t code_point);

// The most bytes an MQTT string may have: its length is sent in two bytes.
inline constexpr std::size_t max_mqtt_string_bytes = 65535;

} // namespace Brellan::feed
