// The text side of the command set, without a meter. Input classes covered: command formats
// (widths, signs, exponents, rounding), numbers in replies (strict decimal and integer texts with
// line ends, words, malformed forms), single-separator splitting, factor lines, friendly names
// (Latin-1, characters outside it, malformed UTF-8, control characters, the length limit), flash
// summaries, log sample lines by mask, peak-stream lines.
#include "meter_commands/command_text.h"

#include <climits>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace ct = Brellan::command_text;

namespace {

// Both texts are ready before the test body runs, so the body only has to compare them.
struct text_case {
    std::string produced;
    std::string expected;
};

// Names the case by the text it expects, so a failing case reads as a command in the test list.
void PrintTo(const text_case& c, std::ostream* os) {
    *os << '"' << c.expected << '"';
}

class command_texts : public testing::TestWithParam<text_case> {};

// Whole strings are compared because the spacing is part of the command: a factor below 10 is
// preceded by two spaces, a longer one by a single space.
TEST_P(command_texts, match_the_meter_s_command_language) {
    EXPECT_EQ(GetParam().produced, GetParam().expected);
}

// Factor numbers are right-aligned in two columns and simply grow when wider, as 123 does; the
// fallback 0 has no padding. Thresholds keep three decimals in exponent form, so 12345.678 gives
// 1.235e+04, and the exponent takes a third digit at e+100. In captureflash only a trigger level
// of 1 gives "high"; 0, 2 and -1 all give "low". The startpeak rate is fixed to three decimals:
// 1/7 becomes 0.143, and 0.0005 becomes 0.001 because the nearest double lies just above the tie.
INSTANTIATE_TEST_SUITE_P(
    formats, command_texts,
    testing::Values(text_case{ct::usefeedbackres_command(3, true), "usefeedbackres 3"},
                    text_case{ct::usefeedbackres_command(0, false), "usefeedbackrestemp 0"},
                    text_case{ct::setirrthresholdlow_command(1.234e-5), "setirrthresholdlow 1.234e-05"},
                    text_case{ct::setirrthresholdlow_command(12345.678), "setirrthresholdlow 1.235e+04"},
                    text_case{ct::setirrthresholdlow_command(0), "setirrthresholdlow 0.000e+00"},
                    text_case{ct::setirrthresholdlow_command(-2.5e100), "setirrthresholdlow -2.500e+100"},
                    text_case{ct::getcalfactor_command(3), "getcalfactor  3"},
                    text_case{ct::getcalfactor_command(12), "getcalfactor 12"},
                    text_case{ct::getcalfactor_command(123), "getcalfactor 123"},
                    text_case{ct::usecalfactor_command(2, false), "usecalfactortemp  2"},
                    text_case{ct::usecalfactor_command(0, false), "usecalfactortemp  0"},
                    text_case{ct::usecalfactor_command(12, true), "usecalfactor 12"},
                    text_case{ct::usecalfactor_command(-1, true), "usecalfactor -1"},
                    text_case{ct::usecalfactor_fallback_command(false), "usecalfactortemp 0"},
                    text_case{ct::usecalfactor_fallback_command(true), "usecalfactor 0"},
                    text_case{ct::captureflash_command(3, 0, 0.0, 2, 1, 0, 80, 0, 0),
                              "captureflash 3 low 0.000000e+00 2 1 0 80 0 0"},
                    text_case{ct::captureflash_command(0, 1, 2.5e-4, 300, 3, 20, 40000, 1, 1),
                              "captureflash 0 high 2.500000e-04 300 3 20 40000 1 1"},
                    text_case{ct::captureflash_command(2, 2, 1234.5, 5, 2, 0, 10, 1, 0),
                              "captureflash 2 low 1.234500e+03 5 2 0 10 1 0"},
                    text_case{ct::captureflash_command(1, -1, -1.0, 2, 1, 0, 80, 0, 0),
                              "captureflash 1 low -1.000000e+00 2 1 0 80 0 0"},
                    text_case{ct::startpeak_command(5, 50), "startpeak 5.000 50"},
                    text_case{ct::startpeak_command(0.2, 50), "startpeak 0.200 50"},
                    text_case{ct::startpeak_command(1.0 / 7, 5), "startpeak 0.143 5"},
                    text_case{ct::startpeak_command(1.0 / 3, 1000), "startpeak 0.333 1000"},
                    text_case{ct::startpeak_command(12.3456, 50), "startpeak 12.346 50"},
                    text_case{ct::startpeak_command(0.0005, 50), "startpeak 0.001 50"},
                    text_case{ct::format_fixed(1.5, 1, 6), "   1.5"},
                    text_case{ct::format_exponent(std::numeric_limits<double>::infinity(), 3, 5), "  inf"},
                    text_case{ct::format_int(-7, 3), " -7"}));

// White space around the number is dropped, then the whole remaining text must be a plain decimal.
// That rules out a trailing unit as in "3.0V", an exponent without digits and a decimal comma, and
// also "inf", "nan" and "0x10", which strtod would accept.
TEST(reply_numbers, strict_decimal_texts) {
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"12.5\n", 12.5},
        {"12.5\r\n", 12.5},
        {" -1.5e-3 ", -1.5e-3},
        {"+3", 3.0},
        {"5.", 5.0},
        {".5", 0.5},
        {"1E+2", 100.0},
        {"", std::nullopt},
        {" \r\n", std::nullopt},
        {"abc", std::nullopt},
        {"1.2.3", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"0x10", std::nullopt},
        {"1e", std::nullopt},
        {"1,5", std::nullopt},
        {"-", std::nullopt},
        {"12 5", std::nullopt},
        {"3.0V", std::nullopt},
    };
    for (const auto& c : cases) {
        // Comparing optionals also tells a refused text from one that reads as 0.
        EXPECT_EQ(ct::parse_decimal(c.text), c.value) << '"' << c.text << '"';
    }
}

