// A series that grows by appends is drawn from a summary of its points: the picture must be the one
// QCustomPlot's own graph draws from the same points, whatever the points look like.
#include "app/chart_widget.h"
#include "tests/app/chart_pictures.h"

#include <QImage>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <qcustomplot.h>
#include <random>
#include <string>
#include <vector>

namespace {

using Brellan::test_support::screen_and_plain_pictures;

struct append_case {
    std::string what;
    int captures;
    int points_per_capture;
    // Time and value of point k of capture c.
    std::function<double(int c, int k)> time;
    std::function<double(int c, int k, std::mt19937& random)> value;
    int width;
};

// The chart's picture, then the picture with its series hidden and a plain QCustomPlot graph of the
// same points and pen shown in its place.
std::pair<QImage, QImage> chart_and_plain_pictures(Brellan::ChartWidget& chart, int width) {
    QCustomPlot* plot = chart.plot();
    QCPGraph* series = plot->graph(0);
    const QImage drawn = plot->toPixmap(width, 300).toImage();
    auto* plain = new QCPGraph(plot->xAxis, plot->yAxis);
    plain->removeFromLegend();
    plain->setPen(series->pen());
    plain->data()->set(*series->data());
    series->setVisible(false);
    const QImage reference = plot->toPixmap(width, 300).toImage();
    series->setVisible(true);
    plot->removeGraph(plain);
    return {drawn, reference};
}

TEST(ChartAppends, DrawsTheSameLineAsAPlainGraph) {
    const std::vector<append_case> cases = {
        {"pulses of 300 points, many per pixel", 200, 300,
         [](int c, int k) { return 0.5 * c + 0.0001 * (k + 1); },
         [](int, int k, std::mt19937&) { return (k >= 10 && k < 60) ? 1e-3 : 1e-5; }, 700},
        {"noise with NaN values", 60, 500, [](int c, int k) { return c + 0.002 * k; },
         [](int, int k, std::mt19937& random) {
             return k % 97 == 5 ? std::nan("") : std::uniform_real_distribution<double>(-1, 1)(random);
         },
         450},
        {"bursts apart by more than a pixel", 40, 300,
         [](int c, int k) { return 10.0 * c + (k < 290 ? 0.00001 * k : 0.5 * (k - 289)); },
         [](int c, int k, std::mt19937&) { return std::sin(0.01 * (c * 300 + k)); }, 1000},
        {"few points, fewer than two a pixel", 5, 40, [](int c, int k) { return c * 40 + k; },
         [](int, int k, std::mt19937&) { return k % 3; }, 800},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        std::mt19937 random(7);
        Brellan::ChartWidget chart;
        chart.resize(tc.width, 300);
        chart.show();
        chart.set_fast_drawing(true);
        chart.add_series("Series1");
        for (int c = 0; c < tc.captures; ++c) {
            std::vector<double> x, y;
            for (int k = 0; k < tc.points_per_capture; ++k) {
                x.push_back(tc.time(c, k));
                y.push_back(tc.value(c, k, random));
            }
            chart.append_points_and_replot("Series1", x, y);
        }
        ASSERT_EQ(chart.point_count("Series1"), tc.captures * tc.points_per_capture);
        const auto [drawn, reference] = chart_and_plain_pictures(chart, tc.width);
        EXPECT_EQ(drawn, reference);
        const auto [on_screen, plain_on_screen] = screen_and_plain_pictures(chart);
        EXPECT_EQ(on_screen, plain_on_screen);
    }
}

TEST(ChartAppends, PointsWithinTheAxesAreDrawnOntoTheKeptPicture) {
    Brellan::ChartWidget chart;
    chart.resize(700, 300);
    chart.show();
    chart.set_fast_drawing(true);
    chart.add_series("Series1");
    // Pulses of 300 points half a second apart, 5 ms of light at 1e-3 on 1e-5.
    const auto append_pulse = [&](int c) {
        std::vector<double> x, y;
        for (int k = 0; k < 300; ++k) {
            x.push_back(0.5 * c + 0.0001 * (k + 1));
            y.push_back(k >= 10 && k < 60 ? 1e-3 : 1e-5);
        }
        chart.append_points_and_replot("Series1", x, y);
    };
    int c = 0;
    for (; c < 100; ++c) {
        append_pulse(c);
    }
    // The time axis leaves room after the last point, so the next pulses fit.
    const QCPRange x_before = chart.plot()->xAxis->range(), y_before = chart.plot()->yAxis->range();
    const int full_drawings = chart.full_line_drawings("Series1");
    int fitting = 0;
    for (; 0.5 * c + 0.03 <= x_before.upper; ++c, ++fitting) {
        append_pulse(c);
    }
    EXPECT_GE(fitting, 5);
    EXPECT_EQ(chart.plot()->xAxis->range(), x_before);
    EXPECT_EQ(chart.plot()->yAxis->range(), y_before);
    EXPECT_EQ(chart.full_line_drawings("Series1"), full_drawings);
    auto [drawn, reference] = screen_and_plain_pictures(chart);
    EXPECT_EQ(drawn, reference);

    // A point beyond the axes widens them, and the line is drawn again from its first point.
    chart.append_points_and_replot("Series1", std::vector<double>{200.0}, std::vector<double>{2e-3});
    EXPECT_GE(chart.plot()->xAxis->range().upper, 200.0);
    EXPECT_GE(chart.plot()->yAxis->range().upper, 2e-3);
    EXPECT_GT(chart.full_line_drawings("Series1"), full_drawings);
    std::tie(drawn, reference) = screen_and_plain_pictures(chart);
    EXPECT_EQ(drawn, reference);
}

TEST(ChartAppends, PointsAddedOutOfOrderAreDrawnAsTheyNowStand) {
    Brellan::ChartWidget chart;
    chart.set_fast_drawing(true);
    chart.add_series("Series1");
    std::vector<double> x, y;
    for (int k = 0; k < 20000; ++k) {
        x.push_back(0.001 * k);
        y.push_back(k % 500 < 50 ? 5.0 : 1.0);
    }
    chart.append_points_and_replot("Series1", x, y);
    (void)chart.plot()->toPixmap(600, 300); // draws once, so the series has its summary
    // Points that land before the last one, by both ways of adding: the picture follows them.
    const std::vector<double> early_x{2.0005, 7.0005}, early_y{9.0, -3.0};
    chart.append_points_and_replot("Series1", early_x, early_y);
    auto [drawn, reference] = chart_and_plain_pictures(chart, 600);
    EXPECT_EQ(drawn, reference);
    const std::vector<double> later_x{12.0005}, later_y{12.0};
    chart.add_points("Series1", later_x, later_y);
    chart.append_points_and_replot("Series1", std::vector<double>{20.5}, std::vector<double>{4.0});
    std::tie(drawn, reference) = chart_and_plain_pictures(chart, 600);
    EXPECT_EQ(drawn, reference);
    EXPECT_EQ(chart.point_count("Series1"), 20004);
    EXPECT_EQ(chart.point_y("Series1", 2001), 9.0);
}

} // namespace
