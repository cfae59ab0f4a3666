// The lines and the name of the live-readings file, against texts written out by hand.
#include "live_trend/live_readings_log.h"
#include "workflows/report_files.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The 45 ms need a leading zero in the stamp (.045), so a formatter that drops the padding fails
// every line case below.
const Brellan::local_time_ms march_5{{2024, 3, 5, 14, 23, 7}, 45};

TEST(LiveReadingsLog, LinesAndName) {
    struct line_case {
        std::string id;
        int task;
        std::string display;
        double raw;
        std::string line;
    };
    const std::string stamp = "05-Mar-2024 14:23:07.045";
    // Display and raw value are passed separately and must not be derived from each other: "Low"
    // stays beside 0.015, and -500 is still written after "Saturated" or "Need Factor". Code 3
    // yields "Current", 6 "Light Level".
    const std::vector<line_case> cases = {
        {"ZV10000", 3, "2.401e-6", 2.4012e-06, stamp + ",ZV10000,Current,2.401e-6,2.4012e-06"},
        {"ZV10000", 3, "Saturated", -500, stamp + ",ZV10000,Current,Saturated,-500"},
        {"Bench-A", 6, "Need Factor", -500, stamp + ",Bench-A,Light Level,Need Factor,-500"},
        {"Bench-A", 6, "Low", 1.5e-2, stamp + ",Bench-A,Light Level,Low,0.015"},
        {"Bench-A", 3, "0.000e0", -3e-10, stamp + ",Bench-A,Current,0.000e0,-3e-10"},
        // A friendly name may hold what separates or quotes a field.
        {"Bench, left", 3, "1.000e-3", 1e-3, stamp + ",\"Bench, left\",Current,1.000e-3,0.001"},
        {"The \"A\"", 3, "1.000e-3", 1e-3, stamp + ",\"The \"\"A\"\"\",Current,1.000e-3,0.001"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Brellan::live_reading_line(march_5, c.id, c.task, c.display, c.raw,
                                             Brellan::invariant_format_locale()),
                  c.line);
    }
    EXPECT_EQ(Brellan::live_readings_header_line(), "Date-Time,Meter,Reading,Display,Value");

    // Milliseconds keep three digits; the month follows the locale.
    Brellan::format_locale german;
    // The name array counts from zero while the time's month counts from one, so March, month 3,
    // is entry 2.
    german.abbreviated_month_names[2] = "Mär";
    EXPECT_EQ(Brellan::format_time_stamp_ms({{2024, 3, 5, 9, 5, 1}, 7}, german), "05-Mär-2024 09:05:01.007");
    // The last millisecond of a year must not round up into the next second, which would change
    // every field.
    EXPECT_EQ(Brellan::format_time_stamp_ms({{2024, 12, 31, 23, 59, 59}, 999}, {}),
              "31-Dec-2024 23:59:59.999");

    // Only the whole-second part goes into the name, with the colons left out: 14:23:07 becomes
    // 142307.
    EXPECT_EQ(Brellan::automatic_file_name(Brellan::live_readings_file_stem, march_5.time),
              "Live Readings 05-Mar-2024 142307.csv");
    EXPECT_EQ(Brellan::reading_axis_title(3), "Current (A)");
    EXPECT_EQ(Brellan::reading_axis_title(6), "Light Level");
}

} // namespace
