// Number and time-stamp texts in the notation the window, the tables and the result files show.
//
// Every number format here rounds the digits a reader sees in two steps: the value's decimal form at
// 15 significant digits first, then half away from zero at the last digit shown. So 1.2345 with three
// decimals gives 1.235 and 2.5 as a whole number gives 3, as a user reading the value expects; rounding
// the exact binary value (1.23449999999999993...) would show 1.234.
//
// Decimal points are always "."; these texts go into comma-separated files as well as onto the screen.
// Only the digit grouping of whole numbers, the minus sign and the month names follow the user's locale,
// given as a format_locale that the window fills from the system locale once.
//
// Values that are not numbers: NaN gives "NaN", infinities "Infinity" and "-Infinity". A value that
// rounds to zero is shown without a minus sign ("0", "0.00"), also for -0.0.
#pragma once

#include <array>
#include <string>

namespace Brellan {

struct format_locale {
    std::string group_separator = ","; // between groups of three digits in whole numbers; may be UTF-8
    std::string negative_sign = "-";
    // Abbreviated month names January to December in the form used inside a date (the genitive form
    // where a language has one).
    std::array<std::string, 12> abbreviated_month_names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
};

// English month names, "," grouping, "-" sign: the locale used where none is given.
const format_locale& invariant_format_locale();

// "{0:N0}": the value rounded to a whole number, digits grouped by three. 1234.5 gives "1,235",
// -995 gives "-995", 5000 gives "5,000".
std::string format_n0(double value, const format_locale& locale = invariant_format_locale());

// "{0:Gn}" for n significant digits, 1 to 15: fixed notation when the decimal exponent of the rounded
// value is above -5 and below n, else d.dddE+XX / d.dddE-XX with at least two exponent digits; no
// trailing zeros either way. format_general(1234567.8, 7) gives "1234568", (0.00001, 7) "1E-05",
// (12345, 4) "1.235E+04". Any other digit count gives an empty text.
std::string format_general(double value, int significant_digits);
inline std::string format_g7(double value) {
    return format_general(value, 7);
}
inline std::string format_g4(double value) {
    return format_general(value, 4);
}
inline std::string format_g2(double value) {
    return format_general(value, 2);
}

// The custom formats "##0.0", "##0.#0", "##0.##0" (and "##0" for 0 decimals): at least one integer
// digit, exactly `decimals` decimals, no grouping. Decimals outside 0 to 15 give an empty text.
std::string format_fixed(double value, int decimals);

// A local date and time as the clock gives it: month 1 to 12, hour 0 to 23.
struct local_date_time {
    int year = 0;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The machine's local time now, to the second.
local_date_time local_date_time_now();

// "dd-MMM-yyyy HHmmss", the time stamp in result file names: "05-Mar-2024 142307".
std::string format_file_time_stamp(const local_date_time& time,
                                   const format_locale& locale = invariant_format_locale());

// "dd-MMM-yyyy HH:mm:ss", the time stamp that leads each line of a recording: "05-Mar-2024 14:23:07".
std::string format_line_time_stamp(const local_date_time& time,
                                   const format_locale& locale = invariant_format_locale());

} // namespace Brellan
