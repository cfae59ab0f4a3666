// The number and time-stamp formats of the window and the result files. Cases cover ties (which
// must round half away from zero on the 15-digit decimal form: the binary values of 1.005, 1.2345 and
// 0.00012345 lie just below their ties), negative numbers, zero, very large and very small values, the
// switch between fixed and exponent notation, and values that are not numbers.
#include "reports/dotnet_format.h"

#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace Brellan {
namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_value = std::numeric_limits<double>::infinity();
constexpr double max_value = std::numeric_limits<double>::max();
// This is the smallest subnormal, about 4.94e-324. std::numeric_limits<double>::min() would give
// the smallest normal value, about 2.2e-308, and leave the subnormal range untried.
constexpr double smallest_value = std::numeric_limits<double>::denorm_min();

// The digits field counts significant digits, not decimals, so it also sets where fixed notation
// ends: with 4 digits 1234.5 stays fixed, while 12345 needs an exponent.
struct general_case {
    double value;
    int digits;
    const char* expected;
};

// Rows are checked with EXPECT, so a failing row does not hide the ones after it.
void expect_general(const std::vector<general_case>& cases) {
    for (const general_case& c : cases) {
        // The message names the row, since a failure in any table points to this same line. The
        // stream prints the value with its default six digits, so 9999999.6 appears there as
        // 1e+07.
        EXPECT_EQ(format_general(c.value, c.digits), c.expected) << "value " << c.value << ", G" << c.digits;
    }
}

TEST(GeneralFormat, G7) {
    expect_general({{0, 7, "0"},
                    {-0.0, 7, "0"},
                    {1.5, 7, "1.5"},
                    {-1.5, 7, "-1.5"},
                    {0.1, 7, "0.1"},
                    {123.456, 7, "123.456"},
                    {1.0 / 3, 7, "0.3333333"},
                    {2.0 / 3, 7, "0.6666667"},
                    {1234567.8, 7, "1234568"},
                    {1000000, 7, "1000000"},
                    // Exponent 7 is not below the precision; rounding can carry into it.
                    {10000000, 7, "1E+07"},
                    {12345678, 7, "1.234568E+07"},
                    {9999999.6, 7, "1E+07"},
                    // Exponent -4 is fixed, -5 is not.
                    {0.0001, 7, "0.0001"},
                    {0.000123, 7, "0.000123"},
                    {0.00001, 7, "1E-05"},
                    {0.000012345678, 7, "1.234568E-05"},
                    {-0.00001234, 7, "-1.234E-05"},
                    {1e15, 7, "1E+15"},
                    {1e100, 7, "1E+100"},
                    {max_value, 7, "1.797693E+308"},
                    {smallest_value, 7, "4.940656E-324"},
                    {nan_value, 7, "NaN"},
                    {inf_value, 7, "Infinity"},
                    {-inf_value, 7, "-Infinity"}});
}

// Most rows put a 5 right after the fourth digit. 12345 has exponent 4, which is not below the
// precision, so its mantissa 1.2345 rounds to 1.235E+04. 0.00012345 has exponent -4 and stays
// fixed as 0.0001235. 1.00049 rounds to 1.000 and loses its zeros.
TEST(GeneralFormat, G4) {
    expect_general({{1234.5, 4, "1235"},
                    {-1234.5, 4, "-1235"},
                    {12345, 4, "1.235E+04"},
                    {9999.5, 4, "1E+04"},
                    {1.00049, 4, "1"},
                    {0.5, 4, "0.5"},
                    {0.00012345, 4, "0.0001235"},
                    {1.2345e-9, 4, "1.235E-09"},
                    {-6.02e-23, 4, "-6.02E-23"}});
}

