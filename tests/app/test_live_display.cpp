// The live display's decision after each reading: "Low" below the range's threshold (on the current,
// whichever reading is shown), the value, "Saturated", "Need Factor", or the previous text for other
// result codes.
#include "workflows/live_display.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

using Brellan::choose_live_display;
using Brellan::live_display_text;

constexpr int current = Brellan::live_display_current;
constexpr int light = Brellan::live_display_light_level;

struct display_case {
    const char* what;
    int rf;
    double current;
    double light_level;
    int task;
    std::optional<std::string> shown; // nullopt: the previous text stays
};

const display_case cases[] = {
    // "Low": strictly between 0 and the threshold of the meter's feedback resistor.
    {"rf 1 below 40 nA", 1, 3.9e-8, 1.0, current, "Low"},
    {"rf 1 at exactly 40 nA", 1, 4e-8, 1.0, current, "4.000e-8"},
    {"rf 2 below 500 pA", 2, 4.99e-10, 1.0, current, "Low"},
    {"rf 2 at 500 pA", 2, 5e-10, 1.0, current, "5.000e-10"},
    {"rf 3 below 50 pA", 3, 4.9e-11, 1.0, current, "Low"},
    {"rf 3 above 50 pA", 3, 6e-11, 1.0, current, "6.000e-11"},
    {"rf 0 never low", 0, 1e-15, 1.0, current, "1.000e-15"},
    {"rf 4 never low", 4, 1e-15, 1.0, current, "1.000e-15"},
    {"zero current is not low", 1, 0.0, 1.0, current, "0.000e0"},
    {"negative current above -500 is not low", 1, -1e-9, 1.0, current, "0.000e0"},
    {"low wins over the light level", 1, 1e-9, 123.0, light, "Low"},
    // Current display.
    {"current value", 1, 1.2345e-6, 0.0, current, "1.235e-6"},
    {"current saturated", 1, -500, 0.0, current, "Saturated"},
    {"current -499.5 is a value", 1, -499.5, 0.0, current, "0.000e0"},
    {"current -995 time-out unchanged", 1, -995, 0.0, current, std::nullopt},
    {"current -998 busy unchanged", 1, -998, 0.0, current, std::nullopt},
    {"current -502 unchanged", 1, -502, 0.0, current, std::nullopt},
    // Light-level display.
    {"light level value", 1, 1e-3, 2.5e2, light, "2.500e2"},
    {"light level without factor", 1, 1e-3, -500, light, "Need Factor"},
    {"light level saturated", 1, 1e-3, -502, light, "Saturated"},
    {"light level -999 unchanged", 1, 1e-3, -999, light, std::nullopt},
    {"light level -995 unchanged", 1, 1e-3, -995, light, std::nullopt},
    {"saturated current while light shown", 1, -500, 7.0, light, "7.000e0"},
    // Neither reading chosen (the task is 3 or 6 once the loop runs).
    {"no task", 1, 1e-3, 1.0, 0, std::nullopt},
};

TEST(LiveDisplay, ChoosesTheTextForEachReadingAndCode) {
    for (const auto& c : cases) {
        const auto choice = choose_live_display(c.rf, c.current, c.light_level, c.task);
        EXPECT_EQ(live_display_text(choice, 3), c.shown) << c.what;
    }
}

TEST(LiveDisplay, DecimalsFollowTheSetting) {
    const auto choice = choose_live_display(1, 1.23456e-4, 0.0, current);
    EXPECT_EQ(live_display_text(choice, 1), "1.2e-4");
    EXPECT_EQ(live_display_text(choice, 2), "1.23e-4");
    EXPECT_EQ(live_display_text(choice, 3), "1.235e-4");
    // Outside 1 to 3 the value shows as an empty text (a settings file can store such a number).
    EXPECT_EQ(live_display_text(choice, 7), "");
}

} // namespace
