// The trend of the live readings: gaps for result codes, the window's trimming of the statistics and
// the hour the chart keeps, a change of window, Reset, and which display decisions become points.
#include "live_trend/live_trend.h"

#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using Brellan::live_trend;

struct reading {
    double time;
    std::optional<double> value;
};

live_trend trend_of(double window, const std::vector<reading>& readings) {
    live_trend t(window);
    for (const auto& r : readings) {
        t.add(r.time, r.value);
    }
    return t;
}

std::vector<double> point_times(const live_trend& t) {
    std::vector<double> times;
    for (const auto& p : t.points()) {
        times.push_back(p.time);
    }
    return times;
}

TEST(LiveTrend, StatisticsOverTheWindowWithGapsAndTrimming) {
    struct trend_case {
        std::string name;
        double window;
        std::vector<reading> readings;
        std::size_t count;
        double minimum, maximum, mean;
    };
    const std::vector<trend_case> cases = {
        {"a gap is no value", 30, {{0, 1.0}, {1, std::nullopt}, {2, 3.0}}, 2, 1, 3, 2},
        {"only gaps", 30, {{0, std::nullopt}, {1, std::nullopt}}, 0, 0, 0, 0},
        // At t = 31 the reading of t = 0 is 31 s old: out; the one of t = 10 is 21 s old: in.
        {"old readings leave", 30, {{0, 10.0}, {10, 20.0}, {31, 30.0}}, 2, 20, 30, 25},
        {"exactly a window old stays", 30, {{0, 10.0}, {30, 20.0}}, 2, 10, 20, 15},
        // The maximum leaves with its reading.
        {"maximum leaves", 60, {{0, 9.0}, {30, 1.0}, {61, 2.0}}, 2, 1, 2, 1.5},
        {"everything left", 30, {{0, 5.0}, {100, std::nullopt}}, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const Brellan::statistics_summary s = trend_of(c.window, c.readings).statistics();
        EXPECT_EQ(s.count, c.count) << c.name;
        if (c.count > 0) {
            EXPECT_DOUBLE_EQ(s.minimum, c.minimum) << c.name;
            EXPECT_DOUBLE_EQ(s.maximum, c.maximum) << c.name;
            EXPECT_DOUBLE_EQ(s.mean, c.mean) << c.name;
        }
    }
}

TEST(LiveTrend, ChartKeepsAnHourOfPointsGapsIncluded) {
    live_trend t = trend_of(30, {{0, 1.0}, {1, std::nullopt}, {3600, 2.0}});
    EXPECT_EQ(point_times(t), (std::vector<double>{0, 1, 3600})) << "an hour old is still kept";
    EXPECT_TRUE(t.points()[1].is_gap());
    EXPECT_FALSE(t.points()[0].is_gap());
    t.add(3600.5, 3.0);
    EXPECT_EQ(point_times(t), (std::vector<double>{1, 3600, 3600.5}));
    EXPECT_EQ(t.statistics().count, 2u) << "the statistics keep their own 30 s";
    EXPECT_DOUBLE_EQ(t.newest_time(), 3600.5);
}

TEST(LiveTrend, ChangingTheWindowAndResetting) {
    std::vector<reading> readings;
    for (int k = 0; k <= 10; ++k) {
        readings.push_back({10.0 * k, 1.0 * k}); // value k at 10 k seconds
    }
    live_trend t = trend_of(30, readings);
    EXPECT_EQ(t.statistics().count, 4u); // 70, 80, 90, 100
    EXPECT_DOUBLE_EQ(t.statistics().mean, 8.5);

    // A wider window takes the older points back from what the chart kept.
    t.set_window(60);
    EXPECT_DOUBLE_EQ(t.window(), 60);
    EXPECT_EQ(t.statistics().count, 7u); // 40 .. 100
    EXPECT_DOUBLE_EQ(t.statistics().minimum, 4);
    t.add(110, 11.0);
    EXPECT_EQ(t.statistics().count, 7u); // 50 .. 110
    EXPECT_DOUBLE_EQ(t.statistics().minimum, 5);

    // Reset: only what comes after counts, also when the window is widened later.
    t.reset_statistics();
    EXPECT_EQ(t.statistics().count, 0u);
    EXPECT_EQ(t.points().size(), 12u) << "the chart keeps its points";
    t.add(120, 100.0);
    t.add(130, std::nullopt);
    t.add(140, 200.0);
    t.set_window(3600);
    const Brellan::statistics_summary s = t.statistics();
    EXPECT_EQ(s.count, 2u);
    EXPECT_DOUBLE_EQ(s.mean, 150);
    ASSERT_TRUE(s.standard_deviation.has_value());
    EXPECT_NEAR(*s.standard_deviation, std::sqrt(5000.0), 1e-9);
    t.set_window(10); // only the reading of t = 140 is within 10 s
    EXPECT_EQ(t.statistics().count, 1u);
    EXPECT_DOUBLE_EQ(t.statistics().maximum, 200);

    t.clear();
    EXPECT_TRUE(t.points().empty());
    EXPECT_EQ(t.statistics().count, 0u);
    t.add(150, 7.0);
    EXPECT_EQ(t.statistics().count, 1u) << "a cleared trend counts from its next reading";
}

TEST(LiveTrend, WhichDisplayDecisionsArePoints) {
    using Brellan::live_display_kind;
    struct decision_case {
        live_display_kind kind;
        double value;
        std::optional<double> point;
    };
    const std::vector<decision_case> cases = {
        {live_display_kind::value, 2.401e-6, 2.401e-6},
        {live_display_kind::value, -3e-10, -3e-10}, // shown as a number, so a point
        {live_display_kind::value, 0, 0},
        {live_display_kind::value, INFINITY, std::nullopt},
        {live_display_kind::value, std::nan(""), std::nullopt},
        {live_display_kind::low, 0, std::nullopt},
        {live_display_kind::saturated, 0, std::nullopt},
        {live_display_kind::need_factor, 0, std::nullopt},
        {live_display_kind::unchanged, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Brellan::trend_value({c.kind, c.value}), c.point)
            << static_cast<int>(c.kind) << " " << c.value;
    }
    // The window box offers these, in this order.
    std::vector<std::pair<std::string, double>> windows;
    for (const auto& w : Brellan::trend_window_choices()) {
        windows.emplace_back(std::string(w.text), w.seconds);
    }
    EXPECT_EQ(windows, (std::vector<std::pair<std::string, double>>{
                           {"30 s", 30}, {"1 min", 60}, {"5 min", 300}, {"15 min", 900}, {"1 h", 3600}}));
}

TEST(LiveTrend, PointAgeReadsInSecondsBeforeTheNewest) {
    struct age_case {
        double newest, time;
        std::string text;
    };
    const std::vector<age_case> cases = {
        {100.0, 100.0, "0.0"},     {100.0, 87.7, "12.3"},       {100.0, 99.96, "0.0"},
        {3700.5, 100.5, "3600.0"}, {10.0, 10.0 + 1e-12, "0.0"}, // a hair newer: as old as the newest
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Brellan::trend_point_age_text(c.newest, c.time), c.text) << c.newest << " " << c.time;
    }
}

} // namespace