// With two digits the carry shows early: 95 has exponent 1 and stays fixed, while 99.5 rounds to
// 100, whose exponent 2 forces 1E+02. 0.125 is an exact binary tie, so rounding half to even would
// give 0.12 instead of 0.13.
TEST(GeneralFormat, G2) {
    expect_general({{95, 2, "95"},
                    {99.5, 2, "1E+02"},
                    {123, 2, "1.2E+02"},
                    {10, 2, "10"},
                    {2.45, 2, "2.5"},
                    {0.125, 2, "0.13"},
                    {3.3333, 2, "3.3"},
                    {0.00012345, 2, "0.00012"},
                    {0.0001, 2, "0.0001"},
                    {0.00001, 2, "1E-05"},
                    {-0.00001, 2, "-1E-05"},
                    {-0.5, 2, "-0.5"}});
}

// Digit counts of 0, 16 and -7 give an empty text; they are neither clamped to a usable count nor
// reported by an exception.
TEST(GeneralFormat, Unsupported) {
    expect_general({{1.5, 0, ""}, {1.5, 16, ""}, {1.5, -7, ""}});
}

// One value with nine digits gives a different text for each helper, so two helpers with swapped
// counts would fail here.
TEST(GeneralFormat, NamedHelpersUseTheirDigitCounts) {
    EXPECT_EQ(format_g7(1.23456789), "1.234568");
    EXPECT_EQ(format_g4(1.23456789), "1.235");
    EXPECT_EQ(format_g2(1.23456789), "1.2");
}

struct whole_case {
    double value;
    const char* expected;
};

// Rounding comes before grouping: 999.5 becomes 1000 and only then gains its separator. The pair
// 2.5 and 3.5 tells the rounding rules apart, since half to even would give 2 and 4 instead of 3
// and 4. A negative value that rounds to zero, such as -0.4, loses its sign.
TEST(WholeNumberFormat, Cases) {
    const whole_case cases[] = {{0, "0"},
                                {-0.0, "0"},
                                {0.5, "1"},
                                {0.4999, "0"},
                                {-0.4, "0"},
                                {2.5, "3"},
                                {3.5, "4"},
                                {-2.5, "-3"},
                                {999.5, "1,000"},
                                {1234.5, "1,235"},
                                {5000, "5,000"},
                                {2000, "2,000"},
                                {-995, "-995"},
                                {100, "100"},
                                {-1234567.5, "-1,234,568"},
                                {1e15, "1,000,000,000,000,000"},
                                // Beyond 15 significant digits the value shows 15 digits and zeros.
                                {123456789012345678.0, "123,456,789,012,346,000"},
                                {nan_value, "NaN"},
                                {inf_value, "Infinity"},
                                {-inf_value, "-Infinity"}};
    for (const whole_case& c : cases) {
        EXPECT_EQ(format_n0(c.value), c.expected) << "value " << c.value;
    }
}

// Separator and sign are inserted as whole strings, so they may be several bytes long. Group
// positions are counted in digits, not bytes.
TEST(WholeNumberFormat, GroupsWithTheLocaleSeparatorAndSign) {
    format_locale german;
    german.group_separator = ".";
    EXPECT_EQ(format_n0(1234567, german), "1.234.567");
    EXPECT_EQ(format_n0(999, german), "999");

    format_locale french;
    french.group_separator = "\u202f"; // narrow no-break space, three bytes in UTF-8
    french.negative_sign = "\u2212";
    // The tie rounds away from zero first, from 1234567.5 to 1234568, and the locale's sign then
    // replaces the ASCII minus.
    EXPECT_EQ(format_n0(-1234567.5, french), "\u22121\u202f234\u202f568");
    EXPECT_EQ(format_n0(5000, french), "5\u202f000");
}

// Here decimals counts the places after the point, so unlike the general format trailing zeros
// stay.
struct fixed_case {
    double value;
    int decimals;
    const char* expected;
};

