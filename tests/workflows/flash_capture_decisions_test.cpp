// The decisions of a flash capture without a window: capture arguments from the Flash Setup values,
// failure texts, percent warnings, the range-ladder step and the row and recording texts.
#include "workflows/flash_capture_decisions.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace Brellan {
namespace {

// Named locales keep the parsing cases independent of the machine's own settings. English reads
// the point as the decimal sign; German reads the comma and uses the point to group thousands.
const QLocale english(QLocale::English, QLocale::UnitedStates);
const QLocale german(QLocale::German, QLocale::Germany);
// NaN compares false with every number, itself included, so it serves below as an input and not as
// an expected value in EXPECT_EQ.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A default-constructed flash_setup_values has to give a usable capture by itself. Type 3 is the
// manual trigger, as the table of the next test shows, and the two times use different units: 2 is
// in seconds, 80 in milliseconds.
TEST(CaptureSettings, DefaultsAreManualEightyMillisecondsTwoSecondsNothingElse) {
    const capture_settings_reading r =
        read_capture_settings(flash_setup_values{}, capture_scope::selected_meter, false, english);
    const capture_settings& s = r.settings;
    EXPECT_EQ(s.trigger_type, 3);
    EXPECT_EQ(s.trigger_level, 0);
    EXPECT_EQ(s.min_light_level, 0.0);
    EXPECT_EQ(s.time_out_secs, 2);
    EXPECT_EQ(s.voltage_gain_stage, 0);
    EXPECT_EQ(s.trigger_offset_ms, 0);
    EXPECT_EQ(s.duration_ms, 80);
    EXPECT_EQ(s.capture_to_flash, 0);
    EXPECT_EQ(s.capture_only_above_min, 0);
    // The operands are optionals tested for presence, so one message or box value of whatever
    // content fails this line.
    EXPECT_FALSE(r.light_level_message || r.integration_time_box || r.integration_time_message);
}

// Every input is set at once and to a value other than its default, so a setting that leaks into
// another trigger's capture shows up as a wrong number.
TEST(CaptureSettings, OffsetsEdgesAndLevelGoOnlyWithTheirTrigger) {
    flash_setup_values v;
    v.trigger_in_edge_index = 1;
    v.trigger_out_edge_index = 1;
    // The three times differ (7, 11, 13) so that the offset in the result tells which field it was
    // taken from.
    v.trigger_in_prelay_ms = 7;
    v.trigger_out_delay_ms = 11;
    v.light_level_prelay_ms = 13;
    v.min_light_level_text = "2.5e-3";
    v.only_save_above_min = true;
    struct row {
        std::optional<trigger_source> trigger;
        int type, level, offset;
        double min_level;
    };
    // Both edge indexes are 1, yet the level is 1 just for Trigger In and Trigger Out. With no
    // button chosen the type is 0 as for Trigger In, but level and offset stay 0, so the 7 ms
    // prelay must not come along.
    for (const row& r :
         {row{trigger_source::trigger_in, 0, 1, 7, 0.0}, row{trigger_source::trigger_out, 1, 1, 11, 0.0},
          row{trigger_source::light_level, 2, 0, 13, 2.5e-3}, row{trigger_source::manual, 3, 0, 0, 0.0},
          row{std::nullopt, 0, 0, 0, 0.0}}) { // no button chosen
        v.trigger = r.trigger;
        const capture_settings s =
            read_capture_settings(v, capture_scope::checked_meters, false, english).settings;
        EXPECT_EQ(s.trigger_type, r.type) << r.type;
        EXPECT_EQ(s.trigger_level, r.level) << r.type;
        EXPECT_EQ(s.trigger_offset_ms, r.offset) << r.type;
        EXPECT_EQ(s.min_light_level, r.min_level) << r.type;
        // Unlike the minimum level, this flag goes out with every trigger in the table, and as the
        // integer 1 instead of a bool.
        EXPECT_EQ(s.capture_only_above_min, 1) << r.type;
    }
}

TEST(CaptureSettings, MinimumLightLevelIsReadInTheUsersFormat) {
    flash_setup_values v;
    // The text is used for this trigger; with the others the level stays 0, as the test above
    // shows, and no row here could tell a good text from a bad one.
    v.trigger = trigger_source::light_level;
    // The comparison is exact, so the two spaces between the sentences belong to the expected
    // text.
    const std::string illegal = "Illegal Minimum Light Level.  Ignoring value.";
    struct row {
        QString text;
        // A reference is enough here because the rows point at the namespace-scope locales, which
        // outlive them.
        const QLocale& locale;
        double level;
        bool message;
    };
    // The same text can be good or bad depending on the locale: 0,25 is a quarter in German and
    // refused in English, while 1.250,5 is 1250.5 in German. Spaces around the number are
    // accepted. An empty text, nan and inf are refused like abc, so no non-finite level reaches
    // the settings.
    for (const row& r :
         {row{"0.25", english, 0.25, false}, row{"0,25", german, 0.25, false},
          row{"1.250,5", german, 1250.5, false}, row{" 3e2 ", english, 300, false}, row{"", english, 0, true},
          row{"abc", english, 0, true}, row{"0,25", english, 0, true}, row{"nan", english, 0, true},
          row{"inf", english, 0, true}}) {
        v.min_light_level_text = r.text;
        const capture_settings_reading got =
            read_capture_settings(v, capture_scope::selected_meter, false, r.locale);
        // Exact comparison of doubles works because 0.25, 1250.5 and 300 have exact binary forms.
        EXPECT_EQ(got.settings.min_light_level, r.level) << r.text.toStdString();
        EXPECT_EQ(got.light_level_message, r.message ? std::optional(illegal) : std::nullopt)
            << r.text.toStdString();
    }
    // Silent: no message, the level still 0.
    v.min_light_level_text = "abc";
    const capture_settings_reading silent =
        read_capture_settings(v, capture_scope::selected_meter, true, english);
    EXPECT_FALSE(silent.light_level_message);
    EXPECT_EQ(silent.settings.min_light_level, 0.0);
}

// The limits are checked in milliseconds after the unit is applied. A value outside them is
// replaced and not refused, so the capture still gets a usable duration.
TEST(CaptureSettings, IntegrationTimeIsHeldToOneMillisecondToFortySeconds) {
    // The wording differs by scope in its last word, 40s for the selected meter and 40 for checked
    // meters; the text for too short a time is the same for both.
    const std::string over_one = "Integration time greater than 40 seconds.  Setting to 40s.";
    const std::string over_several = "Integration time greater than 40 seconds.  Setting to 40.";
    const std::string under = "Integration time less than 1 milliseconds.  Setting to 1ms.";
    struct row {
        int value;
        bool seconds;
        capture_scope scope;
        bool silent;
        int duration;
        // Empty while the entry is within the limits. Otherwise it holds 40 or 1 whatever unit was
        // entered: the 40 counts seconds and the 1 counts milliseconds, as 40001 ms gives 40 and 0
        // s gives 1.
        std::optional<int> box;
        std::optional<std::string> message;
    };
    const auto one = capture_scope::selected_meter;
    const auto several = capture_scope::checked_meters;
    // 45 s is 45000 ms and is held to 40000; 40 s and 40000 ms lie exactly on the limit and pass
    // without a message. 0 and -3 both become 1 ms. The silent rows still get the corrected
    // duration and box value, and lose just the message.
    for (const row& r : {
             row{80, false, one, false, 80, std::nullopt, std::nullopt},
             row{40000, false, one, false, 40000, std::nullopt, std::nullopt},
             row{40, true, one, false, 40000, std::nullopt, std::nullopt},
             row{1, false, one, false, 1, std::nullopt, std::nullopt},
             row{45, true, one, false, 40000, 40, over_one},
             row{45, true, several, false, 40000, 40, over_several},
             row{45, true, one, true, 40000, 40, std::nullopt},
             row{40001, false, one, false, 40000, 40, over_one},
             row{40000, true, several, false, 40000, 40, over_several},
             row{0, false, one, false, 1, 1, under},
             row{-3, false, several, false, 1, 1, under},
             row{0, true, one, true, 1, 1, std::nullopt},
         }) {
        flash_setup_values v;
        v.integration_time = r.value;
        v.integration_in_seconds = r.seconds;
        const capture_settings_reading got = read_capture_settings(v, r.scope, r.silent, english);
        const std::string what = std::to_string(r.value) + (r.seconds ? " s" : " ms");
        EXPECT_EQ(got.settings.duration_ms, r.duration) << what;
        EXPECT_EQ(got.integration_time_box, r.box) << what;
        EXPECT_EQ(got.integration_time_message, r.message) << what;
    }
}

// The word is the short form that goes into a results row, the label the full sentence. The code
// arrives as a double, so fractions and NaN need an answer too.
TEST(CaptureFailure, EachCodeHasItsWordAndLabelForOneMeterAndSeveral) {
    struct row {
        double code;
        std::string word;
        std::string one;
        std::string several;
        // True for -513 alone, the code whose text says that the range cannot read as high as the
        // minimum level.
        bool down;
    };
    const std::string unknown = "Unknown error detected.";
    // Codes without a text of their own keep their number in the word, grouped as in
    // Error(-5,000), and share one label. A fraction is cut before the lookup, so -512.5 is found
    // as -512. NaN is named as such in the word, although result_as_code turns it into the
    // smallest int32_t.
    for (const row& r : {
             row{-510, "Select Factor", "A valid Factor must be selected to detect flash light level.",
                 "A valid Factor must be selected to detect flash light levels.", false},
             row{-511, "Erase Data", "Data found on device.  Erase with Erase from File menu.",
                 "Data found on device.  Erase with Erase from File menu.", false},
             row{-512, "Trigger Timeout", "Trigger not sensed within Timeout period.",
                 "Trigger not sensed within Timeout period.", false},
             row{-513, "Bad Trigger Value",
                 "Range/sensitivity combination cannot read as high as Minimum Light Level.",
                 "Range/sensitivity combination cannot read as high as Minimum Light Level.", true},
             row{-999, "Flash Not Supported", "Flash capture is not supported on this device.",
                 "Flash capture is not supported on this device.", false},
             row{-995, "Error(-995)", unknown, unknown, false},
             row{-995.7, "Error(-995)", unknown, unknown, false}, // truncated, not rounded
             row{-512.5, "Trigger Timeout", "Trigger not sensed within Timeout period.",
                 "Trigger not sensed within Timeout period.", false},
             row{-5000, "Error(-5,000)", unknown, unknown, false},
             row{7, "Error(7)", unknown, unknown, false},
             // Never a 0 for a code that is not 0.
             row{-0.4, "Error(-1)", unknown, unknown, false},
             row{nan, "Error(NaN)", unknown, unknown, false},
         }) {
        const capture_failure one = capture_failure_for(r.code, capture_scope::selected_meter);
        const capture_failure several = capture_failure_for(r.code, capture_scope::checked_meters);
        EXPECT_EQ(one.word, r.word) << r.code;
        EXPECT_EQ(several.word, r.word) << r.code;
        EXPECT_EQ(one.label, r.one) << r.code;
        EXPECT_EQ(several.label, r.several) << r.code;
        EXPECT_EQ(one.auto_range_down, r.down) << r.code;
    }
    // Just the separator changes here, which shows that the number in the word follows the
    // format_locale passed in, while the calls above rely on the default with its comma.
    format_locale dotted;
    dotted.group_separator = ".";
    EXPECT_EQ(capture_failure_for(-5000, capture_scope::selected_meter, dotted).word, "Error(-5.000)");
}

// A plain cast would turn -0.4 into 0 and make it look like the code 0, so a fraction between -1
// and 1 moves away from zero instead.
TEST(CaptureResult, CodesTruncateButNeverBecomeZero) {
    struct row {
        double result;
        int32_t code;
    };
    // -512.9 is cut to -512 and 3.7 to 3, but -0.4 becomes -1 and 0.4 becomes 1; negative zero
    // equals 0 and stays 0. Values beyond int32_t are held to its ends, because converting an
    // out-of-range double or NaN to an integer is undefined in C++.
    for (const row& r :
         {row{0, 0}, row{-0.0, 0}, row{-512, -512}, row{-512.9, -512}, row{3.7, 3}, row{-0.4, -1},
          row{0.4, 1}, row{1e12, std::numeric_limits<int32_t>::max()},
          row{-1e12, std::numeric_limits<int32_t>::min()}, row{nan, std::numeric_limits<int32_t>::min()}}) {
        EXPECT_EQ(result_as_code(r.result), r.code) << r.result;
    }
    // The silent capture's percent is plainly truncated.
    EXPECT_EQ(truncate_percent(49.99), 49);
    // The opposite of result_as_code(0.4), which is 1: for a percentage, 0 is an ordinary value
    // and needs no protection.
    EXPECT_EQ(truncate_percent(0.4), 0);
    EXPECT_EQ(truncate_percent(100), 100);
}

// The scope chooses the first sentence of the warning and auto_range the second, so the two vary
// independently of each other.
TEST(PercentWarning, BelowFiveAndAboveNinetyFiveOnlyStrictly) {
    const auto one = capture_scope::selected_meter;
    const auto several = capture_scope::checked_meters;
    struct row {
        double percent;
        capture_scope scope;
        bool auto_range;
        std::optional<std::string> warning;
    };
    // 4.9 and 95.1 warn, while exactly 5 and 95 do not, which are the same limits that
    // auto_range_step uses below. NaN fails both comparisons and gives no warning.
    for (const row& r : {
             row{4.9, one, false,
                 "Peak percent of range is below 5%.  Increase Range Selection value if possible."},
             row{4.9, one, true,
                 "Peak percent of range is below 5%.  Next capture will auto-increase Range Selection if "
                 "possible."},
             row{4.9, several, false,
                 "Peak percent of range is below 5% on one or more devices.  Increase Range Selection value "
                 "if "
                 "possible."},
             row{0, several, true,
                 "Peak percent of range is below 5% on one or more devices.  Next capture will auto-increase "
                 "Range Selection if possible."},
             row{95.1, one, false,
                 "Peak percent of range is above 95%.  Decrease Range Selection value if possible."},
             row{95.1, one, true,
                 "Peak percent of range is above 95%.  Next capture will auto-decrease Range Selection if "
                 "possible."},
             row{95.1, several, false,
                 "Peak percent of range is above 95% on one or more devices.  Decrease Range Selection value "
                 "if "
                 "possible."},
             row{100, several, true,
                 "Peak percent of range is above 95% on one or more devices.  Next capture will "
                 "auto-decrease "
                 "Range Selection if possible."},
             row{5, one, true, std::nullopt},
             row{95, several, false, std::nullopt},
             row{50, one, false, std::nullopt},
             row{nan, one, true, std::nullopt},
         }) {
        EXPECT_EQ(percent_warning(r.percent, r.scope, r.auto_range), r.warning) << r.percent;
    }
}

// Resistor 1 to 4 and sensitivity 0 to 2 form twelve positions. Below 5% the step goes one
// position up, above 95% one down, and the generation sets how far up the ladder a meter may go.
TEST(AutoRange, OneStepAlongTheLadderWithinTheMetersGeneration) {
    // Ladder position 1 + 3 (resistor - 1) + sensitivity.
    struct row {
        double percent;
        int resistor, sensitivity, generation;
        int new_resistor, new_sensitivity;
        // The answer expected from the first call, which is made without a generation.
        bool generation_needed;
    };
    // Resistor 1 with sensitivity 2 is position 1 + 0 + 2 = 3; one up is 4 = 1 + 3 + 0, so
    // resistor 2 with sensitivity 0. Generation 2 ends at 9, resistor 3 with sensitivity 2, and
    // generation 3 at 12. At an end, or where the generation forbids the switch, both values stay
    // as they were.
    for (const row& r : {
             // Within the resistor: no generation needed.
             row{2, 1, 0, 3, 1, 1, false},  // 1 -> 2
             row{2, 2, 1, 1, 2, 2, false},  // 5 -> 6, even on a first-generation meter
             row{99, 1, 2, 3, 1, 1, false}, // 3 -> 2
             row{99, 3, 1, 2, 3, 0, false}, // 8 -> 7
             // Across resistors: the generation decides.
             row{2, 1, 2, 2, 2, 0, true}, // 3 -> 4 on generation 2
             row{2, 3, 2, 2, 3, 2, true}, // 9 is the top of generation 2
             row{2, 3, 2, 3, 4, 0, true}, // 9 -> 10 on generation 3
             row{2, 4, 2, 3, 4, 2, true}, // 12 is the top
             row{2, 1, 2, 1, 1, 2, true}, // generation 1 never changes resistor
             row{99, 2, 0, 1, 2, 0, true},
             row{99, 2, 0, 2, 1, 2, true}, // 4 -> 3
             row{99, 4, 0, 3, 3, 2, true}, // 10 -> 9
             row{99, 1, 0, 3, 1, 0, true}, // 1 is the bottom
             // In range, or exactly at 5 or 95: nothing moves, the generation is still read.
             row{5, 1, 0, 3, 1, 0, true},
             row{95, 2, 2, 3, 2, 2, true},
             row{50, 2, 1, 3, 2, 1, true},
             row{nan, 1, 0, 3, 1, 0, true},
         }) {
        const std::string what = std::to_string(r.percent) + "% at " + std::to_string(r.resistor) + "/" +
                                 std::to_string(r.sensitivity) + " gen " + std::to_string(r.generation);
        // Asking without a generation tells whether it matters for this step. If it does not, this
        // result is already final; otherwise the function is called again with the generation.
        // Note the argument order: sensitivity comes before resistor, the reverse of
        // good_results_row.
        const range_step first = auto_range_step(r.percent, r.sensitivity, r.resistor, std::nullopt);
        EXPECT_EQ(first.generation_needed, r.generation_needed) << what;
        const range_step step =
            r.generation_needed ? auto_range_step(r.percent, r.sensitivity, r.resistor, r.generation) : first;
        EXPECT_EQ(step.resistor.value_or(r.resistor), r.new_resistor) << what;
        // The resistor is present just when it changes, so a step that stays in place must leave
        // it empty and not repeat the old number. The sensitivity is filled in either way.
        EXPECT_EQ(step.resistor.has_value(), r.new_resistor != r.resistor) << what;
        EXPECT_EQ(step.sensitivity, r.new_sensitivity) << what;
    }
    // A generation that is a link's code, or no number at all, never switches a resistor.
    EXPECT_EQ(generation_of(3.0), 3);
    EXPECT_EQ(generation_of(2.9), 2);
    // Whatever number comes out, being below 2 is what counts: such a meter is stepped within its
    // resistor and never across, like generation 1 in the table.
    EXPECT_LT(generation_of(-995), 2);
    EXPECT_LT(generation_of(nan), 2);
}

TEST(ResultsRow, EightColumnsWithRangeAndSensitivityTexts) {
    // The range numbers 1 to 4 and the sensitivity numbers 0 to 2 are the same ones that
    // auto_range_step moves through.
    EXPECT_EQ(range_text(1), "1mA");
    EXPECT_EQ(range_text(2), "3uA");
    EXPECT_EQ(range_text(3), "300nA");
    EXPECT_EQ(range_text(4), "100pA");
    EXPECT_EQ(sensitivity_text(0), "Low");
    EXPECT_EQ(sensitivity_text(1), "Med");
    EXPECT_EQ(sensitivity_text(2), "High");

    // The order of the fields is not the order of the columns: the first value, 0.0012345, appears
    // in the third column and the second, 2.5e-4, in the second. The percentage of 1234.5 is large
    // on purpose, to bring the group separator into play.
    const flash_summary f{0.0012345, 2.5e-4, 1.0e-6, 0.0105, 1234.5};
    EXPECT_EQ(
        good_results_row("Bench B", f, 2, 1),
        (results_row{"Bench B", "2.500e-4", "1.235e-3", "1.000e-6", "1.050e-2", "1,235", "3uA", "Med"}));
    format_locale spaced;
    spaced.group_separator = " ";
    EXPECT_EQ(good_results_row("m", f, 4, 2, spaced)[percent_column], "1 235");
    // The row rounds where truncate_percent cuts: 49.5 is shown as 50. In the row above, 1234.5
    // becomes 1,235, where rounding half to even would give 1,234.
    EXPECT_EQ(good_results_row("m", {1, 1, 1, 1, 49.5}, 1, 0)[percent_column], "50");
    // The failure word takes the place of the first measured value and the other four stay empty,
    // so the row keeps eight columns and the range and sensitivity remain in their places.
    EXPECT_EQ(failed_results_row("ZV10001", "Trigger Timeout", 3, 2),
              (results_row{"ZV10001", "Trigger Timeout", "", "", "", "", "300nA", "High"}));
}

TEST(RecordingLines, HeaderAndTimeStampedCellsCommaSeparated) {
    // The header gains the Date-Time field in front, matching the time stamp that recording_line
    // puts before the cells.
    EXPECT_EQ(
        recording_header_line({"Meter", "Average", "Peak", "Integral", "Time over 10% of Peak",
                               "Peak % of Range", "Range", "Sensitivity"}),
        "Date-Time,Meter,Average,Peak,Integral,Time over 10% of Peak,Peak % of Range,Range,Sensitivity");
    const local_date_time t{2024, 3, 5, 14, 23, 7};
    // Empty cells keep their commas: four of them between Trigger Timeout and 1mA leave five
    // commas in a row, so the later columns do not shift.
    EXPECT_EQ(recording_line(t, {"Bench, B", "Trigger Timeout", "", "", "", "", "1mA", "Low"}),
              "05-Mar-2024 14:23:07,Bench, B,Trigger Timeout,,,,,1mA,Low");
    format_locale german_months;
    // The month names are counted from 0, so March, month 3, is at index 2.
    german_months.abbreviated_month_names[2] = "März";
    // Hour, minute and second are padded to two digits, 9:3:0 becoming 09:03:00, and the month
    // name is written as UTF-8 text from the locale.
    EXPECT_EQ(recording_line({2024, 3, 5, 9, 3, 0}, {"a"}, german_months), "05-März-2024 09:03:00,a");
}

} // namespace
} // namespace Brellan
