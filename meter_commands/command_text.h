// The text side of the meter's command set, kept apart from any meter: how command texts are
// formatted and how replies, log lines and peak-stream lines are read. Everything here is a plain
// function of its arguments, independent of the user's locale (a meter always writes and reads a
// decimal point).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Brellan::command_text {

// ---- printf-style number formats, always with a decimal point ----
// "%<width>.<precision>e": mantissa with `precision` decimals, exponent sign and at least two digits.
std::string format_exponent(double value, int precision, int width = 0);
// "%<width>.<precision>f".
std::string format_fixed(double value, int precision, int width = 0);
// "%<width>d".
std::string format_int(long long value, int width = 0);

// ---- command texts ----
std::string usefeedbackres_command(int res_no, bool save_to_flash);      // "usefeedbackres %d" / "...temp %d"
std::string setirrthresholdlow_command(double light_level);              // "setirrthresholdlow %5.3e"
std::string getcalfactor_command(int factor_number);                     // "getcalfactor %2d"
std::string usecalfactor_command(int factor_number, bool save_to_flash); // "usecalfactor %2d" / "...temp %2d"
std::string usecalfactor_fallback_command(bool save_to_flash);           // "usecalfactor 0" / "...temp 0"
std::string captureflash_command(int trigger_type, int trigger_level, double min_light_level,
                                 int time_out_secs, int voltage_gain_stage, int trigger_offset_ms,
                                 int duration_ms, int capture_to_flash, int capture_only_above_min);
std::string startpeak_command(double multiplier, int capture_time_ms); // "startpeak %4.3f %d"

// ---- numbers in replies ----
// A decimal number and nothing else but surrounding white space: optional sign, digits with an
// optional point (at least one digit), optional exponent. No words (inf, nan), no hexadecimal.
std::optional<double> parse_decimal(std::string_view field);
// An integer text: optional sign and digits, surrounding white space allowed, no decimal point.
std::optional<int> parse_integer(std::string_view field);
// A double truncated toward zero into an int, saturating at the int range; not-a-number gives 0.
int truncate_to_int(double value);
// Is `answer` within a relative 0.0001 of `target`? A ratio that is not a number or infinite
// (as with a target of 0) counts as different.
bool within_relative_tolerance(double answer, double target);

// Splits at every `separator`; consecutive separators give empty fields, and there is always at
// least one field.
std::vector<std::string_view> split(std::string_view text, char separator);

// ---- calibration factors ----
// The first two words of a factor line, split at single spaces: description and sensitivity. A line
// end after the second word stays part of it; a missing word is empty.
std::pair<std::string, std::string> split_cal_factor_line(std::string_view line);

// ---- friendly names ----
// The longest friendly name the meter keeps (a buffer of 49 characters and a terminator).
inline constexpr std::size_t max_friendly_name_chars = 49;
// The UTF-8 name converted to ISO-8859-1, with '?' for every character (or malformed byte) that it
// cannot hold. Nothing when the name must not be sent: it holds a control character (carriage
// return, line feed or any other, which would end or corrupt the command line) or is longer than
// 49 characters.
std::optional<std::string> friendly_name_to_latin1(std::string_view utf8_name);

// ---- flash summaries ----
// A "getflash" reply that means no summary is ready yet: it begins with "0" or "-5".
bool flash_summary_pending(std::string_view reply);
// Reads the five numbers at fields 2, 5, 8, 11 and 14 of the single-space split into `out` (peak,
// average, integral, time over 10 %, percent of range), storing each as soon as it parses. Returns
// 0 when all five were read, -500 at the first field that is missing or not a number.
double parse_flash_summary(std::string_view reply, const std::array<double*, 5>& out);

// ---- log lines ----
// Columns of a log sample line, in mask-bit order (bit 0 optical density ... bit 5 light level).
inline constexpr int log_columns = 6;
struct log_sample {
    double time = 0;
    std::array<double, log_columns> column{}; // valid where the mask bit is set
};
// Reads a sample line "time,field,field..." with one field per set bit of `mask` (bits 0 to 5), in
// mask-bit order. Nothing when the time or any field the mask asks for is missing or not a number.
std::optional<log_sample> parse_log_sample(std::string_view line, int mask);

// ---- peak-stream lines ----
struct peak_line {
    enum class kind { data, end, saturation, unreadable };
    kind what = kind::unreadable;
    double time = 0;
    double light_level = 0;
};
// "time,level" gives data; a first field holding "END" gives end, one holding "-500" saturation;
// anything else (a missing field, a field that is not a number) is unreadable.
peak_line parse_peak_line(std::string_view line);

} // namespace Brellan::command_text
