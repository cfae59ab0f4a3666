// Flash profile benchmarks on the offscreen platform:
//
// - BM_CapturePlusProfile: the Capture + Profile button of the checked meters in the real window,
//   four simulated serial meters capturing 512 ms sampled every 125 us (4096 samples each), from the
//   click until chart and table are painted on the Flash Profile page. Counters (medians):
//     total_ms      click to painted
//     mandated_ms   the waits the program must make, counted from what the meters received: the two
//                   live-reading pauses (capture and download), 50 ms after the first character of
//                   every command sent whole, the download's 50 ms start pause and its 100 ms pause
//                   after the erase commands, and the meters' 512 ms of sampling
//     beyond_ms     total_ms - mandated_ms: the program's own time plus the time the simulated
//                   meters take to send their 4 x 4096 lines (not taken out: an upper bound of the
//                   program's own time)
//     show_ms       of that, building the profile and filling table and chart, painted
// - BM_ShowProfile/<meters>: a profile of <meters> meters with 4096 samples each into a grid and a
//   chart of the window's own kinds (TableModel in a QTableView, ChartWidget), painted. Counters:
//     table_ms, chart_ms   the grid and the chart (median)
//     table_mb             resident memory the filled grid holds beyond the empty one (first run)
//     chart_mb             the same for the chart
//
//   QT_QPA_PLATFORM=offscreen build/bench/workflows/flash_profile_bench
#include "app/chart_widget.h"
#include "app/table_model.h"
#include "tests/app/window_fixture.h"
#include "workflows/flash_profile_decisions.h"
#include "workflows/form1_flash_profile.h"

#include <QApplication>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTreeWidget>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <fstream>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;
using Brellan::testing::window_under_test;

constexpr double live_reading_pause_s = 0.500;
constexpr double first_char_pause_s = 0.050;
constexpr double download_start_pause_s = 0.050;
constexpr double erase_pause_s = 0.100;
constexpr int integration_ms = 512; // 4096 samples, 125 us apart
constexpr int samples = 4096;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double rss_mb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

double ms_since(steady::time_point t) {
    return std::chrono::duration<double, std::milli>(steady::now() - t).count();
}

// The waits of one Capture + Profile, from what the meters received. Every command is sent whole
// (50 ms after its first character) except the download's "getlogdata", whose first characters go
// out together before one 50 ms pause, and its sample lines, which are only read.
double mandated_s(zsim::simulator& sim) {
    double total =
        2 * live_reading_pause_s + download_start_pause_s + erase_pause_s + integration_ms / 1000.0;
    for (int m = 0; m < sim.meter_count(); ++m) {
        for (const std::string& c : sim.received_commands(m)) {
            if (c != "gc" && c != "getirradiance" && c != "getlogdata") {
                total += first_char_pause_s;
            }
        }
    }
    return total;
}

zsim::meter_config meter(int k) {
    zsim::meter_config c = Brellan::test_support::default_meter_config(k);
    c.factors = {{"Visible", "1.0e+03", 1.0e3}};
    c.factor_in_use = 1;
    c.light.flash_peak_current = 5.0e-4;
    c.light.flash_duration_ms = 200;
    return c;
}

