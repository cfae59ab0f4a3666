/*
 * Builds topics from a prefix and a meter's text. topic_segment() escapes the text so that it
 * stays one level, while meter_topic() and status_topic() join the prefix unchanged and unchecked.
 * A prefix typed by the user therefore has to pass prefix_error() before it is used.
 */
#include "station_feed/topics.h"

#include "station_feed/utf8_text.h"

#include <array>
#include <cstdio>
#include <unistd.h>

namespace Brellan::feed {

namespace {

void append_percent(std::string& out, unsigned char c) {
    // Room for '%', two hex digits and the closing zero; '/' becomes "%2F".
    std::array<char, 4> code{};
    std::snprintf(code.data(), code.size(), "%%%02X", c);
    out += code.data();
}

} // namespace

std::string topic_segment(std::string_view text) {
    if (text.empty()) {
        return "%00"; // a meter without a serial number still gets a level of its own
    }
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            // '%' is escaped as well, so the text "%2F" becomes "%252F" and cannot be mistaken for
            // an escaped '/'.
            if (c < 0x20 || c == 0x7F || c == '/' || c == '+' || c == '#' || c == '%') {
                append_percent(out, c);
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        char32_t code_point = 0;
        const std::size_t n = utf8_sequence_length(text.substr(i), code_point);
        // An invalid byte is escaped alone and the scan resumes at the next one; a C1 control is
        // valid UTF-8 and has its whole sequence escaped, U+0085 giving "%C2%85".
        if (n == 0 || (code_point >= 0x80 && code_point <= 0x9F)) {
            for (std::size_t k = 0; k < (n == 0 ? 1 : n); ++k) {
                append_percent(out, static_cast<unsigned char>(text[i + k]));
            }
            i += n == 0 ? 1 : n;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string default_prefix() {
    std::array<char, 256> name{};
    // The array starts zeroed and its last byte is held back, so the name is terminated even when
    // it is cut short.
    if (::gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') {
        return "brellan/localhost";
    }
    return "brellan/" + topic_segment(name.data());
}

std::optional<std::string> prefix_error(std::string_view prefix) {
    if (prefix.empty()) {
        return "The topic prefix is empty.";
    }
    if (prefix.find_first_of("+#") != std::string_view::npos) {
        return "The topic prefix may not hold the wildcards '+' or '#'.";
    }
    if (prefix.front() == '/' || prefix.back() == '/' || prefix.find("//") != std::string_view::npos) {
        return "The topic prefix may not begin or end with '/' nor have an empty level.";
    }
    // valid_utf8() changes only invalid bytes, so an equal result means there were none.
    if (valid_utf8(prefix) != prefix) {
        return "The topic prefix is not valid UTF-8.";
    }
    for (const char c : prefix) {
        // Where char is signed, the bytes of non-ASCII letters are negative and would pass for
        // control characters without this cast.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            return "The topic prefix may not hold control characters.";
        }
    }
    return std::nullopt;
}

std::string meter_topic(std::string_view prefix, std::string_view serial_number, meter_topic_kind kind) {
    // Every kind other than reading and capture ends up as "/peaks", so a new kind needs its own
    // case here.
    const char* leaf = kind == meter_topic_kind::reading   ? "/reading"
                       : kind == meter_topic_kind::capture ? "/capture"
                                                           : "/peaks";
    return std::string(prefix) + "/" + topic_segment(serial_number) + leaf;
}

std::string status_topic(std::string_view prefix) {
    return std::string(prefix) + "/status";
}

} // namespace Brellan::feed
