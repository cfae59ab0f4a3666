/*
 * Decodes and checks UTF-8 by hand, one sequence at a time. utf8_sequence_length is the base:
 * valid_utf8 uses it to repair a text, find_mqtt_text_fault to refuse one. Both handle ASCII
 * themselves before calling it, since it returns 0 for a single byte, and both step forward by the
 * length it gives.
 */
#include "station_feed/utf8_text.h"

#include <array>
#include <cstdio>

namespace Brellan::feed {

std::size_t utf8_sequence_length(std::string_view text, char32_t& code_point) {
    if (text.empty()) {
        return 0;
    }
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    // 0xC0 and 0xC1 could only start overlong two-byte forms, so they are left out here and the
    // overlong test below needs to look at lengths 3 and 4 only.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC. On a
        // later failure code_point keeps a partial value, so callers may use it only when the
        // result is not 0.
        code_point = (code_point << 6) | (byte(i) & 0x3Fu);
    }
    // E0 80 AF would decode to 0x2F, a second spelling of '/'.
    const bool overlong = (length == 3 && code_point < 0x800) || (length == 4 && code_point < 0x10000);
    if (overlong || (code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) {
        return 0;
    }
    return length;
}

std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (char32_t code_point = 0;
                   const std::size_t n = utf8_sequence_length(text.substr(i), code_point)) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            // One U+FFFD per bad byte, so a text ending in a cut-off E2 82 gets two of them.
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

bool is_control_character(char32_t code_point) {
    return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
}

bool is_non_character(char32_t code_point) {
    // The mask drops the plane and the lowest bit, so U+1FFFE and U+1FFFF both compare as 0xFFFE.
    return (code_point >= 0xFDD0 && code_point <= 0xFDEF) || (code_point & 0xFFFEu) == 0xFFFEu;
}

mqtt_text_fault find_mqtt_text_fault(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t code_point = static_cast<unsigned char>(text[i]);
        std::size_t n = 1;
        if (code_point >= 0x80) {
            n = utf8_sequence_length(text.substr(i), code_point);
            if (n == 0) {
                // No code point could be decoded here, hence the 0.
                return {mqtt_text_fault::kind::not_utf8, 0};
            }
        }
        if (is_control_character(code_point)) {
            return {mqtt_text_fault::kind::control_character, code_point};
        }
        if (is_non_character(code_point)) {
            return {mqtt_text_fault::kind::non_character, code_point};
        }
        i += n;
    }
    return {};
}

std::string code_point_text(char32_t code_point) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "U+%04X", static_cast<unsigned>(code_point));
    return text.data();
}

} // namespace Brellan::feed
