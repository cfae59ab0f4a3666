// The one JSON writer of brellan-cli's --json lines and the feed's payloads (nlohmann::ordered_json:
// keys stay in the order they are written). A line printed by the CLI and the message the feed
// publishes for the same measurement are the same bytes because both are made here.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace Brellan::feed {

using json = nlohmann::ordered_json;

// A meter text as a JSON string: a byte that is not part of valid UTF-8 replaced by U+FFFD.
json json_text(std::string_view text);
// A measured value with 15 significant digits (what a reading carries; the 16th and 17th digits of a
// double are noise of the conversion), whole numbers without a fraction; not-a-number and infinities
// give null.
json json_number(double value);

// The object as one line without a line end: no blanks, control characters and DEL escaped.
std::string json_line(const json& object);

// The moment in the machine's local time as ISO 8601 with milliseconds and the offset from UTC,
// "2026-12-20T17:42:03.123+01:00" ("+00:00" for UTC itself).
std::string iso_time_stamp(std::chrono::system_clock::time_point t);

} // namespace Brellan::feed
