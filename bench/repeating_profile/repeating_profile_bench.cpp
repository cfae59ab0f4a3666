// Repeating-profile benchmarks in the real window (offscreen), on the Repeating Profile page:
//
// - BM_CaptureUpdate/<points>: the window's update for one more capture of 300 points (series,
//   table, boxes, the window's events including the chart's repaint) when the run already holds
//   <points> points. Each iteration is one capture (Time: their mean; median_ms and max_ms counters).
//   An update that costs the same at the end of a long run as at its start shows the same figure for
//   300 and 300,000. The run is built again whenever the measured captures have grown it by a tenth.
// - BM_RunOfThousandCaptures: the start button with 1,000 captures of 300 points from a scripted
//   meter that answers at once. Counters: resident memory of the whole program at the end of the run
//   (rss_mb) and its peak (peak_rss_mb), and the mean time per capture, meter exchange included. Run
//   it on its own (--benchmark_filter=RunOfThousand) so that no earlier benchmark's memory counts.
#include "app/chart_widget.h"
#include "app/table_model.h"
#include "bench/support/bench_figures.h"
#include "repeating_profile/getpeak.h"
#include "tests/app/window_fixture.h"
#include "tests/meter_commands/scripted_meter.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;
using Brellan::testing::window_under_test;

constexpr int points_per_capture = 300;

// One pulse as the meter streams it: 300 points 100 us apart, 5 ms of light at 1e-3 on 1e-5.
void fill_pulse(std::vector<double>& time, std::vector<double>& light) {
    time.resize(points_per_capture);
    light.resize(points_per_capture);
    for (int i = 0; i < points_per_capture; ++i) {
        time[static_cast<std::size_t>(i)] = 0.0001 * (i + 1);
        light[static_cast<std::size_t>(i)] = (i >= 10 && i < 60) ? 1e-3 : 1e-5;
    }
}

void BM_CaptureUpdate(benchmark::State& state) {
    const int accumulated = static_cast<int>(state.range(0));
    window_under_test t(1, 0);
    if (!t.start_and_wait_for_first_reading()) {
        state.SkipWithError("no live reading");
        return;
    }
    Brellan::Form1& w = *t.window;
    w.pr_doBackgroundWorker = false; // the live loop reads nothing meanwhile
    w.MainTabControl->setCurrentWidget(w.RepeatingProfileTab);
    QCoreApplication::processEvents();

    const std::vector<std::string> ids{w.pr_selected_device};
    Brellan::getpeak display(*w.pr_zorvik, w.getpeak_chart_1, w.getpeak_dgv_model, w.getpeak_integral_tb,
                             w.getpeaks_num_peaks_tb, w.getpeaks_frequency_tb);
    Brellan::peak_run run;
    std::vector<double> time, light;
    int capture = 0;
    // One capture read half a second after the one before it.
    const auto next_capture = [&] {
        fill_pulse(time, light);
        const double tc = 0.5 * capture;
        run.count_pulse();
        Brellan::peak_capture_update u;
        u.capture = capture;
        u.first_row = run.filled_rows(0);
        const Brellan::pulse_points p = run.add_meter_points(0, time, light, tc);
        u.time = std::span<const double>(time).first(p.count);
        u.light = std::span<const double>(light).first(p.count);
        u.tc_secs = tc;
        display.show_capture(ids, run, u);
        // The repaints that the update asked for.
        QCoreApplication::processEvents();
        ++capture;
    };
    // A run that holds `accumulated` points, as a new run starts: empty chart, table rebuilt.
    const auto build_run = [&] {
        w.getpeak_chart_1->remove_all_series();
        w.getpeak_chart_1->set_fast_drawing(true);
        run = Brellan::peak_run();
        run.set_first_read_time(0);
        capture = 0;
        while (capture * points_per_capture < accumulated) {
            next_capture();
        }
    };
    build_run();

    std::vector<double> times_ms;
    for (auto _ : state) {
        // Every measured capture finds the run within a tenth of `accumulated` points.
        if (capture * points_per_capture > accumulated + accumulated / 10) {
            build_run();
        }
        const auto start = steady::now();
        next_capture();
        const double seconds = std::chrono::duration<double>(steady::now() - start).count();
        state.SetIterationTime(seconds);
        times_ms.push_back(seconds * 1e3);
    }
    std::sort(times_ms.begin(), times_ms.end());
    state.counters["median_ms"] = times_ms[times_ms.size() / 2];
    state.counters["max_ms"] = times_ms.back();
    state.counters["points_at_end"] = static_cast<double>(w.getpeak_chart_1->point_count("Series1"));
    w.pr_doBackgroundWorker = true;
}
BENCHMARK(BM_CaptureUpdate)
    ->Arg(300)
    ->Arg(300000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

void BM_RunOfThousandCaptures(benchmark::State& state) {
    for (auto _ : state) {
        // 300 points 1 us apart for every capture, at once: the line limit ends each capture.
        meter_commands_test::scripted_meter meter("SCRIPTED1", [](const std::string& command) {
            if (command.rfind("startpeak", 0) == 0) {
                std::vector<std::string> lines{"0"};
                for (int i = 0; i < points_per_capture; ++i) {
                    lines.push_back(std::to_string(1e-6 * (i + 1)) + "," + (i < 100 ? "1.0e-03" : "1.0e-05"));
                }
                return lines;
            }
            if (command == "gc") {
                return std::vector<std::string>{"1.0e-06"};
            }
            return std::vector<std::string>{"0"};
        });
        window_under_test t(0, 0);
        t.meters.write_inventory_file("serial port list.csv", "1," + meter.device_path().string() + "\n");
        if (!t.start_and_wait_for_first_reading()) {
            state.SkipWithError("no live reading");
            return;
        }
        Brellan::Form1& w = *t.window;
        w.MainTabControl->setCurrentWidget(w.RepeatingProfileTab);
        w.getpeak_capture_count_ud->setValue(1000);
        const auto start = steady::now();
        w.getpeak_selected_button->click();
        const double seconds = std::chrono::duration<double>(steady::now() - start).count();
        QCoreApplication::processEvents();
        state.SetIterationTime(seconds);
        state.counters["rss_mb"] = bench_support::status_kB("VmRSS") / 1024;
        state.counters["peak_rss_mb"] = bench_support::status_kB("VmHWM") / 1024;
        state.counters["ms_per_capture"] = seconds * 1e3 / 1000;
        state.counters["rows"] = w.getpeak_dgv_model->data_rows();
        state.counters["points"] = w.getpeak_chart_1->point_count("Series1");
    }
}
BENCHMARK(BM_RunOfThousandCaptures)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
