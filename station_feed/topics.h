// The feed's topics: <prefix>/<serial number>/reading, .../capture, .../peaks and <prefix>/status.
// A segment made from a meter's text never holds a level separator or a wildcard: '/', '+', '#', '%',
// control characters (C0, DEL, C1), non-characters (U+FFFF, ...) and bytes that are not valid UTF-8
// are written as %XX, so that two different serial numbers never share a topic, no meter text can
// reach another meter's topics and every topic is one a broker takes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Brellan::feed {

std::string topic_segment(std::string_view text);

// "brellan/<host name>", the host name as a segment.
std::string default_prefix();

// Why a prefix typed by the user cannot be used, or nothing: empty, a wildcard, an empty level, a
// leading '$' (the brokers' own topics), not UTF-8, a control character or a non-character, or so
// long or so deep that the feed's topics under it would pass what a broker delivers (65,535 bytes,
// 201 levels). A prefix may have several levels ("lab2/bench4").
std::optional<std::string> prefix_error(std::string_view prefix);

enum class meter_topic_kind { reading, capture, peaks };
std::string meter_topic(std::string_view prefix, std::string_view serial_number, meter_topic_kind kind);
std::string status_topic(std::string_view prefix);

} // namespace Brellan::feed