void BM_CapturePlusProfile(benchmark::State& state) {
    window_under_test t({meter(0), meter(1), meter(2), meter(3)}, {});
    if (!t.start_and_wait_for_first_reading()) {
        state.SkipWithError("no live reading");
        return;
    }
    Brellan::Form1& w = *t.window;
    for (int i = 0; i < w.DeviceTreeView->topLevelItemCount(); ++i) {
        w.DeviceTreeView->topLevelItem(i)->setCheckState(0, Qt::Checked);
    }
    w.FlashIntegrationTimeUD->setValue(integration_ms);
    w.MainTabControl->setCurrentWidget(w.FlashProfileTab);
    QCoreApplication::processEvents();

    std::vector<double> total, mandated, show;
    for (auto _ : state) {
        for (int m = 0; m < 4; ++m) {
            t.meters.sim().clear_received_commands(m);
        }
        const auto start = steady::now();
        w.CapturePlusProfileCheckedButton->click();
        QCoreApplication::processEvents();
        const double elapsed = ms_since(start);
        if (w.FlashProfileDGV_model->data_rows() != samples || w.FlashProfileChart->series_count() != 4) {
            state.SkipWithError("no profile of 4 x 4096 samples");
            return;
        }
        total.push_back(elapsed);
        mandated.push_back(1000 * mandated_s(t.meters.sim()));
        state.SetIterationTime(elapsed / 1000);

        // The profile's own part again on its own: the same values into the same grid and chart.
        std::vector<Brellan::flash_profile::meter_download> d;
        for (int m = 0; m < 4; ++m) {
            std::vector<double> levels(samples);
            for (int j = 0; j < samples; ++j) {
                levels[static_cast<std::size_t>(j)] =
                    w.FlashProfileChart->point_y(Brellan::flash_profile::series_name(m + 1), j);
            }
            d.push_back({w.pr_zorvik_id->at(static_cast<std::size_t>(m)), samples, 125, std::move(levels)});
        }
        const auto show_start = steady::now();
        w.FlashProfileChart->remove_all_series();
        const Brellan::flash_profile::profile p(std::move(d));
        Brellan::show_profile_table(*w.FlashProfileDGV_model, p);
        Brellan::show_profile_chart(*w.FlashProfileChart, p, Brellan::invariant_format_locale());
        QCoreApplication::processEvents();
        show.push_back(ms_since(show_start));
    }
    state.counters["total_ms"] = median(total);
    state.counters["mandated_ms"] = median(mandated);
    std::vector<double> beyond(total.size());
    for (std::size_t i = 0; i < total.size(); ++i) {
        beyond[i] = total[i] - mandated[i];
    }
    state.counters["beyond_ms"] = median(beyond);
    state.counters["show_ms"] = median(show);
}
BENCHMARK(BM_CapturePlusProfile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

std::vector<Brellan::flash_profile::meter_download> downloads(int meters) {
    std::vector<Brellan::flash_profile::meter_download> d;
    for (int m = 0; m < meters; ++m) {
        std::vector<double> levels(samples);
        for (int j = 0; j < samples; ++j) {
            levels[static_cast<std::size_t>(j)] = 0.5 * std::exp(-j / 800.0) * (1.0 + 0.001 * m) + 1e-7 * j;
        }
        d.push_back({"ZV" + std::to_string(100000 + m), samples, 20, std::move(levels)});
    }
    return d;
}

void BM_ShowProfile(benchmark::State& state) {
    const int meters = static_cast<int>(state.range(0));
    QTableView view;
    Brellan::TableModel grid;
    grid.set_columns({{QStringLiteral("FlashProfileDGVTimeCol"), QStringLiteral("Time (secs)"), true}});
    view.setModel(&grid);
    view.resize(700, 300);
    Brellan::ChartWidget chart;
    chart.resize(700, 350);
    view.show();
    chart.show();
    QCoreApplication::processEvents();

    std::vector<double> table_ms, chart_ms;
    double table_mb = 0, chart_mb = 0;
    bool first = true;
    for (auto _ : state) {
        // The profile as the download leaves it; its values are not part of the grid's figure.
        const Brellan::flash_profile::profile p(downloads(meters));
        chart.remove_all_series();
        grid.set_columns({{QStringLiteral("FlashProfileDGVTimeCol"), QStringLiteral("Time (secs)"), true}});
        chart.replot();
        QCoreApplication::processEvents();
        malloc_trim(0);
        const double before = rss_mb();

        auto start = steady::now();
        Brellan::show_profile_table(grid, p);
        QCoreApplication::processEvents();
        table_ms.push_back(ms_since(start));
        const double after_table = rss_mb();

        start = steady::now();
        Brellan::show_profile_chart(chart, p, Brellan::invariant_format_locale());
        QCoreApplication::processEvents();
        chart_ms.push_back(ms_since(start));
        if (first) {
            table_mb = after_table - before;
            chart_mb = rss_mb() - after_table;
            first = false;
        }
        state.SetIterationTime((table_ms.back() + chart_ms.back()) / 1000);
        if (grid.data_rows() != samples || grid.columns() != meters + 1 || chart.series_count() != meters) {
            state.SkipWithError("profile not shown");
            return;
        }
    }
    state.counters["table_ms"] = median(table_ms);
    state.counters["chart_ms"] = median(chart_ms);
    state.counters["table_mb"] = table_mb;
    state.counters["chart_mb"] = chart_mb;
}
BENCHMARK(BM_ShowProfile)->Arg(255)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