// Large values stay in fixed notation without group separators, as 1e20 shows, and a negative
// value that rounds to zero loses its sign. In 0.00005 with 4 decimals the 5 is the first digit
// dropped, so it rounds up to 0.0001, while the 4 of 0.000049 rounds down. Counts of -1 and 16
// give an empty text; 15 still works.
TEST(FixedFormat, Cases) {
    const fixed_case cases[] = {
        {1.2345, 3, "1.235"},
        {2.5, 0, "3"},
        {0.125, 2, "0.13"},
        {1.005, 2, "1.01"},
        {-1.005, 2, "-1.01"},
        {-0.001, 2, "0.00"},
        {0, 2, "0.00"},
        {0.0005, 3, "0.001"},
        {0.0004, 3, "0.000"},
        // Rounding at the first digit of the value (nothing kept) can still carry into it.
        {0.00005, 4, "0.0001"},
        {0.000049, 4, "0.0000"},
        {9.9996, 3, "10.000"},
        {123456.789, 1, "123456.8"},
        {1e20, 1, "100000000000000000000.0"},
        {0.1, 15, "0.100000000000000"},
        {nan_value, 2, "NaN"},
        {1.5, -1, ""},
        {1.5, 16, ""}};
    for (const fixed_case& c : cases) {
        EXPECT_EQ(format_fixed(c.value, c.decimals), c.expected) << "value " << c.value << ", " << c.decimals;
    }
}

// Both patterns share the date part and differ in the colons of the time. Day, hour, minute and
// second are padded to two digits and the year to four, so year 987 becomes 0987.
TEST(TimeStamps, FileAndLinePatterns) {
    const local_date_time t{2024, 3, 5, 14, 23, 7};
    EXPECT_EQ(format_file_time_stamp(t), "05-Mar-2024 142307");
    EXPECT_EQ(format_line_time_stamp(t), "05-Mar-2024 14:23:07");
    const local_date_time midnight{2023, 12, 31, 0, 0, 0};
    EXPECT_EQ(format_file_time_stamp(midnight), "31-Dec-2023 000000");
    EXPECT_EQ(format_line_time_stamp(midnight), "31-Dec-2023 00:00:00");
    const local_date_time early{987, 1, 9, 9, 5, 59};
    EXPECT_EQ(format_line_time_stamp(early), "09-Jan-0987 09:05:59");
}

// The names are used exactly as the locale gives them, with their own dots and lengths. Month 3
// takes the third entry and month 12 the last, which checks the step from one-based month to
// zero-based index.
TEST(TimeStamps, MonthNamesComeFromTheLocale) {
    format_locale german;
    german.abbreviated_month_names = {"Jan.", "Feb.", "März",  "Apr.", "Mai",  "Juni",
                                      "Juli", "Aug.", "Sept.", "Okt.", "Nov.", "Dez."};
    EXPECT_EQ(format_file_time_stamp({2024, 3, 5, 14, 23, 7}, german), "05-März-2024 142307");
    EXPECT_EQ(format_line_time_stamp({2024, 12, 24, 18, 0, 1}, german), "24-Dez.-2024 18:00:01");
}

// 0 and 13 are the nearest months without an entry among the twelve names, so a plain lookup by
// month - 1 would read outside them. The two-digit number stands in for the name.
TEST(TimeStamps, MonthOutsideTheYearShowsItsNumber) {
    EXPECT_EQ(format_file_time_stamp({2024, 0, 5, 1, 2, 3}), "05-00-2024 010203");
    EXPECT_EQ(format_file_time_stamp({2024, 13, 5, 1, 2, 3}), "05-13-2024 010203");
}

// The clock decides the value, so just ranges can be checked.
TEST(TimeStamps, NowIsACalendarTime) {
    const local_date_time now = local_date_time_now();
    // A year still counted from 1900, as std::tm holds it, would fail here: 2024 would arrive as
    // 124.
    EXPECT_GE(now.year, 2020);
    // A month left zero-based, as in std::tm, would fail this check in January alone.
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.month, 12);
    EXPECT_GE(now.day, 1);
    EXPECT_LE(now.day, 31);
    EXPECT_LE(now.hour, 23);
    EXPECT_LE(now.minute, 59);
    // 60 is allowed because std::tm can hold a leap second.
    EXPECT_LE(now.second, 60);
}

} // namespace
} // namespace Brellan
