// One live reading at the end of an hour's trend: one reading per live cycle (0.45 s, the loop's
// 200 ms wait and two readings) for an hour gives 8,000 points in the 1 h window.
//
// - BM_TrendAddAndStatistics: the trend alone: add the reading, drop the one that left the hour,
//   take the statistics and their texts.
// - BM_PageAddReading/0: what the live loop's completion step runs for the page, in a started window
//   with the page in front: the trend, the chart's data and axes, the statistics boxes; the chart's
//   paint is queued for the event loop.
// - BM_PageAddReading/1: the same and the chart painted at once (QCustomPlot's replot), so the figure
//   holds everything a reading costs the UI thread.
// - BM_PageAddReading/2: as /1 with the trend's line hidden: what the paint of the chart's frame
//   (axes, tick labels, legend) costs whatever the points.
// Counters: points in the chart and values in the statistics, to show the window was full.
#include "app/chart_widget.h"
#include "live_trend/live_trend.h"
#include "tests/app/window_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QTabWidget>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <qcustomplot.h>
#include <random>

namespace {

constexpr double cycle_s = 0.45;
constexpr int points_in_hour = 8000; // 3600 s / 0.45 s

void BM_TrendAddAndStatistics(benchmark::State& state) {
    Brellan::live_trend trend(3600);
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(2.5e-6, 2.5e-8);
    double t = 0;
    for (int i = 0; i < points_in_hour; ++i) {
        trend.add(t += cycle_s, noise(rng));
    }
    for (auto _ : state) {
        trend.add(t += cycle_s, noise(rng));
        const auto texts = Brellan::texts_of(trend.statistics(), 3, Brellan::invariant_format_locale());
        benchmark::DoNotOptimize(texts);
    }
    state.counters["points"] = static_cast<double>(trend.points().size());
    state.counters["statistics"] = static_cast<double>(trend.statistics().count);
}

void BM_PageAddReading(benchmark::State& state) {
    const bool paint = state.range(0) != 0;
    const bool frame_only = state.range(0) == 2;
    Brellan::testing::window_under_test t(1, 0);
    if (!t.start_and_wait_for_first_reading()) {
        state.SkipWithError("no live reading");
        return;
    }
    Brellan::Form1& w = *t.window;
    w.MainTabControl->setCurrentWidget(w.LiveTrendTab);
    w.LiveTrendWindowCB->setCurrentIndex(4); // 1 h
    // The trend's clock moves one cycle per reading.
    auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    w.live_trend_clock = [now] {
        *now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(cycle_s));
        return *now;
    };
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(2.5e-6, 2.5e-8);
    const auto reading = [&] {
        return Brellan::live_display_choice{Brellan::live_display_kind::value, noise(rng)};
    };
    for (int i = 0; i < points_in_hour + 10; ++i) {
        w.live_trend_add_reading(reading());
    }
    QCustomPlot* plot = w.LiveTrendChart->plot();
    plot->graph(0)->setVisible(!frame_only);
    plot->replot(QCustomPlot::rpImmediateRefresh);
    for (auto _ : state) {
        w.live_trend_add_reading(reading());
        if (paint) {
            plot->replot(QCustomPlot::rpImmediateRefresh);
        }
    }
    state.counters["points"] = plot->graph(0)->dataCount();
    state.counters["statistics"] = static_cast<double>(w.pr_live_trend.statistics().count);
}

} // namespace

BENCHMARK(BM_TrendAddAndStatistics)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageAddReading)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The window needs a QApplication; benchmark's own main has none.
