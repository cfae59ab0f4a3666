// One JSON object per line, for scripts reading brellan-cli's output (`--json`), written by the
// station feed's JSON writer, so that a --json line and the feed's message for the same measurement
// are the same bytes. Meter texts go in as they came; whatever is not valid UTF-8 in them is replaced.
#pragma once

#include "station_feed/json_line.h"
#include "station_feed/utf8_text.h"

#include <chrono>
#include <string>
#include <string_view>

namespace Brellan::cli {

// The text as a JSON string, quotes included: `"`, `\` and control characters escaped, a byte that
// is not part of valid UTF-8 replaced by U+FFFD.
std::string json_string(std::string_view text);

using feed::iso_time_stamp;

// {"key":value,...} built in order.
class json_object {
public:
    json_object& text(std::string_view key, std::string_view value);
    // A number with up to 15 significant digits; not-a-number and infinities are written as null.
    json_object& number(std::string_view key, double value);
    json_object& whole_number(std::string_view key, long long value);
    json_object& boolean(std::string_view key, bool value);
    json_object& null(std::string_view key);
    std::string str() const { return feed::json_line(object_); }

private:
    feed::json object_ = feed::json::object();
};

} // namespace Brellan::cli
