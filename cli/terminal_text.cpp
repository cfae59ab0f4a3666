/*
 * Rewrites text from left to right: ASCII is decided byte by byte, anything higher is first
 * measured as a UTF-8 sequence, then escaped or copied whole. Each pass consumes at least one
 * byte, so malformed input ends too.
 */
#include "cli/terminal_text.h"

#include <array>
#include <cstdio>

namespace Brellan::cli {

namespace {

std::string hex_escape(const char* prefix, unsigned value) {
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "%s%02x", prefix, value);
    return text.data();
}

} // namespace

std::string escape_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += hex_escape("\\x", c);
                } else {
                    out.push_back(static_cast<char>(c));
                }
            }
            ++i;
            continue;
        }
        char32_t code_point = 0;
        const std::size_t length = utf8_sequence_length(text.substr(i), code_point);
        // Only one byte is skipped, so valid text after a bad byte survives: C3 41 gives \xc3A.
        if (length == 0) {
            out += hex_escape("\\x", c);
            ++i;
        } else if (code_point >= 0x80 && code_point <= 0x9F) {
            out += hex_escape("\\u00", static_cast<unsigned>(code_point));
            i += length;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

} // namespace Brellan::cli
