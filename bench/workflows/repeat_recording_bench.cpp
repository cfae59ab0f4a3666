// Repeated capture of 8 checked serial meters with recording on, in the real window against
// in-process simulated meters (offscreen, private documents folder), for 1,000 cycles.
//
// One iteration is what the live loop's repeat step does for checked meters: hide the error label,
// capture_checked_devices (settings read, captureflash_all, one getflash per meter, the grid rows,
// auto-range, which asks each meter's generation at 50 % of range, and the 8 recording lines).
// To run 1,000 cycles in minutes, the benchmark shortens what is not the program's own work: the
// capture's 500 ms live-reading pause and the link's 50 ms first-character pause are set to 0, the
// integration time to 1 ms, and the live reading is stopped (its cycle is not part of the capture).
//
// Counters:
// - cycle_ms: median wall time of one cycle;
// - exchanges_ms: median wall time of the same meter exchanges done bare on the link right after each
//   cycle (captureflash_all, then getflash and getgeneration per meter);
// - own_ms: cycle_ms - exchanges_ms, the cycle's own time beyond the meters' exchanges;
// - ui_cpu_ms: median CPU time of the UI thread per cycle, an upper bound of the own time that does
//   not depend on the pseudo-terminals' latency (it includes the link's own formatting, parsing and
//   system calls, and no waiting);
// - rss_growth_kB, fd_growth: resident memory and open descriptors after the last cycle minus after
//   the first 50 (the recording file grows on disk, not in memory);
// - rows_good, recorded_lines, messages: every cycle gave 8 good rows (1 when so), the file holds the
//   header and 8 lines per cycle, and nothing was reported.
#include "app/background_worker.h"
#include "app/table_model.h"
#include "bench/support/bench_figures.h"
#include "tests/app/panel_window.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;
using bench_support::open_descriptors;
using bench_support::resident_kB;
using Brellan::testing::started_window;

constexpr int meters = 8;
constexpr int warm_up_cycles = 50;

zsim::meter_config capturing_meter(int k) {
    zsim::meter_config c = Brellan::test_support::default_meter_config(k);
    c.factors = {{"Visible", "1.0e+03", 1.0e3}};
    c.factor_in_use = 1;
    c.light.steady_current = 1.0e-6;
    c.light.flash_peak_current = 5.0e-4 - 1.0e-6;
    c.light.flash_duration_ms = 0.5; // the whole flash inside the 1 ms capture
    return c;
}

double thread_cpu_s() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double seconds_since(steady::time_point start) {
    return std::chrono::duration<double>(steady::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_RepeatedCaptureOfEightMetersWithRecording(benchmark::State& state) {
    std::vector<zsim::meter_config> configs;
    for (int k = 0; k < meters; ++k) {
        configs.push_back(capturing_meter(k));
    }
    started_window s(configs, {});
    if (!s.started()) {
        state.SkipWithError("window did not start");
        return;
    }
    Brellan::Form1& w = s.w();
    w.backgroundWorker1->stop();
    w.flash_capture_pause_ms = 0;
    s.link().delay_after_first_char_ms = 0;
    w.FlashIntegrationTimeUD->setValue(1);
    for (int i = 0; i < meters; ++i) {
        w.DeviceTreeView->topLevelItem(i)->setCheckState(0, Qt::Checked);
    }
    w.FlashCaptureSaveToFileButton->click();
    if (!w.pr_recording || !w.pr_checked_devices || w.pr_checked_devices->size() != meters) {
        state.SkipWithError("recording or checked meters not set up");
        return;
    }
    const std::vector<std::string> ids = *w.pr_checked_devices;

    std::vector<double> cycles;
    std::vector<double> exchanges;
    std::vector<double> cpu;
    long rss_after_warm_up = 0;
    int fds_after_warm_up = 0;
    int cycle = 0;
    bool rows_good = true;
    for (auto _ : state) {
        const double cpu_start = thread_cpu_s();
        const auto start = steady::now();
        w.FlashCaptureErrorLabel->hide();
        const int32_t result = w.capture_checked_devices(false);
        const double cycle_s = seconds_since(start);
        cpu.push_back(thread_cpu_s() - cpu_start);
        state.SetIterationTime(cycle_s);
        cycles.push_back(cycle_s);
        rows_good = rows_good && result == 0 && w.FlashResultsDGV_model->cell(meters - 1, 5) == "50";

        // The same exchanges, bare.
        const auto bare = steady::now();
        s.link().captureflash_all(ids, 3, 0, 0.0, 2, 0, 0, 1, 0, 0);
        for (const std::string& id : ids) {
            double peak = 0, average = 0, integral = 0, over = 0, percent = 0;
            s.link().getflash(id, peak, average, integral, over, percent);
            s.link().getgeneration(id);
        }
        exchanges.push_back(seconds_since(bare));
        // The simulated meters keep every command they receive; that log is the harness's, not ours.
        s.forget_commands();

        if (++cycle == warm_up_cycles) {
            rss_after_warm_up = resident_kB();
            fds_after_warm_up = open_descriptors();
        }
    }
    const long rss_end = resident_kB();
    const int fds_end = open_descriptors();
    w.FlashCaptureSaveToFileButton->click();
    // Header and 8 lines per cycle, the warm-up included: every line reached the file.
    std::ifstream recorded(w.pr_capture_file.path(), std::ios::binary);
    const auto lines =
        std::count(std::istreambuf_iterator<char>(recorded), std::istreambuf_iterator<char>(), '\n');

    state.counters["cycle_ms"] = 1000 * median(cycles);
    state.counters["exchanges_ms"] = 1000 * median(exchanges);
    state.counters["own_ms"] = 1000 * (median(cycles) - median(exchanges));
    state.counters["ui_cpu_ms"] = 1000 * median(cpu);
    state.counters["rss_growth_kB"] = static_cast<double>(rss_end - rss_after_warm_up);
    state.counters["fd_growth"] = fds_end - fds_after_warm_up;
    state.counters["rows_good"] = rows_good;
    state.counters["recorded_lines"] = static_cast<double>(lines);
    state.counters["messages"] = static_cast<double>(s.dialogs().messages.size());
}
BENCHMARK(BM_RepeatedCaptureOfEightMetersWithRecording)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1000);

} // namespace
