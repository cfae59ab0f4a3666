// The run's arithmetic without a window: multiplier, error texts, offsets and trapezoid integral of
// one pulse, the three boxes' texts, and whole runs against scripted peak streams (exact lines and a
// clock the test sets).
#include "meter_commands/command_text.h"
#include "repeating_profile/peak_run.h"
#include "tests/meter_commands/command_fixture.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Brellan;

// Type 0 takes the factor as the multiplier, type 1 takes its reciprocal: factor 4 gives 4 or
// 0.25. The command carries the multiplier with three decimals, so 1/3 goes out as 0.333 although
// the value itself keeps full precision.
TEST(PeakRunArithmetic, MultiplierByTypeAndItsCommandText) {
    struct row {
        int type;
        int factor;
        double multiplier;
        const char* command;
    };
    const row rows[] = {
        {0, 5, 5.0, "startpeak 5.000 50"},     {1, 5, 0.2, "startpeak 0.200 50"},
        {1, 4, 0.25, "startpeak 0.250 50"},    {0, 100, 100.0, "startpeak 100.000 50"},
        {1, 3, 1.0 / 3, "startpeak 0.333 50"},
    };
    for (const row& r : rows) {
        const double m = peak_multiplier(r.type, r.factor);
        EXPECT_DOUBLE_EQ(m, r.multiplier) << r.type << ' ' << r.factor;
        EXPECT_EQ(command_text::startpeak_command(m, 50), r.command);
    }
}

// The type matters for result 2 alone, where it picks the rise or the fall wording. Results
// without a text of their own, here -994 and 7, give an empty string.
TEST(PeakRunArithmetic, ErrorLabelTextByResultAndType) {
    struct row {
        int result;
        int type;
        const char* text;
    };
    const row rows[] = {
        {1, 0, "Saturation detected"},
        {1, 1, "Saturation detected"},
        {2, 0, "Rise Timeout.  Rise multiplier may be too high for range."},
        {2, 1, "Fall Timeout."},
        {3, 0, "Miscellaneous data error"},
        {-994, 0, ""},
        {7, 1, ""},
    };
    for (const row& r : rows) {
        EXPECT_EQ(peak_run_error_text(r.result, r.type), r.text) << r.result << ' ' << r.type;
    }
}

// Checks that offset_pulse shifts the times in place and returns the count and integral of that
// one pulse.
TEST(PeakRunArithmetic, OffsetAndTrapezoidIntegralOfOnePulse) {
    // The worked example: (0.010, 2), (0.020, 4) and the end marker add (2 + 4) / 2 x 0.010.
    std::vector<double> time(300, 0.0), light(300, 0.0);
    time[0] = 0.010, light[0] = 2;
    time[1] = 0.020, light[1] = 4;
    // The zeros behind the marker are not negative and would pass for points, so a count of 2
    // shows that the scan stops at -1.
    time[2] = -1;
    pulse_points p = offset_pulse(time, light, 0.0);
    EXPECT_EQ(p.count, 2u);
    EXPECT_NEAR(p.integral, 0.03, 1e-15);

    // Later pulses move along by their offset; the integral of the pulse stays its own, and the
    // entries after the end marker are left alone.
    time = {0.010, 0.020, -1, 0.0, 0.0};
    // Light values are not shifted. Since both times move by the same 0.5, the width stays 0.010
    // and the area (2 + 4) / 2 x 0.010 = 0.03.
    light = {2, 4, 0, 0, 0};
    p = offset_pulse(time, light, 0.5);
    EXPECT_EQ(p.count, 2u);
    EXPECT_NEAR(p.integral, 0.03, 1e-12);
    EXPECT_EQ(time, (std::vector<double>{0.51, 0.52, -1, 0.0, 0.0}));

    // A negative time that is not the end marker is neither moved nor integrated across.
    time = {0.010, -0.5, 0.030, 0.040, -1};
    light = {1, 100, 2, 2, 0};
    p = offset_pulse(time, light, 1.0);
    // The skipped entry still counts as one of the 4 points. Of the three intervals, two touch it
    // and add nothing; the one from 0.030 to 0.040 adds (2 + 2) / 2 x 0.010 = 0.02. The light of
    // 100 would show up at once if it were integrated.
    EXPECT_EQ(p.count, 4u);
    EXPECT_NEAR(p.integral, 2 * 0.010, 1e-12);
    EXPECT_EQ(time[1], -0.5);
    EXPECT_DOUBLE_EQ(time[2], 1.030);
}

