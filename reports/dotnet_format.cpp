/*
 * Turns doubles and local times into display text. A finite number is first reduced to 15 decimal
 * digits and an exponent, then rounded on those digits, and only then laid out, so ties are
 * decided by the decimal digits and not by the binary value. NaN and the infinities must be
 * diverted before that reduction, which is why each number formatter tests for them first. Nothing
 * is kept between calls; separators, signs and month names come from the caller's locale where one
 * is taken.
 */
#include "reports/dotnet_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace Brellan {
namespace {

// Also the size of the digit array and the upper limit the public formatters accept for decimals
// or significant digits.
constexpr int max_digits = 15;

// A finite value's magnitude as decimal digits: d[0].d[1]d[2]... x 10^exponent, count digits, no
// leading zero. count 0 stands for zero.
struct decimal_form {
    char d[max_digits];
    int count = 0;
    int exponent = 0;
    bool negative = false;
};

// Needs a finite value, since the text is picked apart by position. Zero returns with count 0 and
// exponent 0, its sign bit kept.
decimal_form to_decimal_form(double value) {
    decimal_form form;
    form.negative = std::signbit(value);
    const double magnitude = std::fabs(value);
    if (magnitude == 0.0) {
        return form;
    }
    // Scientific notation with 14 decimals is the value at 15 significant digits, correctly rounded:
    // "d.dddddddddddddde-XX".
    char text[40];
    const auto result =
        std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific, max_digits - 1);
    const char* p = text;
    form.d[0] = *p++;
    ++p; // '.'
    for (int i = 1; i < max_digits; ++i) {
        form.d[i] = *p++;
    }
    ++p; // 'e'
    // The exponent's sign is read by hand because from_chars does not accept a leading '+'.
    const bool negative_exponent = *p == '-';
    ++p;
    int exponent = 0;
    std::from_chars(p, result.ptr, exponent);
    form.exponent = negative_exponent ? -exponent : exponent;
    form.count = max_digits;
    return form;
}

// Keeps the first `keep` digits, rounding half away from zero at the first digit dropped.
void round_to_digits(decimal_form& form, int keep) {
    if (keep >= form.count) {
        return;
    }
    // The value is below a tenth of the last place kept, so it cannot round up: 0.004 to one
    // decimal has exponent -3 and keep -1.
    if (keep < 0) {
        form.count = 0;
        return;
    }
    const bool round_up = form.d[keep] >= '5';
    form.count = keep;
    if (!round_up) {
        return;
    }
    int i = keep - 1;
    while (i >= 0 && form.d[i] == '9') {
        --i;
    }
    // 9.96 to one decimal keeps "99" and drops '6', giving digit 1 with exponent 1, shown 10.0.
    // With keep 0, 0.05 likewise becomes 0.1.
    if (i < 0) {
        // All kept digits were nines (or none was kept): the value becomes one unit of the next place.
        form.d[0] = '1';
        form.count = 1;
        ++form.exponent;
        return;
    }
    ++form.d[i];
    form.count = i + 1; // the nines behind it became zeros
}

void strip_trailing_zeros(decimal_form& form) {
    while (form.count > 0 && form.d[form.count - 1] == '0') {
        --form.count;
    }
}

// Positions outside the stored digits read as zero: negative ones are the zeros between the point
// and the first digit, later ones are digits that were rounded or stripped away.
char digit_at(const decimal_form& form, int position) {
    return position >= 0 && position < form.count ? form.d[position] : '0';
}

bool append_special(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return true;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-Infinity" : "Infinity";
        return true;
    }
    return false;
}

// Fixed notation of an already rounded form: the integer digits (grouped when a separator is given),
// then exactly `decimals` decimals.
void append_fixed(std::string& out, const decimal_form& form, int decimals, const std::string& negative_sign,
                  const std::string* group_separator) {
    // Testing count drops the sign of a value that rounded to zero: -0.04 to one decimal shows
    // 0.0.
    if (form.negative && form.count > 0) {
        out += negative_sign;
    }
    if (form.count == 0 || form.exponent < 0) {
        out += '0';
    } else {
        const int integer_digits = form.exponent + 1;
        for (int i = 0; i < integer_digits; ++i) {
            // Counts the digits still to come: with seven integer digits the separator goes before
            // i = 1 and i = 4.
            if (group_separator != nullptr && i > 0 && (integer_digits - i) % 3 == 0) {
                out += *group_separator;
            }
            out += digit_at(form, i);
        }
    }
    if (decimals > 0) {
        out += '.';
        for (int j = 1; j <= decimals; ++j) {
            // For 0.05 the exponent is -2, so j = 1 reads position -1, a zero, and j = 2 reads the
            // 5.
            out += digit_at(form, form.exponent + j);
        }
    }
}

