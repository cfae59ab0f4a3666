/*
 * Builds the text of each CSV row in memory and leaves writing it to the caller. A clock moment is
 * split into local calendar fields plus milliseconds, and live_reading_line joins the stamp with
 * the other fields in the order the header line names them. Neither line ends with a line break.
 */
#include "live_trend/live_readings_log.h"

#include "workflows/live_display.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>

namespace Brellan {

local_time_ms local_time_ms_now() {
    return local_time_ms_of(std::chrono::system_clock::now());
}

local_time_ms local_time_ms_of(std::chrono::system_clock::time_point t) {
    const auto since_epoch = t.time_since_epoch();
    // floor rounds down even before 1970, so the remainder stays within 0 to 999: -0.25 s gives
    // second -1 and 750 ms, where a truncating cast would give -250.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm tm{};
    localtime_r(&whole, &tm);
    local_time_ms r;
    r.time.year = tm.tm_year + 1900;
    r.time.month = tm.tm_mon + 1;
    r.time.day = tm.tm_mday;
    r.time.hour = tm.tm_hour;
    r.time.minute = tm.tm_min;
    r.time.second = tm.tm_sec;
    r.millisecond = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - seconds).count());
    return r;
}

std::string format_time_stamp_ms(const local_time_ms& t, const format_locale& locale) {
    std::string text = format_line_time_stamp(t.time, locale);
    // Clamped because 1000 / 100 would give 10, and '0' + 10 is ':' rather than a digit.
    const int ms = t.millisecond < 0 ? 0 : (t.millisecond > 999 ? 999 : t.millisecond);
    text += '.';
    text += static_cast<char>('0' + ms / 100);
    text += static_cast<char>('0' + ms / 10 % 10);
    text += static_cast<char>('0' + ms % 10);
    return text;
}

std::string reading_name(int32_t task) {
    // Every task other than light level reads as current.
    return task == live_display_light_level ? "Light Level" : "Current";
}

std::string reading_axis_title(int32_t task) {
    return task == live_display_light_level ? "Light Level" : "Current (A)";
}

std::string raw_value_text(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    // The longest shortest-form double takes 24 characters, as in "-2.2250738585072014e-308".
    // to_chars writes no terminator, so result.ptr marks the end.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string csv_field(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') {
            quoted += '"';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string live_readings_header_line() {
    return "Date-Time,Meter,Reading,Display,Value";
}

std::string live_reading_line(const local_time_ms& t, const std::string& meter_id, int32_t task,
                              const std::string& display_text, double raw_value,
                              const format_locale& locale) {
    std::string line = csv_field(format_time_stamp_ms(t, locale));
    line += ',';
    line += csv_field(meter_id);
    line += ',';
    // Unquoted, since both possible names are free of commas and quotes.
    line += reading_name(task);
    line += ',';
    line += csv_field(display_text);
    line += ',';
    line += raw_value_text(raw_value);
    return line;
}

} // namespace Brellan
