// The window's live cycle with the station feed off and on: the time between successive live readings
// shown for the selected meter (one simulated serial meter), taken over 10 s of the running loop, on
// the offscreen platform with preferences in a private folder.
//
// - BM_LiveCycleWithFeed/0: the feed off.
// - BM_LiveCycleWithFeed/1: the feed on, publishing each reading at QoS 1 to a local Mosquitto broker
//   started here; a subscriber counts what arrives.
// - BM_LiveCycleWithFeed/2: the feed on, its broker URL a free loopback port nothing listens on: the
//   readings wait in the feed's queue while it retries.
// - BM_LiveCycleWithFeed/3: the feed on, its broker a listener that takes the connection and never
//   answers: each attempt hangs until the feed gives it up (5 s), and the readings wait meanwhile.
// The iteration time is the median cycle. Counters: median, 10th and 90th percentile and maximum of
// the cycle; the readings shown in the 10 s; the readings the broker handed on (case 1: counted until
// 0.3 s after the 10 s, so a message in flight at either end adds one); the messages the status shows
// waiting at the end (cases 2 and 3); the connections the hanging broker took (case 3); and the median
// over the median with the feed off (cases 1 to 3).
//
//   QT_QPA_PLATFORM=offscreen build/bench/app/feed_live_cycle_bench
#include "bench/support/feed_cases.h"
#include "tests/app/window_fixture.h"

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <string>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;
using bench_support::feed_case;
using bench_support::feed_case_setup;
using Brellan::testing::window_under_test;

constexpr int measured_ms = 10000;
constexpr const char* prefix = "bench/cycle";

double off_median_s = 0; // from case 0, for the ratio of the others

double percentile(const std::vector<double>& sorted, double p) {
    return sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1))];
}

void BM_LiveCycleWithFeed(benchmark::State& state) {
    const auto which = static_cast<feed_case>(state.range(0));
    for (auto _ : state) {
        const feed_case_setup feed(which, prefix);
        window_under_test t(1, 0);
        if (!t.start_and_wait_for_first_reading()) {
            state.SkipWithError("no live reading");
            return;
        }
        Brellan::Form1& w = *t.window;
        if (const auto why = feed.wait_until_in_state(w)) {
            state.SkipWithError(why->c_str());
            return;
        }
        // The Live Trend page takes the clock once for each reading shown: the moment of each.
        std::vector<steady::time_point> shown;
        shown.reserve(256);
        w.live_trend_clock = [&shown] {
            const auto now = steady::now();
            shown.push_back(now);
            return now;
        };
        const auto received_before = feed.arrived("/reading");
        QTest::qWait(measured_ms); // the window's own event loop runs the live loop meanwhile
        w.live_trend_clock = steady::now;
        if (shown.size() < 3) {
            state.SkipWithError("too few live readings");
            return;
        }
        std::vector<double> cycles;
        for (std::size_t i = 1; i < shown.size(); ++i) {
            cycles.push_back(std::chrono::duration<double>(shown[i] - shown[i - 1]).count());
        }
        std::sort(cycles.begin(), cycles.end());
        const double median = percentile(cycles, 0.5);
        state.SetIterationTime(median);
        state.counters["median_ms"] = 1000 * median;
        state.counters["p10_ms"] = 1000 * percentile(cycles, 0.1);
        state.counters["p90_ms"] = 1000 * percentile(cycles, 0.9);
        state.counters["max_ms"] = 1000 * cycles.back();
        state.counters["readings"] = static_cast<double>(shown.size());
        if (which == feed_case::off) {
            off_median_s = median;
        } else if (off_median_s > 0) {
            state.counters["vs_off"] = median / off_median_s;
        }
        if (which == feed_case::broker_up) {
            QTest::qWait(300); // the last reading's message on its way
            state.counters["arrived"] = static_cast<double>(feed.arrived("/reading") - received_before);
        } else if (which != feed_case::off) {
            state.counters["waiting"] = bench_support::waiting_in_status(w);
        }
        if (which == feed_case::broker_hanging) {
            state.counters["connections"] = static_cast<double>(feed.hanging_connections());
        }
    }
}
BENCHMARK(BM_LiveCycleWithFeed)
    ->Arg(static_cast<int>(feed_case::off))
    ->Arg(static_cast<int>(feed_case::broker_up))
    ->Arg(static_cast<int>(feed_case::broker_down))
    ->Arg(static_cast<int>(feed_case::broker_hanging))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