void append_two_digits(std::string& out, int value) {
    if (value >= 0 && value < 10) {
        out += '0';
    }
    out += std::to_string(value);
}

std::string format_time_stamp(const local_date_time& time, const format_locale& locale, bool with_colons) {
    std::string out;
    out.reserve(24);
    append_two_digits(out, time.day);
    out += '-';
    // Guards the name lookup; a month out of range is written as a number instead.
    if (time.month >= 1 && time.month <= 12) {
        out += locale.abbreviated_month_names[static_cast<std::size_t>(time.month - 1)];
    } else {
        append_two_digits(out, time.month);
    }
    out += '-';
    const std::string year = std::to_string(time.year);
    if (time.year >= 0 && year.size() < 4) {
        out.append(4 - year.size(), '0');
    }
    out += year;
    out += ' ';
    append_two_digits(out, time.hour);
    if (with_colons) {
        out += ':';
    }
    append_two_digits(out, time.minute);
    if (with_colons) {
        out += ':';
    }
    append_two_digits(out, time.second);
    return out;
}

} // namespace

const format_locale& invariant_format_locale() {
    static const format_locale locale;
    return locale;
}

std::string format_n0(double value, const format_locale& locale) {
    std::string out;
    if (append_special(out, value)) {
        return out;
    }
    decimal_form form = to_decimal_form(value);
    // Keeps just the integer digits: 1234.5 has exponent 3, so four digits stay and the dropped 5
    // rounds it to 1235.
    round_to_digits(form, form.exponent + 1);
    append_fixed(out, form, 0, locale.negative_sign, &locale.group_separator);
    return out;
}

std::string format_fixed(double value, int decimals) {
    std::string out;
    if (decimals < 0 || decimals > max_digits) {
        return out;
    }
    if (append_special(out, value)) {
        return out;
    }
    decimal_form form = to_decimal_form(value);
    // 2.675 to two decimals keeps three digits and gives 2.68, although the double lies slightly
    // below 2.675, because its 15-digit form ends in an exact tie.
    round_to_digits(form, form.exponent + 1 + decimals);
    static const std::string minus = "-";
    append_fixed(out, form, decimals, minus, nullptr);
    return out;
}

std::string format_general(double value, int significant_digits) {
    std::string out;
    if (significant_digits < 1 || significant_digits > max_digits) {
        return out;
    }
    if (append_special(out, value)) {
        return out;
    }
    decimal_form form = to_decimal_form(value);
    round_to_digits(form, significant_digits);
    strip_trailing_zeros(form);
    if (form.count == 0) {
        out += '0';
        return out;
    }
    // Read after rounding, which can raise it: 99999.6 to five digits becomes 1 with exponent 5
    // and so takes the scientific form, 1E+05.
    const int exponent = form.exponent;
    if (exponent > -5 && exponent < significant_digits) {
        static const std::string minus = "-";
        // Only the digits left after stripping need decimals: 1.25 gets two, while 1200 (count 2,
        // exponent 3) would give -2 and is held at 0.
        append_fixed(out, form, std::max(0, form.count - 1 - exponent), minus, nullptr);
        return out;
    }
    if (form.negative) {
        out += '-';
    }
    out += form.d[0];
    if (form.count > 1) {
        out += '.';
        out.append(form.d + 1, static_cast<std::size_t>(form.count - 1));
    }
    out += exponent < 0 ? "E-" : "E+";
    const int magnitude = std::abs(exponent);
    append_two_digits(out, magnitude);
    return out;
}

local_date_time local_date_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    // tm counts years from 1900 and months from 0; the month lookup here expects 1 to 12.
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

// Leaves the colons out of the time, as some file systems refuse them in names: 09:05:07 is
// written 090507.
std::string format_file_time_stamp(const local_date_time& time, const format_locale& locale) {
    return format_time_stamp(time, locale, false);
}

std::string format_line_time_stamp(const local_date_time& time, const format_locale& locale) {
    return format_time_stamp(time, locale, true);
}

} // namespace Brellan