TEST(PeakRunArithmetic, ArraysWithoutEndMarkerGiveEveryPoint) {
    // 300 lines without the meter's end line: every entry is a point, for the chart and the table.
    std::vector<double> time(300), light(300, 1.0);
    for (std::size_t i = 0; i < time.size(); ++i) {
        time[i] = 0.001 + 0.005 * static_cast<double>(i);
    }
    const pulse_points p = offset_pulse(time, light, 0.0);
    EXPECT_EQ(p.count, 300u);
    // 300 points have 299 intervals between them, each 0.005 wide at a light of 1.
    EXPECT_NEAR(p.integral, 299 * 0.005, 1e-9);
}

// The integral is shown with four significant digits and turns to exponent form when it is large;
// the count is a plain whole number.
TEST(PeakRunArithmetic, ResultBoxTexts) {
    EXPECT_EQ(peak_integral_text(0.03), "0.03");
    EXPECT_EQ(peak_integral_text(0.0123456), "0.01235");
    EXPECT_EQ(peak_integral_text(123456), "1.235E+05");
    EXPECT_EQ(peak_count_text(1), "1");
    EXPECT_EQ(peak_count_text(1000), "1000");

    struct row {
        int pulses;
        double elapsed;
        const char* text;
    };
    // The frequency counts intervals, not pulses: (pulses - 1) / elapsed with two significant
    // digits. So 3 pulses in 0.98 s give 2 / 0.98 = 2.04, shown as "2", and 101 in 1 s give 100,
    // shown as "1E+02". Fewer than two pulses, or no elapsed time, gives "N/A" instead of a
    // division.
    const row rows[] = {
        {1, 0.0, "N/A"}, {1, 5.0, "N/A"},  {0, 0.0, "N/A"},     {3, 1.0, "2"},
        {3, 0.98, "2"},  {2, 3.0, "0.33"}, {11, 5.0, "2"},      {4, 1.0, "3"},
        {2, 0.0, "N/A"}, {5, 0.4, "10"},   {101, 1.0, "1E+02"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(peak_frequency_text(r.pulses, r.elapsed), r.text) << r.pulses << ' ' << r.elapsed;
    }
}

// ---- whole runs against scripted streams ----

class PeakRun : public meter_commands_test::meter_fixture {};

// Answers "startpeak ..." with "0" and the lines the test gives for that capture (counted from 0).
meter_commands_test::scripted_meter::script
captures_script(std::function<std::vector<std::string>(int capture)> lines) {
    // The counter sits behind a shared pointer so that copies of the script go on with the same
    // count, and so that the lambda can advance it without being mutable.
    auto count = std::make_shared<std::atomic<int>>(0);
    return [lines, count](const std::string& command) -> std::vector<std::string> {
        if (command.starts_with("startpeak")) {
            std::vector<std::string> out{"0"};
            const auto more = lines((*count)++);
            out.insert(out.end(), more.begin(), more.end());
            return out;
        }
        // Commands other than startpeak get a bare "0" and do not advance the capture count.
        return {"0"};
    };
}

// What the callback saw for one capture. The points are copied and the run's totals taken at that
// moment, so later captures cannot change what is compared after the run.
struct recorded_update {
    int capture;
    std::size_t first_row;
    std::vector<double> time;
    std::vector<double> light;
    double integral;
    std::string count_text;
    std::string frequency_text;
};

// The first reading of the clock becomes time zero, and each pulse is shifted by its own reading
// minus that one: 0, 0.5 and 1.0 s.
TEST_F(PeakRun, CapturesLaidEndToEndWithTheirReadTimes) {
    add_scripted("SCRIPT1", captures_script([](int) -> std::vector<std::string> {
                     return {"0.010,2", "0.020,4", "END"};
                 }));
    connect();
    // The data of the three captures is read at 10.0, 10.5 and 11.0 s.
    std::vector<double> clock = {10.0, 10.5, 11.0};
    // Each look at the clock takes the next entry, so the vector needs one for each capture; a
    // higher capture count below needs more entries.
    std::size_t tick = 0;
    peak_run run;
    std::vector<recorded_update> seen;
    // The first value is the multiplier and the last the closing number of the startpeak command;
    // the third is the number of captures.
    const peak_run_settings settings{5, 5, 3, 50};
    const int r = run_peak_captures(
        *link_, {"SCRIPT1"}, settings, run,
        [&](const peak_capture_update& u) {
            seen.push_back({u.capture,
                            u.first_row,
                            {u.time.begin(), u.time.end()},
                            {u.light.begin(), u.light.end()},
                            run.integral(),
                            run.count_text(),
                            run.frequency_text(u.tc_secs)});
        },
        [&] { return clock[tick++]; });
    EXPECT_EQ(r, 0);
    ASSERT_EQ(seen.size(), 3u);
    const double offsets[] = {0.0, 0.5, 1.0};
    // One pulse has no interval yet; then 1 / 0.5 and 2 / 1.0 both give 2.
    const char* frequencies[] = {"N/A", "2", "2"};
    for (int c = 0; c < 3; ++c) {
        const recorded_update& u = seen[static_cast<std::size_t>(c)];
        EXPECT_EQ(u.capture, c);
        // Rows run on from capture to capture, two points each, so the captures start at rows 0, 2
        // and 4.
        EXPECT_EQ(u.first_row, static_cast<std::size_t>(2 * c));
        ASSERT_EQ(u.time.size(), 2u);
        EXPECT_NEAR(u.time[0], 0.010 + offsets[c], 1e-12);
        EXPECT_NEAR(u.time[1], 0.020 + offsets[c], 1e-12);
        EXPECT_EQ(u.light, (std::vector<double>{2, 4}));
        // The run adds up the integrals of its pulses: 0.03, 0.06, 0.09.
        EXPECT_NEAR(u.integral, 0.03 * (c + 1), 1e-12);
        EXPECT_EQ(u.count_text, std::to_string(c + 1));
        EXPECT_EQ(u.frequency_text, frequencies[c]);
    }
    EXPECT_EQ(run.filled_rows(0), 6u);
    EXPECT_EQ(received("SCRIPT1"), std::vector<std::string>(3, "startpeak 5.000 50"));
}

// The "-500" line in the second capture ends the run with result 1, the one whose text is
// "Saturation detected". The good points around it are dropped too: count and integral stay at the
// first pulse's values.
TEST_F(PeakRun, SaturationEndsTheRunWithTheCaptureUnshown) {
    add_scripted("SCRIPT1", captures_script([](int capture) -> std::vector<std::string> {
                     if (capture == 1) {
                         return {"0.010,2", "-500", "0.020,4", "END"};
                     }
                     return {"0.010,2", "0.020,4", "END"};
                 }));
    connect();
    peak_run run;
    int shown = 0;
    const int r = run_peak_captures(*link_, {"SCRIPT1"}, peak_run_settings{0.2, 5, 5, 50}, run,
                                    [&](const peak_capture_update&) { ++shown; });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(run.pulses(), 1);
    EXPECT_NEAR(run.integral(), 0.03, 1e-12);
    // Five captures were asked for, but none is started after the saturated one.
    EXPECT_EQ(received("SCRIPT1"), std::vector<std::string>(2, "startpeak 0.200 50"));
}

TEST_F(PeakRun, ACaptureOfThreeHundredLinesWithoutEndGivesThemAll) {
    add_scripted("SCRIPT1", captures_script([](int) {
                     std::vector<std::string> lines;
                     for (int i = 0; i < 300; ++i) {
                         // std::to_string writes six decimals, so the lines run from
                         // "0.001000,1.0" to "0.300000,1.0".
                         lines.push_back(std::to_string(0.001 + 0.001 * i) + ",1.0");
                     }
                     return lines;
                 }));
    connect();
    peak_run run;
    std::vector<std::size_t> counts;
    const int r = run_peak_captures(*link_, {"SCRIPT1"}, peak_run_settings{5, 5, 2, 50}, run,
                                    [&](const peak_capture_update& u) { counts.push_back(u.time.size()); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(counts, (std::vector<std::size_t>{300, 300}));
    // The second capture is added below the first instead of replacing it: 2 x 300 rows.
    EXPECT_EQ(run.filled_rows(0), 600u);
}

// A count of zero or less is a successful run with nothing done: result 0 and no callback.
TEST_F(PeakRun, NoCaptureForACountBelowOne) {
    add_scripted("SCRIPT1", captures_script([](int) { return std::vector<std::string>{"0.010,2", "END"}; }));
    connect();
    for (int count : {0, -3}) {
        peak_run run;
        bool shown = false;
        EXPECT_EQ(run_peak_captures(*link_, {"SCRIPT1"}, peak_run_settings{5, 5, count, 50}, run,
                                    [&](const peak_capture_update&) { shown = true; }),
                  0);
        EXPECT_FALSE(shown);
        EXPECT_EQ(run.pulses(), 0);
    }
    // Checked after the loop, so it covers both counts: no command reached the meter.
    EXPECT_TRUE(received("SCRIPT1").empty());
}

} // namespace
