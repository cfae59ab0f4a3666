#include "cli/json_text.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace Brellan::cli {

namespace {

// Length of the valid UTF-8 sequence at the start of `text` (1 to 4), or 0 when there is none.
std::size_t utf8_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t code_point = 0;
    if (lead < 0x80) {
        return 1;
    }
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
        code_point = (code_point << 6) | (byte(i) & 0x3Fu);
    }
    const bool overlong = (length == 3 && code_point < 0x800) || (length == 4 && code_point < 0x10000);
    if (overlong || (code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) {
        return 0;
    }
    return length;
}

} // namespace

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c == '\n') {
            out += "\\n";
            ++i;
        } else if (c == '\r') {
            out += "\\r";
            ++i;
        } else if (c == '\t') {
            out += "\\t";
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            std::array<char, 8> code{};
            std::snprintf(code.data(), code.size(), "\\u%04x", c);
            out += code.data();
            ++i;
        } else if (const std::size_t n = utf8_length(text.substr(i)); n > 0) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out + "\"";
}

json_object& json_object::key(std::string_view key) {
    if (body_.size() > 1) {
        body_ += ',';
    }
    body_ += json_string(key);
    body_ += ':';
    return *this;
}

json_object& json_object::text(std::string_view k, std::string_view value) {
    key(k);
    body_ += json_string(value);
    return *this;
}

json_object& json_object::number(std::string_view k, double value) {
    if (!std::isfinite(value)) {
        return null(k);
    }
    key(k);
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%.15g", value);
    body_ += text.data();
    return *this;
}

json_object& json_object::whole_number(std::string_view k, long long value) {
    key(k);
    body_ += std::to_string(value);
    return *this;
}

json_object& json_object::boolean(std::string_view k, bool value) {
    key(k);
    body_ += value ? "true" : "false";
    return *this;
}

json_object& json_object::null(std::string_view k) {
    key(k);
    body_ += "null";
    return *this;
}

} // namespace Brellan::cli
