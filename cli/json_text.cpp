#include "cli/json_text.h"

#include "cli/terminal_text.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace Brellan::cli {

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
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (char32_t code_point = 0;
                   const std::size_t n = utf8_sequence_length(text.substr(i), code_point)) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out + "\"";
}

std::string iso_time_stamp(std::chrono::system_clock::time_point t) {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
    // Whole seconds rounded down, so that a moment before 1970 keeps a fraction from 0 to 999.
    auto ms = since_epoch.count() % 1000;
    std::time_t seconds = static_cast<std::time_t>(since_epoch.count() / 1000);
    if (ms < 0) {
        ms += 1000;
        --seconds;
    }
    std::tm tm{};
    ::localtime_r(&seconds, &tm);
    const int offset_minutes = static_cast<int>(tm.tm_gmtoff / 60);
    const int offset = std::abs(offset_minutes);
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms), offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
    return text.data();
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
