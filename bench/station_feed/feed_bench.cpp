// 100,000 live-reading payloads published at QoS 1 to a local broker started here: the cost of
// publish() on the measuring thread, and the throughput until the broker has acknowledged the last;
// beside it, `mosquitto_pub -l` sending the same payloads to the same broker, when it is installed.
#include "station_feed/feed_publisher.h"
#include "station_feed/payloads.h"
#include "tests/support/mqtt_broker.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <fstream>

namespace {

using namespace Brellan;
using namespace std::chrono_literals;
constexpr int readings = 100000;

std::vector<std::string> reading_payloads() {
    std::vector<std::string> out;
    out.reserve(readings);
    const auto t0 = std::chrono::system_clock::now();
    for (int i = 0; i < readings; ++i) {
        out.push_back(feed::reading_payload({t0 + std::chrono::milliseconds(i), "Bench 4", "AUX20000", false,
                                             "1.234e-6", 1.234e-6 + i * 1e-12}));
    }
    return out;
}

test_support::mqtt_broker& broker() {
    static test_support::mqtt_broker b;
    return b;
}

void BM_FeedPublish(benchmark::State& state) {
    const auto payloads = reading_payloads();
    for (auto _ : state) {
        feed::feed_settings s;
        s.broker = std::get<feed::broker_address>(feed::parse_broker_url(broker().url()));
        s.prefix = "bench";
        s.qos = 1;
        feed::feed_publisher publisher(s);
        publisher.wait_for_first_attempt(5s);
        const auto started = std::chrono::steady_clock::now();
        for (const auto& p : payloads) {
            publisher.publish_meter("AUX20000", feed::meter_topic_kind::reading, p);
        }
        const auto queued = std::chrono::steady_clock::now();
        publisher.wait_until_sent(120s);
        const auto sent = std::chrono::steady_clock::now();
        const double calling_us = std::chrono::duration<double, std::micro>(queued - started).count();
        const double total_s = std::chrono::duration<double>(sent - started).count();
        state.SetIterationTime(total_s);
        state.counters["us_per_message_on_caller"] = calling_us / readings;
        state.counters["messages_per_s"] = readings / total_s;
        state.counters["not_sent"] = static_cast<double>(publisher.status().waiting);
    }
}
BENCHMARK(BM_FeedPublish)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MosquittoPub(benchmark::State& state) {
    if (std::system("command -v mosquitto_pub >/dev/null 2>&1") != 0) {
        state.SkipWithError("mosquitto_pub is not installed (Debian package mosquitto-clients)");
        return;
    }
    const test_support::temp_folder folder("brellan-bench");
    const auto file = folder.path() / "payloads";
    {
        std::ofstream out(file);
        for (const auto& p : reading_payloads()) {
            out << p << '\n';
        }
    }
    const std::string command = "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(broker().port()) +
                                " -q 1 -t bench/AUX20000/reading -l < '" + file.string() + "'";
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("mosquitto_pub failed");
            return;
        }
        const double total_s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.SetIterationTime(total_s);
        state.counters["messages_per_s"] = readings / total_s;
    }
}
BENCHMARK(BM_MosquittoPub)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// What the measuring thread spends on a message before publish(): making its payload, for each kind
// of message (a live reading, a flash-capture results row, a repeating-profile run's figures), with
// the values changing from message to message as they do in a run.
void BM_MakePayload(benchmark::State& state) {
    const auto t0 = std::chrono::system_clock::now();
    std::size_t i = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const double x = 1.234e-6 + static_cast<double>(i % 1000) * 1e-12;
        std::string payload;
        switch (state.range(0)) {
        case 0:
            payload = feed::reading_payload(
                {t0 + std::chrono::milliseconds(i), "Bench 4", "AUX20000", false, "1.234e-6", x});
            break;
        case 1:
            payload =
                feed::capture_payload({t0 + std::chrono::milliseconds(i), "Bench 4", "AUX20000", "1.234e-6",
                                       "5.000e-4", "2.468e-9", "1.20e-3", "50.0", "(3) 1 mA", "1.0e+03",
                                       feed::flash_figures{x, 5.0e-4, 2.468e-9, 1.2e-3, 50.0}, 0});
            break;
        default:
            payload =
                feed::peaks_payload({t0 + std::chrono::milliseconds(i), "Bench 4", "AUX20000", "2.468e-9",
                                     2.468e-9 + x * 1e-3, static_cast<int>(i % 5000), "20", 20.0 + x});
            break;
        }
        bytes += payload.size();
        benchmark::DoNotOptimize(payload);
        ++i;
    }
    state.counters["bytes_per_payload"] = static_cast<double>(bytes) / static_cast<double>(i);
}
BENCHMARK(BM_MakePayload)->ArgName("kind")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
