// The window's live cycle with the station feed off and on: the time between successive live readings
// shown for the selected meter (one simulated serial meter), taken over 10 s of the running loop, on
// the offscreen platform with preferences in a private folder.
//
// - BM_LiveCycleWithFeed/0: the feed off.
// - BM_LiveCycleWithFeed/1: the feed on, publishing each reading at QoS 1 to a local Mosquitto broker
//   started here; a subscriber counts what arrives.
// - BM_LiveCycleWithFeed/2: the feed on, its broker URL a free loopback port nothing listens on: the
//   readings wait in the feed's queue while it retries.
// The iteration time is the median cycle. Counters: median, 10th and 90th percentile and maximum of
// the cycle; the readings shown in the 10 s; the readings the broker handed on (case 1: counted until
// 0.3 s after the 10 s, so a message in flight at either end adds one); and the median over the
// median with the feed off (cases 1 and 2).
#include "app/feed_preferences.h"
#include "tests/app/window_fixture.h"
#include "tests/support/mqtt_broker.h"

#include <QApplication>
#include <QLabel>
#include <QSettings>
#include <QTest>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;
using Brellan::testing::window_under_test;
using namespace Brellan::test_support;

constexpr int measured_ms = 10000;
constexpr const char* prefix = "bench/cycle";

enum class feed_case { off = 0, broker_up = 1, broker_down = 2 };

double off_median_s = 0; // from case 0, for the ratio of the others

double percentile(const std::vector<double>& sorted, double p) {
    return sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1))];
}

// The messages on a meter's reading topic that reached the subscriber so far.
std::size_t readings_arrived(const mqtt_subscriber& s) {
    const auto messages = s.messages();
    return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(), [](const auto& m) {
        return m.topic.size() > 8 && m.topic.compare(m.topic.size() - 8, 8, "/reading") == 0;
    }));
}

void BM_LiveCycleWithFeed(benchmark::State& state) {
    const auto which = static_cast<feed_case>(state.range(0));
    for (auto _ : state) {
        temp_folder preferences{"brellan-bench-prefs"};
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(preferences.path().string()));
        std::unique_ptr<mqtt_broker> broker;
        std::unique_ptr<mqtt_subscriber> subscriber;
        Brellan::feed_preferences p;
        p.prefix = QString::fromStdString(prefix);
        p.qos = 1;
        p.publish = which != feed_case::off;
        if (which == feed_case::broker_up) {
            broker = std::make_unique<mqtt_broker>();
            subscriber = std::make_unique<mqtt_subscriber>(broker->port(), std::string(prefix) + "/#");
            p.url = QString::fromStdString(broker->url());
        } else if (which == feed_case::broker_down) {
            p.url = QStringLiteral("mqtt://127.0.0.1:%1").arg(free_loopback_port());
        }
        Brellan::save_feed_preferences(p);

        window_under_test t(1, 0);
        if (!t.start_and_wait_for_first_reading()) {
            state.SkipWithError("no live reading");
            return;
        }
        Brellan::Form1& w = *t.window;
        if (w.feed_on() != (which != feed_case::off)) {
            state.SkipWithError("the feed is not in the state asked for");
            return;
        }
        if (which == feed_case::broker_up &&
            !QTest::qWaitFor([&] { return w.MqttStatusLabel->text() == QStringLiteral("MQTT: connected"); },
                             5000)) {
            state.SkipWithError("the feed did not connect");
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
        const auto received_before = subscriber ? readings_arrived(*subscriber) : 0;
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
        if (subscriber) {
            QTest::qWait(300); // the last reading's message on its way
            state.counters["arrived"] = static_cast<double>(readings_arrived(*subscriber) - received_before);
        }
    }
}
BENCHMARK(BM_LiveCycleWithFeed)
    ->Arg(static_cast<int>(feed_case::off))
    ->Arg(static_cast<int>(feed_case::broker_up))
    ->Arg(static_cast<int>(feed_case::broker_down))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