// A decimal point is refused instead of truncated, so "250.0" is no integer. Only one sign is
// allowed, and 99999999999 is refused because it does not fit an int.
TEST(reply_numbers, strict_integer_texts) {
    const struct {
        const char* text;
        std::optional<int> value;
    } cases[] = {
        {"250", 250},
        {" 250\r\n", 250},
        {"-3", -3},
        {"+7", 7},
        {"250.0", std::nullopt},
        {"", std::nullopt},
        {"2 5", std::nullopt},
        {"+-2", std::nullopt},
        {"99999999999", std::nullopt},
        {"0x1f", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ct::parse_integer(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(reply_numbers, truncation_and_relative_tolerance) {
    // Truncation goes towards zero. Converting a NaN or an out-of-range double to int is undefined
    // in C++, so NaN gives 0 and values too large either way give the nearest int limit.
    EXPECT_EQ(ct::truncate_to_int(3.7), 3);
    EXPECT_EQ(ct::truncate_to_int(-3.7), -3);
    EXPECT_EQ(ct::truncate_to_int(std::nan("")), 0);
    EXPECT_EQ(ct::truncate_to_int(1e20), INT_MAX);
    EXPECT_EQ(ct::truncate_to_int(-1e20), INT_MIN);

    // The comparison uses the ratio, so it works alike for tiny and for negative values. Here the
    // ratio is off by 0.00005 and passes; 1.0002 against 1.0 is off by 0.0002 and fails. A zero
    // target never passes, not even for an equal value, as the 0/0 case below shows.
    EXPECT_TRUE(ct::within_relative_tolerance(1.00005e-5, 1e-5));
    EXPECT_TRUE(ct::within_relative_tolerance(-2.0, -2.0));
    EXPECT_FALSE(ct::within_relative_tolerance(1.0002, 1.0));
    EXPECT_FALSE(ct::within_relative_tolerance(0.0, 0.0)); // 0/0
    EXPECT_FALSE(ct::within_relative_tolerance(5.0, 0.0)); // infinite ratio
    EXPECT_FALSE(ct::within_relative_tolerance(std::nan(""), 1.0));
}

TEST(splitting, single_separators_keep_empty_fields_and_line_ends) {
    // Two separators in a row enclose an empty field, so positions shift instead of collapsing.
    // The flash summary parser's doubled-space case below depends on the same behaviour.
    EXPECT_EQ(ct::split("a  b", ' '), (std::vector<std::string_view>{"a", "", "b"}));
    // Empty text still yields one field, so a caller can read the first field without checking the
    // count.
    EXPECT_EQ(ct::split("", ','), (std::vector<std::string_view>{""}));
    EXPECT_EQ(ct::split("a,", ','), (std::vector<std::string_view>{"a", ""}));

    using words = std::pair<std::string, std::string>;
    // Only the first two fields are used. The line end stays with whichever field is last: on the
    // sensitivity here, but on the ignored third word in the next case. A doubled space makes the
    // second field empty, so "2.0" is lost in the UV-A case.
    EXPECT_EQ(ct::split_cal_factor_line("Visible 1.0e+03\n"), (words{"Visible", "1.0e+03\n"}));
    EXPECT_EQ(ct::split_cal_factor_line("Visible 1.0e+03 extra\n"), (words{"Visible", "1.0e+03"}));
    EXPECT_EQ(ct::split_cal_factor_line("Visible"), (words{"Visible", ""}));
    EXPECT_EQ(ct::split_cal_factor_line("UV-A  2.0\n"), (words{"UV-A", ""}));
}

TEST(friendly_names, convert_to_latin1_or_refuse) {
    // The limit counts characters, not bytes: 49 accented letters take 98 bytes in UTF-8 and are
    // still accepted, while one more character of any width is refused.
    const std::string forty_nine(49, 'n');
    std::string forty_nine_accented;
    for (int i = 0; i < 49; ++i) {
        forty_nine_accented += "\xC3\xA9"; // é, two bytes in UTF-8, one character
    }
    // A character outside Latin-1 becomes one question mark whatever its byte length, so the
    // four-byte emoji gives a single one. Malformed input gives one per byte, hence two for the
    // cut-off E2 82. Control characters refuse the whole name instead of being replaced, including
    // DEL and the C1 range that Latin-1 could encode. An empty name passes.
    const struct {
        std::string name;
        std::optional<std::string> sent;
    } cases[] = {
        {"Lab 1", "Lab 1"},
        {"", ""},
        {"NOT-DEFINED", "NOT-DEFINED"},
        {"Caf\xC3\xA9", "Caf\xE9"},
        {"\xC3\x9F\xC2\xB5", "\xDF\xB5"},       // ß µ
        {"\xE6\xB8\xA9\xE5\xBA\xA6 2", "?? 2"}, // two CJK characters
        {"\xF0\x9F\x92\xA1", "?"},              // an emoji
        {"bad\xFF", "bad?"},                    // a malformed byte
        {"\xE2\x82", "??"},                     // a sequence cut short
        {forty_nine, forty_nine},
        {forty_nine_accented, std::string(49, '\xE9')},
        {forty_nine + "n", std::nullopt},
        {forty_nine_accented + "x", std::nullopt},
        {"name\rgetcalfactor", std::nullopt},
        {"name\n", std::nullopt},
        {"tab\tname", std::nullopt},
        {"del\x7f", std::nullopt},
        {"nel\xC2\x85", std::nullopt}, // U+0085, a C1 control
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ct::friendly_name_to_latin1(c.name), c.sent) << '"' << c.name << '"';
    }
}

TEST(flash_summaries, pending_replies) {
    // Only the start of the reply decides: a leading "0" or "-5" means the summary is not there
    // yet, so "0 Peak" is pending and so is "-501".
    for (const char* pending : {"0", "0.0\n", "-501\n", "-5", "0 Peak"}) {
        EXPECT_TRUE(ct::flash_summary_pending(pending)) << pending;
    }
    // These end the polling: "-999" and "-499" do not begin with "-5", and an empty reply counts
    // as ready as well.
    for (const char* ready : {"-999\n", "Peak: = 1", "", "1.0", "-499"}) {
        EXPECT_FALSE(ct::flash_summary_pending(ready)) << ready;
    }
}

TEST(flash_summaries, fields_two_five_eight_eleven_fourteen) {
    double peak = -1, average = -1, integral = -1, over = -1, percent = -1;
    const std::array<double*, 5> out{&peak, &average, &integral, &over, &percent};

    // Split at single spaces and counted from 0, the values sit in fields 2, 5, 8, 11 and 14; the
    // labels and equals signs between them are not checked. Field 14 is "12.5" with its line end
    // still attached, which the number parser tolerates.
    EXPECT_EQ(ct::parse_flash_summary("Peak = 1.5e-3 Avg = 0.5 Int = 2e-3 T10 = 0.01 PctRange = 12.5\n", out),
              0);
    EXPECT_DOUBLE_EQ(peak, 1.5e-3);
    EXPECT_DOUBLE_EQ(average, 0.5);
    EXPECT_DOUBLE_EQ(integral, 2e-3);
    EXPECT_DOUBLE_EQ(over, 0.01);
    EXPECT_DOUBLE_EQ(percent, 12.5);

    // Fourteen fields: the first four are stored, the fifth keeps the caller's value.
    peak = average = integral = over = percent = -1;
    // The text ends at field 13, the last equals sign, so there is no field 14 to read. The result
    // is -500, yet the four values already read stay with the caller.
    EXPECT_EQ(ct::parse_flash_summary("Peak = 1 Avg = 2 Int = 3 T10 = 4 PctRange =", out), -500);
    EXPECT_EQ((std::array{peak, average, integral, over, percent}), (std::array{1.0, 2.0, 3.0, 4.0, -1.0}));

    // A doubled space shifts the fields: the average position then holds a word.
    peak = average = integral = over = percent = -1;
    // Field 3 is now empty and field 5 is the equals sign after Avg, so only the peak in field 2
    // is read before the result becomes -500.
    EXPECT_EQ(ct::parse_flash_summary("Peak = 1  Avg = 2 Int = 3 T10 = 4 PctRange = 5", out), -500);
    EXPECT_EQ((std::array{peak, average, integral, over, percent}),
              (std::array{1.0, -1.0, -1.0, -1.0, -1.0}));
}

TEST(log_lines, fields_follow_the_mask) {
    // The time always comes first, then one field for each set bit, lowest bit first. Mask 33 is 1
    // + 32, bits 0 and 5, so the second field goes to column 0 and the third to column 5.
    const auto both = ct::parse_log_sample("0.001,1.5,2.5\r\n", 33); // optical density and light level
    ASSERT_TRUE(both);
    EXPECT_DOUBLE_EQ(both->time, 0.001);
    EXPECT_DOUBLE_EQ(both->column[0], 1.5);
    EXPECT_DOUBLE_EQ(both->column[5], 2.5);

    // Mask 63 sets all six bits, so the line needs seven fields, the time included.
    const auto all = ct::parse_log_sample("1,10,20,30,40,50,60\n", 63);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->column, (std::array{10.0, 20.0, 30.0, 40.0, 50.0, 60.0}));

    const auto time_only = ct::parse_log_sample("0.5\n", 0);
    ASSERT_TRUE(time_only);
    EXPECT_DOUBLE_EQ(time_only->time, 0.5);

    // Mask 33 needs three fields and this line has two; the whole sample is rejected, not filled
    // in part.
    EXPECT_FALSE(ct::parse_log_sample("0.001,1.5\n", 33));   // a field missing
    EXPECT_FALSE(ct::parse_log_sample("0.001,abc,2\n", 33)); // a field not a number
    EXPECT_FALSE(ct::parse_log_sample("0.001,,2\n", 33));    // an empty field
    EXPECT_FALSE(ct::parse_log_sample("abc\n", 0));          // the time not a number
    EXPECT_FALSE(ct::parse_log_sample("", 32));
}

TEST(peak_lines, data_end_saturation_and_unreadable) {
    using kind = ct::peak_line::kind;
    // The line end is tolerated after either the number or the END word.
    const auto data = ct::parse_peak_line("0.0012,1.5e-3\r\n");
    EXPECT_EQ(data.what, kind::data);
    EXPECT_DOUBLE_EQ(data.time, 0.0012);
    EXPECT_DOUBLE_EQ(data.light_level, 1.5e-3);
    EXPECT_EQ(ct::parse_peak_line("END\r\n").what, kind::end);
    EXPECT_EQ(ct::parse_peak_line("-500,0\n").what, kind::saturation);
    // A time of -500 marks saturation even without a second field, so it has to be recognised
    // before the light level is required. Any other lone number, such as 12.5 below, is
    // unreadable.
    EXPECT_EQ(ct::parse_peak_line("-500\n").what, kind::saturation);
    EXPECT_EQ(ct::parse_peak_line("12.5\n").what, kind::unreadable);
    EXPECT_EQ(ct::parse_peak_line("1.0,abc\n").what, kind::unreadable);
    EXPECT_EQ(ct::parse_peak_line("").what, kind::unreadable);
}

} // namespace
