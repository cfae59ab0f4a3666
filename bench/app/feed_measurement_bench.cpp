// A flash capture and a log download in the window with the station feed on against a local
// Mosquitto broker, with the broker down, and with a broker that takes the connection and never
// answers (the cases of bench/support/feed_cases.h: first argument 1, 2, 3), each against the feed off
// in the same window: off and on alternate in blocks (the feed is stopped and started as the menu's
// dialog does it, outside the timed part), so that the ratio compares like with like on a shared
// machine. Offscreen, preferences in a private folder, simulated serial meters, the live loop stopped
// (both run inside its pause anyway).
//
// - BM_CaptureWithFeed/<case>/<pauses>: what Capture Once of the checked meters and each cycle of
//   their repeated capture run (capture_checked_devices), 8 meters with a 1 ms integration time, every
//   results row published to the feed's capture topic while it is on.
//   <pauses> 1: with the program's pauses, as a user's capture runs (the 500 ms live-reading pause,
//   50 ms after the first character of every command); 8 blocks of 2 cycles.
//   <pauses> 0: those pauses set to 0 for the benchmark only, so that the figure is the program's own
//   time, where anything the feed costs the measuring thread shows most; 20 blocks of 100 cycles.
//   20 untimed cycles with the feed off come first.
// - BM_DownloadWithFeed/<case>: the download of Capture + Profile of the checked meters: 4 meters
//   that each captured 512 ms sampled every 125 us (4096 samples) through capture_checked_devices(true)
//   (untimed, its 4 rows published just before), then one download of all of them at once
//   (flash_profile::download_meters, which the window runs on its UI thread), timed, with the pauses
//   set to 0 as above; 8 blocks of 3.
//
// The iteration time is the median with the feed on. Counters: median, 10th and 90th percentile with
// the feed off and on (off_/on_), on_median over off_median (vs_off), and the median CPU time of the
// measuring thread per capture or download (off_cpu_ms, on_cpu_ms); the rows published while on, the
// rows the subscriber received on the capture topics (case 1, counted 0.5 s after the last), the
// messages the status shows waiting at the end (cases 2 and 3), the connections the hanging broker
// took (case 3); and whether every capture and download was good.
//
//   QT_QPA_PLATFORM=offscreen build/bench/app/feed_measurement_bench
#include "app/background_worker.h"
#include "app/table_model.h"
#include "bench/support/feed_cases.h"
#include "tests/app/panel_window.h"
#include "workflows/flash_profile_downloads.h"

#include <QCheckBox>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;
using bench_support::feed_case;
using bench_support::feed_case_setup;
using Brellan::testing::started_window;

constexpr const char* prefix = "bench/measure";

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

double seconds_since(steady::time_point start) {
    return std::chrono::duration<double>(steady::now() - start).count();
}

// The measuring (UI) thread's CPU time so far.
double thread_cpu_s() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The times of one measurement with the feed off and on, in the same window: wall time, and the CPU
// time of the thread that measures.
struct paired_times {
    std::vector<double> off, on, off_cpu, on_cpu;
};

// Runs `blocks` blocks of `per_block` measurements, the feed off and on in turn (on last, so that the
// feed's status at the end is that of a feed that ran). `measure` does one and gives its time.
template <class Measure>
std::optional<std::string> alternate(feed_case_setup& feed, Brellan::Form1& w, int blocks, int per_block,
                                     paired_times& times, Measure measure) {
    for (int block = 0; block < blocks; ++block) {
        const bool on = block % 2 == 1;
        if (const auto why = feed.switch_feed(w, on)) {
            return why;
        }
        for (int i = 0; i < per_block; ++i) {
            const double cpu = thread_cpu_s();
            (on ? times.on : times.off).push_back(measure());
            (on ? times.on_cpu : times.off_cpu).push_back(thread_cpu_s() - cpu);
        }
    }
    return std::nullopt;
}

// The figures every case reports.
void report(benchmark::State& state, feed_case which, const paired_times& t, const feed_case_setup& feed,
            const Brellan::Form1& w) {
    for (const auto& [name, times] : {std::pair{"off_", &t.off}, std::pair{"on_", &t.on}}) {
        state.counters[std::string(name) + "median_ms"] = 1000 * percentile(*times, 0.5);
        state.counters[std::string(name) + "p10_ms"] = 1000 * percentile(*times, 0.1);
        state.counters[std::string(name) + "p90_ms"] = 1000 * percentile(*times, 0.9);
    }
    state.counters["vs_off"] = percentile(t.on, 0.5) / percentile(t.off, 0.5);
    state.counters["off_cpu_ms"] = 1000 * percentile(t.off_cpu, 0.5);
    state.counters["on_cpu_ms"] = 1000 * percentile(t.on_cpu, 0.5);
    if (which == feed_case::broker_up) {
        QTest::qWait(500); // the last rows on their way
        state.counters["rows_arrived"] = static_cast<double>(feed.arrived("/capture"));
    } else {
        state.counters["waiting"] = bench_support::waiting_in_status(w);
    }
    if (which == feed_case::broker_hanging) {
        state.counters["connections"] = static_cast<double>(feed.hanging_connections());
    }
}

void check_all(Brellan::Form1& w, int meters) {
    for (int i = 0; i < meters; ++i) {
        w.DeviceTreeView->topLevelItem(i)->setCheckState(0, Qt::Checked);
    }
}

constexpr int capture_meters = 8;
constexpr int capture_warm_up = 20;

