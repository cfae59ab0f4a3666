// Window benchmarks against in-process simulated meters, on the offscreen platform, in a private
// documents folder:
//
// - BM_StartupToFirstReading: from showing the window to the first live reading on screen with two
//   serial meters and one wireless meter. Counters: the mandated part (mandated_s: every wait the
//   program must make, counted from what the meters received, see bench_support::mandated_startup_wait_s) and
//   the ratio of the measured time to it. The simulated meters answer without pacing their bytes, so the
//   exchanges add only the time the bytes take through the pseudo-terminals and loopback; that time is not
//   excused: it counts against the program in the ratio.
// - BM_EventDelayDuringLiveLoop: while the live loop runs, another thread posts an event to the UI
//   thread at a random moment of the reading cycle; the time is the delay until the UI thread handles
//   it. Counters: median and maximum over the run.
#include "bench/support/bench_figures.h"
#include "tests/app/window_fixture.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;
using Brellan::testing::window_under_test;

void BM_StartupToFirstReading(benchmark::State& state) {
    double mandated = 0;
    double measured = 0;
    for (auto _ : state) {
        window_under_test t(2, 1);
        // The moment the display's text first changes, taken in the signal itself.
        steady::time_point shown{};
        QObject::connect(t.window->MainDataDisplayTB, &QLineEdit::textChanged, t.window.get(), [&shown] {
            if (shown == steady::time_point{}) {
                shown = steady::now();
            }
        });
        const auto start = steady::now();
        if (!t.start_and_wait_for_first_reading()) {
            state.SkipWithError("no live reading");
            return;
        }
        const double elapsed = std::chrono::duration<double>(shown - start).count();
        state.SetIterationTime(elapsed);
        mandated += bench_support::mandated_startup_wait_s(t.meters.sim(), t.meters.sim().meter_count());
        measured += elapsed;
    }
    state.counters["mandated_s"] = mandated / static_cast<double>(state.iterations());
    state.counters["ratio"] = measured / mandated;
}
BENCHMARK(BM_StartupToFirstReading)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

class stamped_event : public QEvent {
public:
    explicit stamped_event(steady::time_point posted) : QEvent(QEvent::User), posted_at(posted) {}
    steady::time_point posted_at;
};

class delay_recorder : public QObject {
public:
    QEventLoop* loop = nullptr;
    double delay_s = 0;

protected:
    void customEvent(QEvent* event) override {
        delay_s = std::chrono::duration<double>(steady::now() - static_cast<stamped_event*>(event)->posted_at)
                      .count();
        loop->quit();
    }
};

void BM_EventDelayDuringLiveLoop(benchmark::State& state) {
    window_under_test t(1, 0);
    if (!t.start_and_wait_for_first_reading()) {
        state.SkipWithError("no live reading");
        return;
    }
    delay_recorder recorder;
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> moment_ms(0, 400); // about two reading cycles
    std::vector<double> delays;
    for (auto _ : state) {
        QEventLoop loop;
        recorder.loop = &loop;
        recorder.delay_s = -1;
        const int wait_ms = moment_ms(random);
        std::thread poster([&recorder, wait_ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
            QCoreApplication::postEvent(&recorder, new stamped_event(steady::now()));
        });
        // The UI thread runs an event loop as the program does, live loop included.
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        poster.join();
        if (recorder.delay_s < 0) {
            state.SkipWithError("event not handled");
            return;
        }
        state.SetIterationTime(recorder.delay_s);
        delays.push_back(recorder.delay_s);
    }
    std::sort(delays.begin(), delays.end());
    state.counters["median_ms"] = 1000 * delays[delays.size() / 2];
    state.counters["max_ms"] = 1000 * delays.back();
    state.counters["live_readings_ok"] =
        t.window->MainDataDisplayTB->text() != Brellan::testing::initial_display_text;
}
BENCHMARK(BM_EventDelayDuringLiveLoop)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(100);

} // namespace
