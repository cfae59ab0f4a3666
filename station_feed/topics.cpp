/*
 * Builds the topics the feed publishes under and checks the prefix they hang from. meter_topic and
 * status_topic join the prefix on unchanged, so prefix_error has to accept it first. Text from a
 * meter or the host name goes through topic_segment instead, which rewrites the bytes that would
 * break a topic. The limits at the top reserve room below the prefix, so an accepted one still
 * fits with the longest meter topic under it.
 */
#include "station_feed/topics.h"

#include "meter_link/zorvik_interface.h"
#include "station_feed/utf8_text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <unistd.h>

namespace Brellan::feed {

namespace {

// What the feed puts under a prefix at most: "/", a segment made from a meter's text (a serial number
// or a meter id is one reply line, each of its bytes written as up to three) and "/capture".
constexpr std::size_t longest_meter_topic_tail = 1 + 3 * zorvik_interface::max_reply_chars + 8;
// A leaf longer than the 8 bytes of "/capture" needs a larger tail above, or a prefix at this
// limit would give a topic that is too long.
constexpr std::size_t longest_prefix_bytes = max_mqtt_string_bytes - longest_meter_topic_tail;
// Mosquitto takes a topic of more than 201 levels for a protocol error and drops the connection; the
// feed's topics have two levels below the prefix.
constexpr std::size_t most_topic_levels = 201;
constexpr std::size_t most_prefix_levels = most_topic_levels - 2;

// Writes '/' (0x2F) as "%2F". The array holds exactly these three characters and the terminating
// zero; the unsigned type keeps bytes from 0x80 up at two hex digits.
void append_percent(std::string& out, unsigned char c) {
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
            // '%' is escaped as well, to keep the result unambiguous: "a/" becomes "a%2F", while a
            // text that already reads "a%2F" becomes "a%252F".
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
        // An invalid byte is escaped alone and the scan resumes at the next one, so a valid
        // character after it survives. A valid but forbidden character is escaped whole: U+0085,
        // the bytes C2 85, gives "%C2%85". n is tested first because code_point means nothing when
        // it is 0.
        if (n == 0 || is_control_character(code_point) || is_non_character(code_point)) {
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
    // One byte less than the array is offered, so the last one stays zero and ends a name that was
    // cut off.
    if (::gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') {
        return "brellan/localhost";
    }
    return "brellan/" + topic_segment(name.data());
}

// Reports the first fault in the order of the checks. The empty prefix comes first because front()
// and back() below need at least one character.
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
    if (prefix.front() == '$') {
        return "The topic prefix may not begin with '$': brokers keep such topics ($SYS/...) for "
               "themselves, and a subscription to '#' never sees them.";
    }
    const mqtt_text_fault fault = find_mqtt_text_fault(prefix);
    switch (fault.what) {
    case mqtt_text_fault::kind::not_utf8:
        return "The topic prefix is not valid UTF-8.";
    case mqtt_text_fault::kind::control_character:
        return "The topic prefix may not hold control characters (it holds " +
               code_point_text(fault.code_point) + ").";
    case mqtt_text_fault::kind::non_character:
        return "The topic prefix may not hold the non-character " + code_point_text(fault.code_point) +
               ", which brokers refuse in a topic.";
    case mqtt_text_fault::kind::none:
        break;
    }
    if (prefix.size() > longest_prefix_bytes) {
        return "The topic prefix is " + std::to_string(prefix.size()) +
               " bytes long; a topic may have at most " + std::to_string(max_mqtt_string_bytes) +
               ", so with a meter's levels below it the prefix may have at most " +
               std::to_string(longest_prefix_bytes) + ".";
    }
    // One level more than there are slashes: "lab2/bench4" has 2. Exactly most_prefix_levels is
    // still accepted.
    if (const std::size_t levels =
            1 + static_cast<std::size_t>(std::count(prefix.begin(), prefix.end(), '/'));
        levels > most_prefix_levels) {
        return "The topic prefix has " + std::to_string(levels) +
               " levels; brokers deliver topics of at most " + std::to_string(most_topic_levels) +
               ", so with a meter's two levels below it the prefix may have at most " +
               std::to_string(most_prefix_levels) + ".";
    }
    return std::nullopt;
}

std::string meter_topic(std::string_view prefix, std::string_view serial_number, meter_topic_kind kind) {
    const char* leaf = kind == meter_topic_kind::reading   ? "/reading"
                       : kind == meter_topic_kind::capture ? "/capture"
                                                           : "/peaks";
    // With the prefix "lab2" and the serial number "12/3" a reading goes to "lab2/12%2F3/reading":
    // the slash in the number adds no level.
    return std::string(prefix) + "/" + topic_segment(serial_number) + leaf;
}

std::string status_topic(std::string_view prefix) {
    return std::string(prefix) + "/status";
}

} // namespace Brellan::feed