zsim::meter_config capturing_meter(int k) {
    zsim::meter_config c = Brellan::test_support::default_meter_config(k);
    c.factors = {{"Visible", "1.0e+03", 1.0e3}};
    c.factor_in_use = 1;
    c.light.steady_current = 1.0e-6;
    c.light.flash_peak_current = 5.0e-4 - 1.0e-6;
    c.light.flash_duration_ms = 0.5; // the whole flash inside the 1 ms capture
    return c;
}

void BM_CaptureWithFeed(benchmark::State& state) {
    const auto which = static_cast<feed_case>(state.range(0));
    const bool pauses = state.range(1) != 0;
    const int blocks = pauses ? 8 : 20;
    const int cycles_per_block = pauses ? 2 : 100;
    feed_case_setup feed(which, prefix);
    std::vector<zsim::meter_config> configs;
    for (int k = 0; k < capture_meters; ++k) {
        configs.push_back(capturing_meter(k));
    }
    started_window s(configs, {});
    if (!s.started()) {
        state.SkipWithError("window did not start");
        return;
    }
    Brellan::Form1& w = s.w();
    w.backgroundWorker1->stop();
    if (!pauses) {
        w.flash_capture_pause_ms = 0;
        s.link().delay_after_first_char_ms = 0;
    }
    w.FlashIntegrationTimeUD->setValue(1);
    check_all(w, capture_meters);
    if (!w.pr_checked_devices || w.pr_checked_devices->size() != capture_meters) {
        state.SkipWithError("the meters are not checked");
        return;
    }

    bool good = true;
    const auto capture = [&] {
        const auto start = steady::now();
        const int32_t result = w.capture_checked_devices(false);
        const double elapsed = seconds_since(start);
        good = good && result == 0 && w.FlashResultsDGV_model->cell(capture_meters - 1, 5) == "50";
        // The simulated meters keep every command they receive; that log is the harness's.
        s.forget_commands();
        return elapsed;
    };
    paired_times times;
    for (auto _ : state) {
        if (const auto why = feed.switch_feed(w, false)) {
            state.SkipWithError(why->c_str());
            return;
        }
        for (int i = 0; i < (pauses ? 2 : capture_warm_up); ++i) {
            capture();
        }
        if (const auto why = alternate(feed, w, blocks, cycles_per_block, times, capture)) {
            state.SkipWithError(why->c_str());
            return;
        }
        state.SetIterationTime(percentile(times.on, 0.5));
    }
    report(state, which, times, feed, w);
    state.counters["rows_published"] = static_cast<double>(times.on.size() * capture_meters);
    state.counters["all_good"] = good;
    state.counters["messages"] = static_cast<double>(s.dialogs().messages.size());
}

constexpr int download_meters = 4;
constexpr int download_blocks = 8;
constexpr int downloads_per_block = 3;
constexpr int samples = 4096;

zsim::meter_config profiling_meter(int k) {
    zsim::meter_config c = Brellan::test_support::default_meter_config(k);
    c.factors = {{"Visible", "1.0e+03", 1.0e3}};
    c.factor_in_use = 1;
    c.light.flash_peak_current = 5.0e-4;
    c.light.flash_duration_ms = 200;
    return c;
}

void BM_DownloadWithFeed(benchmark::State& state) {
    const auto which = static_cast<feed_case>(state.range(0));
    feed_case_setup feed(which, prefix);
    std::vector<zsim::meter_config> configs;
    for (int k = 0; k < download_meters; ++k) {
        configs.push_back(profiling_meter(k));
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
    w.FlashIntegrationTimeUD->setValue(512);
    check_all(w, download_meters);
    if (!w.pr_checked_devices || w.pr_checked_devices->size() != download_meters) {
        state.SkipWithError("the meters are not checked");
        return;
    }
    const std::vector<std::string> ids = *w.pr_checked_devices;

    bool good = true;
    const auto download = [&] {
        good = good && w.capture_checked_devices(true) == 0;
        const auto start = steady::now();
        const Brellan::flash_profile::checked_download d =
            Brellan::flash_profile::download_meters(s.link(), ids, nullptr);
        const double elapsed = seconds_since(start);
        good = good && d.result == 0 && std::all_of(d.meters.begin(), d.meters.end(), [](const auto& m) {
                   return m.count == samples;
               });
        s.forget_commands();
        return elapsed;
    };
    paired_times times;
    for (auto _ : state) {
        if (const auto why = alternate(feed, w, download_blocks, downloads_per_block, times, download)) {
            state.SkipWithError(why->c_str());
            return;
        }
        state.SetIterationTime(percentile(times.on, 0.5));
    }
    report(state, which, times, feed, w);
    state.counters["rows_published"] = static_cast<double>(times.on.size() * download_meters);
    state.counters["all_good"] = good;
    state.counters["messages"] = static_cast<double>(s.dialogs().messages.size());
}

constexpr feed_case feed_on_cases[] = {feed_case::broker_up, feed_case::broker_down,
                                       feed_case::broker_hanging};

void capture_cases(benchmark::internal::Benchmark* b) {
    for (const int pauses : {0, 1}) {
        for (const feed_case c : feed_on_cases) {
            b->Args({static_cast<int>(c), pauses});
        }
    }
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
}

void download_cases(benchmark::internal::Benchmark* b) {
    for (const feed_case c : feed_on_cases) {
        b->Arg(static_cast<int>(c));
    }
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
}
BENCHMARK(BM_CaptureWithFeed)->Apply(capture_cases);
BENCHMARK(BM_DownloadWithFeed)->Apply(download_cases);

} // namespace
