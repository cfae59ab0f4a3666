// The window under load against in-process simulated meters (offscreen, private documents folder):
//
// - BM_StartupWith40MetersOf4Silent: from showing the window to the first live reading with 32 serial
//   meters and 8 wireless meters, 4 of which never answer. Counters: registered (meters in the
//   tree; 36 expected), mandated_s (every wait start-up must make, counted from what the meters
//   received, as in bench/app: first-character pauses, probe silences, stale-datagram receives,
//   live-reading pauses, and for a silent wireless meter each probe attempt's 50 ms receive time-out
//   and the 100 ms pause of the last five attempts) and ratio (measured / mandated).
// - BM_RepeatedCaptureOf16MetersWithRecording: repeated capture of 16 checked serial meters through
//   the live loop, as the user runs it, with recording on and every pause the program makes, for
//   --load_minutes (default 10). Counters: cycles, recorded_lines against captures (each meter's
//   "captureflash" commands: one line per capture, none lost), rss_growth_kB and fd_growth from the
//   end of the first minute to the end, messages shown. The simulated meters keep a log of every
//   command in this process; it grows by about 30 bytes a command and is included in the figure.
#include "app/table_model.h"
#include "bench/support/bench_figures.h"
#include "tests/app/panel_window.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;
using bench_support::open_descriptors;
using bench_support::resident_kB;
using Brellan::testing::started_window;
using Brellan::testing::window_under_test;

double load_minutes = 10.0;

void BM_StartupWith40MetersOf4Silent(benchmark::State& state) {
    constexpr int serial = 32;
    constexpr int wireless = 8;
    constexpr int silent = 4;
    double mandated = 0;
    double measured = 0;
    int registered = 0;
    for (auto _ : state) {
        std::vector<zsim::meter_config> wireless_configs =
            window_under_test::default_configs(serial, wireless);
        for (int k = wireless - silent; k < wireless; ++k) {
            wireless_configs[static_cast<std::size_t>(k)].fault.no_reply = true;
        }
        window_under_test t(window_under_test::default_configs(0, serial), wireless_configs);
        steady::time_point shown{};
        QObject::connect(t.window->MainDataDisplayTB, &QLineEdit::textChanged, t.window.get(), [&shown] {
            if (shown == steady::time_point{}) {
                shown = steady::now();
            }
        });
        const auto start = steady::now();
        if (!t.start_and_wait_for_first_reading(300000)) {
            state.SkipWithError("no live reading");
            return;
        }
        const double elapsed = std::chrono::duration<double>(shown - start).count();
        state.SetIterationTime(elapsed);
        registered = t.window->pr_zorvik_id ? static_cast<int>(t.window->pr_zorvik_id->size()) : 0;
        if (registered != serial + wireless - silent) {
            state.SkipWithError("not every answering meter was registered");
            return;
        }
        mandated += bench_support::mandated_startup_wait_s(t.meters.sim(), serial + wireless - silent);
        measured += elapsed;
    }
    state.counters["registered"] = registered;
    state.counters["mandated_s"] = mandated / static_cast<double>(state.iterations());
    state.counters["ratio"] = measured / mandated;
}
BENCHMARK(BM_StartupWith40MetersOf4Silent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

int captures_received(zsim::simulator& sim, int meter) {
    int n = 0;
    for (const std::string& c : sim.received_commands(meter)) {
        n += c.rfind("captureflash", 0) == 0 ? 1 : 0;
    }
    return n;
}

void BM_RepeatedCaptureOf16MetersWithRecording(benchmark::State& state) {
    constexpr int meters = 16;
    std::vector<zsim::meter_config> configs;
    for (int k = 0; k < meters; ++k) {
        zsim::meter_config c = Brellan::test_support::default_meter_config(k);
        c.factors = {{"Visible", "1.0e+03", 1.0e3}};
        c.factor_in_use = 1;
        c.light.steady_current = 1.0e-6;
        c.light.flash_peak_current = 5.0e-4 - 1.0e-6;
        c.light.flash_duration_ms = 0.5;
        configs.push_back(c);
    }
    started_window s(configs, {});
    if (!s.started()) {
        state.SkipWithError("window did not start");
        return;
    }
    Brellan::Form1& w = s.w();
    w.FlashIntegrationTimeUD->setValue(1);
    for (int i = 0; i < meters; ++i) {
        w.DeviceTreeView->topLevelItem(i)->setCheckState(0, Qt::Checked);
    }
    w.FlashCaptureSaveToFileButton->click();
    if (!w.pr_recording) {
        state.SkipWithError("recording did not start");
        return;
    }
    const std::filesystem::path file = w.pr_capture_file.path();
    s.forget_commands();

    long rss_after_first_minute = 0;
    int fds_after_first_minute = 0;
    for (auto _ : state) {
        const auto start = steady::now();
        w.FlashCaptureAllRepeatedButton->click();
        const auto minute = start + std::chrono::minutes(1);
        const auto end = start + std::chrono::duration_cast<steady::duration>(
                                     std::chrono::duration<double, std::ratio<60>>(load_minutes));
        if (end > minute) {
            QTest::qWait(static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(minute - start).count()));
            rss_after_first_minute = resident_kB();
            fds_after_first_minute = open_descriptors();
        }
        while (steady::now() < end) {
            QTest::qWait(static_cast<int>(std::min<long>(
                1000,
                std::chrono::duration_cast<std::chrono::milliseconds>(end - steady::now()).count() + 1)));
        }
        w.FlashCaptureAllRepeatedButton->click(); // off: the capture under way finishes first
        state.SetIterationTime(std::chrono::duration<double>(steady::now() - start).count());
    }
    const long rss_end = resident_kB();
    const int fds_end = open_descriptors();
    QTest::qWait(1000); // any cycle still completing
    w.FlashCaptureSaveToFileButton->click();
    std::ifstream recorded(file, std::ios::binary);
    const auto lines =
        std::count(std::istreambuf_iterator<char>(recorded), std::istreambuf_iterator<char>(), '\n');
    int captures = 0;
    for (int i = 0; i < meters; ++i) {
        captures += captures_received(s.sim(), i);
    }
    state.counters["cycles"] = captures_received(s.sim(), 0);
    state.counters["captures"] = captures;
    state.counters["recorded_lines"] = static_cast<double>(lines - 1); // without the header
    state.counters["lines_lost"] = static_cast<double>(captures - (lines - 1));
    state.counters["rss_growth_kB"] =
        rss_after_first_minute ? static_cast<double>(rss_end - rss_after_first_minute) : 0;
    state.counters["fd_growth"] = rss_after_first_minute ? fds_end - fds_after_first_minute : 0;
    state.counters["messages"] = static_cast<double>(s.dialogs().messages.size());
}
BENCHMARK(BM_RepeatedCaptureOf16MetersWithRecording)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Our own flag, taken out before the benchmark library reads the rest.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        constexpr const char* flag = "--load_minutes=";
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) {
            load_minutes = std::stod(argv[i] + std::strlen(flag));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
