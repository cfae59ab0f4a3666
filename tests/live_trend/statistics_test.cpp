// The statistics kept value by value, against figures worked out by hand: one value, equal values, a
// small set, a window that lets its oldest values go (minimum and maximum included), a long slide
// over values far from zero with a tiny spread, and the texts of a summary.
#include "live_trend/statistics.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Brellan::running_statistics;
using Brellan::sliding_statistics;
using Brellan::statistics_summary;

struct expected {
    std::size_t count;
    double minimum;
    double maximum;
    double mean;
    double standard_deviation; // < 0: none
};

void expect_summary(const statistics_summary& s, const expected& e, const std::string& what) {
    EXPECT_EQ(s.count, e.count) << what;
    EXPECT_DOUBLE_EQ(s.minimum, e.minimum) << what;
    EXPECT_DOUBLE_EQ(s.maximum, e.maximum) << what;
    EXPECT_NEAR(s.mean, e.mean, std::fabs(e.mean) * 1e-12) << what;
    if (e.standard_deviation < 0) {
        EXPECT_FALSE(s.standard_deviation.has_value()) << what;
    } else {
        ASSERT_TRUE(s.standard_deviation.has_value()) << what;
        EXPECT_NEAR(*s.standard_deviation, e.standard_deviation, e.standard_deviation * 1e-6 + 1e-300)
            << what;
    }
}

struct growing_case {
    std::string name;
    std::vector<double> values;
    expected result;
};

TEST(Statistics, GrowingSetsAgainstHandFigures) {
    const std::vector<growing_case> cases = {
        {"one value", {5e-6}, {1, 5e-6, 5e-6, 5e-6, -1}},
        {"equal values", {2e-6, 2e-6, 2e-6, 2e-6}, {4, 2e-6, 2e-6, 2e-6, 0}},
        // deviations -1.5, -0.5, 0.5, 1.5: squares 5, over n - 1 = 3
        {"1 to 4", {4, 1, 3, 2}, {4, 1, 4, 2.5, std::sqrt(5.0 / 3.0)}},
        // squares of the deviations from 5 sum to 32
        {"eight values", {2, 4, 4, 4, 5, 5, 7, 9}, {8, 2, 9, 5, std::sqrt(32.0 / 7.0)}},
        {"negative readings", {-3e-9, -1e-9}, {2, -3e-9, -1e-9, -2e-9, std::sqrt(2.0) * 1e-9}},
    };
    for (const auto& c : cases) {
        running_statistics running;
        sliding_statistics sliding;
        for (double v : c.values) {
            running.add(v);
            sliding.push_back(v);
        }
        expect_summary(running.summary(), c.result, "running: " + c.name);
        expect_summary(sliding.summary(), c.result, "sliding: " + c.name);
    }
    running_statistics none;
    EXPECT_EQ(none.summary().count, 0u);
    none.add(std::nan(""));
    none.add(INFINITY);
    EXPECT_EQ(none.summary().count, 0u) << "values that are not numbers are not taken";
}

TEST(Statistics, WindowThatLetsItsOldestValuesGo) {
    struct step {
        double push; // NaN: take out the oldest instead
        expected after;
    };
    const double out = std::nan("");
    // The minimum leaves first, then the maximum, and the candidates behind them take over.
    const std::vector<step> steps = {
        {1, {1, 1, 1, 1, -1}},   {9, {2, 1, 9, 5, std::sqrt(32.0)}},
        {5, {3, 1, 9, 5, 4}},    {out, {2, 5, 9, 7, std::sqrt(8.0)}},
        {out, {1, 5, 5, 5, -1}}, {7, {2, 5, 7, 6, std::sqrt(2.0)}},
        {out, {1, 7, 7, 7, -1}}, {out, {0, 0, 0, 0, -1}},
        {3, {1, 3, 3, 3, -1}},
    };
    sliding_statistics s;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (std::isnan(steps[i].push)) {
            s.pop_front();
        } else {
            s.push_back(steps[i].push);
        }
        const statistics_summary got = s.summary();
        if (steps[i].after.count == 0) {
            EXPECT_EQ(got.count, 0u) << "step " << i;
            continue;
        }
        expect_summary(got, steps[i].after, "step " + std::to_string(i));
    }
    s.pop_front();
    s.pop_front();
    s.pop_front(); // taking from an empty window is harmless
    EXPECT_EQ(s.summary().count, 0u);
}

TEST(Statistics, LongSlideOverALargeValueWithATinySpreadStaysExact) {
    // 1 mA with a spread of a few picoamperes, a window of 1,000 sliding over 200,000 readings: sums of
    // squares would lose the spread entirely, and a backwards update left to itself drifts.
    constexpr std::size_t window = 1000;
    std::vector<double> all;
    sliding_statistics s;
    for (std::size_t i = 0; i < 200000; ++i) {
        const double v = 1e-3 + 1e-12 * static_cast<double>((i * 7919) % 13) + (i > 150000 ? 5e-4 : 0.0);
        all.push_back(v);
        s.push_back(v);
        if (s.count() > window) {
            s.pop_front();
        }
    }
    // The last window, worked out in two passes.
    double sum = 0;
    for (std::size_t i = all.size() - window; i < all.size(); ++i) {
        sum += all[i];
    }
    const double mean = sum / window;
    double m2 = 0;
    for (std::size_t i = all.size() - window; i < all.size(); ++i) {
        m2 += (all[i] - mean) * (all[i] - mean);
    }
    const double sd = std::sqrt(m2 / (window - 1));
    const statistics_summary got = s.summary();
    EXPECT_EQ(got.count, window);
    EXPECT_NEAR(got.mean, mean, mean * 1e-13);
    ASSERT_TRUE(got.standard_deviation.has_value());
    EXPECT_NEAR(*got.standard_deviation, sd, sd * 1e-3) << "the spread is about 3.7e-12";
}

TEST(Statistics, TextsInTheDisplayNotationWithSignAndGrouping) {
    Brellan::format_locale german;
    german.group_separator = ".";
    struct text_case {
        statistics_summary summary;
        int decimals;
        Brellan::format_locale locale;
        Brellan::statistics_texts texts;
    };
    const std::vector<text_case> cases = {
        {{0, 0, 0, 0, std::nullopt}, 3, {}, {"0", "", "", "", ""}},
        {{1, 2.4012e-6, 2.4012e-6, 2.4012e-6, std::nullopt},
         3,
         {},
         {"1", "2.401e-6", "2.401e-6", "2.401e-6", ""}},
        {{8000, -1.25e-9, 3.5e-9, -2.5e-10, 1.0e-9},
         2,
         {},
         {"8,000", "-1.25e-9", "3.50e-9", "-2.50e-10", "1.00e-9"}},
        {{12345, 1, 1, 1, 0.0}, 1, german, {"12.345", "1.0e0", "1.0e0", "1.0e0", "0.0e0"}},
    };
    for (const auto& c : cases) {
        const Brellan::statistics_texts t = Brellan::texts_of(c.summary, c.decimals, c.locale);
        EXPECT_EQ(t.count, c.texts.count);
        EXPECT_EQ(t.minimum, c.texts.minimum);
        EXPECT_EQ(t.maximum, c.texts.maximum);
        EXPECT_EQ(t.mean, c.texts.mean);
        EXPECT_EQ(t.standard_deviation, c.texts.standard_deviation);
    }
}

} // namespace
