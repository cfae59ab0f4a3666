/*
 * Builds the command strings sent to the meter and turns its replies back into numbers, keeping
 * nothing between calls except one C-locale handle. Outgoing numbers are converted by
 * std::to_chars or std::to_string and then padded on the left, as printf would do. Incoming lines
 * are cut up by split, and their floating-point fields go through parse_decimal, which checks the
 * whole field before converting it. Failure comes back as an empty optional, as -500 or as the
 * unreadable kind, so callers must test the result before using the values.
 */
#include "meter_commands/command_text.h"

#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace Brellan::command_text {

namespace {

constexpr std::string_view white_space = " \t\r\n\v\f";

// Lets a field that still carries its line end parse: "12.5\r\n" becomes "12.5". The result is a
// view into the caller's text, and an all-blank field gives an empty one.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(white_space);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(white_space);
    return text.substr(first, last - first + 1);
}

std::string pad_left(std::string text, int width) {
    // The sign test comes first because a negative width cast to size_t would become huge. Text
    // already as wide as asked is left whole, never cut.
    if (width > 0 && text.size() < static_cast<std::size_t>(width)) {
        text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
    }
    return text;
}

std::string format_double(double value, std::chars_format how, int precision, int width) {
    // Enough for the widest fixed form of a double (309 integer digits) and any sane precision.
    char buffer[400];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, how, precision);
    // to_chars reports an error when the text does not fit the buffer; a "?" then stands in the
    // number's place.
    if (error != std::errc{}) {
        return pad_left("?", width);
    }
    // to_chars writes no terminating zero, so the string is built from the two pointers.
    return pad_left(std::string(buffer, end), width);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// strtod in the C locale, whatever locale the program runs in; thread-safe.
double c_locale_strtod(const std::string& text) {
    // Created once, on the first call, and kept for the rest of the run, so later calls pay only
    // for the conversion.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(text.c_str(), nullptr, c_locale);
}

} // namespace

std::string format_exponent(double value, int precision, int width) {
    return format_double(value, std::chars_format::scientific, precision, width);
}

std::string format_fixed(double value, int precision, int width) {
    return format_double(value, std::chars_format::fixed, precision, width);
}

std::string format_int(long long value, int width) {
    return pad_left(std::to_string(value), width);
}

std::string usefeedbackres_command(int res_no, bool save_to_flash) {
    return (save_to_flash ? "usefeedbackres " : "usefeedbackrestemp ") + format_int(res_no);
}

std::string setirrthresholdlow_command(double light_level) {
    // 0.5 becomes "5.000e-01". A finite value already takes at least nine characters, so the width
    // of 5 adds no spaces to it.
    return "setirrthresholdlow " + format_exponent(light_level, 3, 5);
}

std::string getcalfactor_command(int factor_number) {
    // The width of 2 puts an extra space before a single digit: 3 gives "getcalfactor  3", 12
    // gives "getcalfactor 12".
    return "getcalfactor " + format_int(factor_number, 2);
}

std::string usecalfactor_command(int factor_number, bool save_to_flash) {
    return (save_to_flash ? "usecalfactor " : "usecalfactortemp ") + format_int(factor_number, 2);
}

std::string usecalfactor_fallback_command(bool save_to_flash) {
    // Written out with a single space, whereas usecalfactor_command(0, true) pads to "usecalfactor
    // 0" with two.
    return save_to_flash ? "usecalfactor 0" : "usecalfactortemp 0";
}

std::string captureflash_command(int trigger_type, int trigger_level, double min_light_level,
                                 int time_out_secs, int voltage_gain_stage, int trigger_offset_ms,
                                 int duration_ms, int capture_to_flash, int capture_only_above_min) {
    std::string text = "captureflash " + format_int(trigger_type);
    // Only 1 selects "high"; every other trigger level is sent as "low".
    text += trigger_level == 1 ? " high " : " low ";
    text += format_exponent(min_light_level, 6);
    // The list order is the order of the arguments on the command line. Arguments 2, 1, 1.5, 30,
    // 1, 0, 100, 1, 0 give "captureflash 2 high 1.500000e+00 30 1 0 100 1 0".
    for (const int value : {time_out_secs, voltage_gain_stage, trigger_offset_ms, duration_ms,
                            capture_to_flash, capture_only_above_min}) {
        text += ' ';
        text += format_int(value);
    }
    return text;
}

