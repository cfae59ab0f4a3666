// One JSON object per line, for scripts reading brellan-cli's output (`--json`). Meter texts go in as
// they came; whatever is not valid UTF-8 in them is replaced, so that every line is valid JSON.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace Brellan::cli {

// The text as a JSON string, quotes included: `"`, `\` and control characters escaped (\n, \r, \t,
// \u00XX), a byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string json_string(std::string_view text);

// The moment in the machine's local time as ISO 8601 with milliseconds and the offset from UTC,
// "2026-12-20T17:42:03.123+01:00" ("+00:00" for UTC itself): digits whatever the locale, and one
// meaning wherever the output is read.
std::string iso_time_stamp(std::chrono::system_clock::time_point t);

// {"key":value,...} built in order.
class json_object {
public:
    json_object& text(std::string_view key, std::string_view value);
    // A number with up to 15 significant digits; not-a-number and infinities are written as null.
    json_object& number(std::string_view key, double value);
    json_object& whole_number(std::string_view key, long long value);
    json_object& boolean(std::string_view key, bool value);
    json_object& null(std::string_view key);
    std::string str() const { return body_ + "}"; }

private:
    json_object& key(std::string_view key);
    std::string body_ = "{";
};

} // namespace Brellan::cli