std::string startpeak_command(double multiplier, int capture_time_ms) {
    return "startpeak " + format_fixed(multiplier, 3, 4) + ' ' + format_int(capture_time_ms);
}

std::optional<double> parse_decimal(std::string_view field) {
    // The grammar is checked by hand because strtod alone would also accept "inf", "nan" and
    // "0x10", and would stop quietly at trailing text.
    const std::string_view text = trim(field);
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    std::size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) {
            ++i;
            ++digits;
        }
    }
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
    // "-" do not.
    if (digits == 0) {
        return std::nullopt;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        std::size_t exponent_digits = 0;
        while (i < text.size() && is_digit(text[i])) {
            ++i;
            ++exponent_digits;
        }
        if (exponent_digits == 0) {
            return std::nullopt;
        }
    }
    if (i != text.size()) {
        return std::nullopt;
    }
    // The view need not end in a zero byte, which strtod requires, hence the copy into a string.
    return c_locale_strtod(std::string(text));
}

std::optional<int> parse_integer(std::string_view field) {
    std::string_view text = trim(field);
    if (!text.empty() && text.front() == '+') {
        // from_chars takes a minus sign but no plus, so the plus is removed here. The next test
        // then keeps "+-5" from being read as -5.
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Comparing end with the end of the text rejects "12.5", where from_chars stops at the point.
    // A number outside the int range sets error and is refused, not clamped.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

int truncate_to_int(double value) {
    // Casting a double that does not fit an int is undefined, so such values are dealt with before
    // the cast. Not-a-number needs its own test because both range comparisons are false for it.
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= static_cast<double>(INT_MAX)) {
        return INT_MAX;
    }
    if (value <= static_cast<double>(INT_MIN)) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

bool within_relative_tolerance(double answer, double target) {
    // For a target of 100, an answer of 100.005 gives 0.00005 and matches, while 100.02 gives
    // 0.0002 and does not. A target of 0 never matches, even with an answer of 0.
    const double ratio = std::fabs((answer - target) / target);
    return std::isfinite(ratio) && ratio < 0.0001;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    // The fields are views into text, which must outlive them. An empty text still gives one empty
    // field, so callers here read element 0 without checking the size.
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::pair<std::string, std::string> split_cal_factor_line(std::string_view line) {
    const auto words = split(line, ' ');
    return {std::string(words[0]), words.size() > 1 ? std::string(words[1]) : std::string()};
}

std::optional<std::string> friendly_name_to_latin1(std::string_view utf8_name) {
    std::string latin1;
    std::size_t characters = 0;
    // Plain char may be signed; without the cast, bytes from 0x80 up could turn negative and fail
    // the range tests below.
    const auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(utf8_name[i]); };
    const auto continuation = [&](std::size_t i) {
        return i < utf8_name.size() && (byte_at(i) & 0xC0) == 0x80;
    };
    for (std::size_t i = 0; i < utf8_name.size();) {
        const unsigned char lead = byte_at(i);
        char32_t code_point = 0;
        std::size_t length = 0;
        if (lead < 0x80) {
            code_point = lead;
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF && continuation(i + 1)) {
            // The lead byte gives the top five bits and the next byte the low six: C3 A9 becomes
            // 0xC0 | 0x29 = 0xE9. Leads C0 and C1 are left out above because they could only start
            // overlong forms.
            code_point = static_cast<char32_t>(((lead & 0x1Fu) << 6) | (byte_at(i + 1) & 0x3Fu));
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF && continuation(i + 1) && continuation(i + 2)) {
            code_point = static_cast<char32_t>(((lead & 0x0Fu) << 12) | ((byte_at(i + 1) & 0x3Fu) << 6) |
                                               (byte_at(i + 2) & 0x3Fu));
            length = 3;
            if (code_point < 0x800 || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
                length = 0; // overlong form or a lone surrogate
            }
        } else if (lead >= 0xF0 && lead <= 0xF4 && continuation(i + 1) && continuation(i + 2) &&
                   continuation(i + 3)) {
            code_point = static_cast<char32_t>(((lead & 0x07u) << 18) | ((byte_at(i + 1) & 0x3Fu) << 12) |
                                               ((byte_at(i + 2) & 0x3Fu) << 6) | (byte_at(i + 3) & 0x3Fu));
            length = 4;
            if (code_point < 0x10000 || code_point > 0x10FFFF) {
                length = 0;
            }
        }
        // Only one byte is skipped, so decoding resumes at the very next one; a cut-off E2 82
        // yields two question marks, and both count towards the limit.
        if (length == 0) {
            latin1 += '?'; // a malformed byte is a character the name cannot hold
            i += 1;
        } else {
            // C0 controls, DEL and the C1 controls: a carriage return or line feed would end the
            // command line early and let the rest of the name reach the meter as a command of its own.
            if (code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F)) {
                return std::nullopt;
            }
            latin1 += code_point <= 0xFF ? static_cast<char>(static_cast<unsigned char>(code_point)) : '?';
            i += length;
        }
        // Counts characters, not UTF-8 bytes: 49 two-byte letters pass although they fill 98
        // bytes, and a 50th character refuses the whole name.
        if (++characters > max_friendly_name_chars) {
            return std::nullopt;
        }
    }
    return latin1;
}

bool flash_summary_pending(std::string_view reply) {
    // These are prefix tests, so "0.5" and "-500" count as pending too. An empty reply does not,
    // which ends the loop in getflash_polling.
    return reply.starts_with("0") || reply.starts_with("-5");
}

double parse_flash_summary(std::string_view reply, const std::array<double*, 5>& out) {
    // Positions count from 0, so the reply needs at least 15 fields. A doubled space adds an empty
    // field and shifts all those after it.
    static constexpr std::array<std::size_t, 5> positions{2, 5, 8, 11, 14};
    const auto fields = split(reply, ' ');
    for (std::size_t k = 0; k < positions.size(); ++k) {
        if (positions[k] >= fields.size()) {
            return -500;
        }
        const auto value = parse_decimal(fields[positions[k]]);
        if (!value) {
            // Outputs stored in earlier rounds keep their new values, so after -500 the caller may
            // hold a mix of new and old numbers.
            return -500;
        }
        *out[k] = *value;
    }
    return 0;
}

std::optional<log_sample> parse_log_sample(std::string_view line, int mask) {
    const auto fields = split(line, ',');
    const auto time = parse_decimal(fields[0]);
    if (!time) {
        return std::nullopt;
    }
    log_sample sample;
    sample.time = *time;
    // Moves on only for set bits, since the line leaves out the other columns. With mask 33 (bits
    // 0 and 5), "0.5,1.2,300" puts 1.2 in column 0 and 300 in column 5.
    std::size_t next_field = 1;
    for (int bit = 0; bit < log_columns; ++bit) {
        if ((mask & (1 << bit)) == 0) {
            continue;
        }
        if (next_field >= fields.size()) {
            return std::nullopt;
        }
        const auto value = parse_decimal(fields[next_field++]);
        if (!value) {
            return std::nullopt;
        }
        sample.column[static_cast<std::size_t>(bit)] = *value;
    }
    return sample;
}

peak_line parse_peak_line(std::string_view line) {
    const auto fields = split(line, ',');
    peak_line result;
    // Both markers are looked for before any number is parsed; otherwise a line such as "-500,3"
    // would pass as data.
    if (fields[0].find("END") != std::string_view::npos) {
        result.what = peak_line::kind::end;
    } else if (fields[0].find("-500") != std::string_view::npos) {
        result.what = peak_line::kind::saturation;
    } else if (fields.size() >= 2) {
        const auto time = parse_decimal(fields[0]);
        const auto level = parse_decimal(fields[1]);
        // Unless both numbers parse, result keeps its defaults: kind unreadable, with time and
        // level 0.
        if (time && level) {
            result.what = peak_line::kind::data;
            result.time = *time;
            result.light_level = *level;
        }
    }
    return result;
}

} // namespace Brellan::command_text
