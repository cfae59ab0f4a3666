// 100,000 live-reading payloads published at QoS 1 to a local broker started here: the cost of
// publish() on the measuring thread, and the throughput until the broker has acknowledged the last;
// beside it, `mosquitto_pub -l` sending the same payloads to the same broker, when it is installed,
// alone and in pairs with the feed's runs.
// On both sides a subscriber on the broker counts what arrived: a run in which it received fewer
// distinct payloads than were sent is an error, and the program then exits 1.
#include "station_feed/feed_publisher.h"
#include "station_feed/payloads.h"
#include "station_feed/topics.h"
#include "tests/support/mqtt_broker.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mosquitto.h>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using namespace Brellan;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;
constexpr int readings = 100000;
// One mosquitto_pub run must stay well under 65,535 messages: its message ids wrap there, and at the
// end of its input it takes the acknowledgement of an earlier message that had the last one's id for
// that of the last, and disconnects with the rest undelivered (a run of 100,000 lines delivers about
// 34,500 and still exits 0). So the baseline is runs of 50,000 lines, one after the other, timed
// together.
constexpr std::size_t lines_per_mosquitto_pub = 50000;
bool delivery_failed = false;

std::vector<std::string> reading_payloads() {
    std::vector<std::string> out;
    out.reserve(readings);
    const auto t0 = std::chrono::system_clock::now();
    // Times are 1 ms apart and the number grows by 1e-12 per message, from 1.234e-6 to about
    // 1.334e-6, while the shown text stays the same.
    for (int i = 0; i < readings; ++i) {
        out.push_back(feed::reading_payload({t0 + std::chrono::milliseconds(i), "Bench 4", "AUX20000", false,
                                             "1.234e-6", 1.234e-6 + i * 1e-12}));
    }
    return out;
}

// The broker is made on the first call and then shared by the benchmarks that publish, until the
// program ends. A run filtered to BM_MakePayload never starts it.
test_support::mqtt_broker& broker() {
    static test_support::mqtt_broker b;
    return b;
}

const std::string& reading_topic() {
    static const std::string t = feed::meter_topic("bench", "AUX20000", feed::meter_topic_kind::reading);
    return t;
}

// A subscriber on the readings' topic at QoS 1, as README's Telegraf takes them, run by libmosquitto's
// own thread. It keeps only the distinct payloads that arrived and the moment the last one missing
// came, and wakes nobody before that: what it costs is the same for both sides it watches, and small.
class counting_subscriber {
public:
    explicit counting_subscriber(const std::unordered_set<std::string>& sent) : sent_(sent) {
        mosquitto_lib_init();
        client_ = mosquitto_new(nullptr, true, this);
        mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* m) {
            static_cast<counting_subscriber*>(self)->arrived(m);
        });
        mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
            auto* me = static_cast<counting_subscriber*>(self);
            const std::lock_guard lock(me->mutex_);
            me->subscribed_ = true;
            me->changed_.notify_all();
        });
        if (mosquitto_connect(client_, "127.0.0.1", broker().port(), 30) != MOSQ_ERR_SUCCESS ||
            mosquitto_subscribe(client_, nullptr, reading_topic().c_str(), 1) != MOSQ_ERR_SUCCESS ||
            mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS) {
            mosquitto_destroy(client_);
            throw std::runtime_error("the counting subscriber cannot connect");
        }
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, 5s, [&] { return subscribed_; })) {
            lock.unlock();
            close();
            throw std::runtime_error("the counting subscriber's subscription was not acknowledged");
        }
    }
    ~counting_subscriber() { close(); }
    counting_subscriber(const counting_subscriber&) = delete;
    counting_subscriber& operator=(const counting_subscriber&) = delete;

    // Once the publisher has finished: waits up to 10 s more for every payload sent, and gives the
    // seconds from `started` until the last one missing arrived; nothing, with the run failed, when
    // some never came (a payload that came twice counts once).
    std::optional<double> check(benchmark::State& state, steady::time_point started,
                                const std::string& side) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return received_.size() == sent_.size(); });
        state.counters["received"] = static_cast<double>(received_.size());
        if (received_.size() < sent_.size()) {
            delivery_failed = true;
            const std::string why = "the subscriber received " + std::to_string(received_.size()) +
                                    " of the " + std::to_string(sent_.size()) + " messages " + side + " sent";
            state.SkipWithError(why.c_str());
            return std::nullopt;
        }
        return std::chrono::duration<double>(all_at_ - started).count();
    }

private:
    void arrived(const mosquitto_message* m) {
        std::string payload(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen));
        if (!sent_.contains(payload)) {
            return;
        }
        const std::lock_guard lock(mutex_);
        if (received_.insert(std::move(payload)).second && received_.size() == sent_.size()) {
            all_at_ = steady::now();
            changed_.notify_all();
        }
    }
    void close() {
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, true);
        mosquitto_destroy(client_);
    }

    const std::unordered_set<std::string>& sent_;
    mosquitto* client_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool subscribed_ = false;
    std::unordered_set<std::string> received_;
    steady::time_point all_at_;
};

// One side's run: seconds from its first message until it was done (the feed: the broker acknowledged
// the last; mosquitto_pub: its last run exited) and until the subscriber had every message.
struct side_run {
    double done_s = 0;
    double received_s = 0;
    double calling_us = 0; // the feed only: publish() of every message on the caller's thread
};

// The same readings for both sides, made once.
struct readings_sent {
    std::vector<std::string> payloads = reading_payloads();
    std::unordered_set<std::string> distinct{payloads.begin(), payloads.end()};
};

// The feed publishing every reading once; nothing, with the run failed, when the broker did not take
// them all or the subscriber did not receive them all.
std::optional<side_run> feed_run(benchmark::State& state, const readings_sent& r) {
    feed::feed_settings s;
    s.broker = std::get<feed::broker_address>(feed::parse_broker_url(broker().url()));
    s.prefix = "bench";
    s.qos = 1;
    feed::feed_publisher publisher(s);
    publisher.wait_for_first_attempt(5s);
    counting_subscriber subscriber(r.distinct);
    const auto started = steady::now();
    for (const auto& p : r.payloads) {
        publisher.publish_meter("AUX20000", feed::meter_topic_kind::reading, p);
    }
    const auto queued = steady::now();
    const bool all_taken = publisher.wait_until_sent(120s);
    const auto taken = steady::now();
    const auto status = publisher.status();
    if (!all_taken || status.dropped != 0) {
        delivery_failed = true;
        const std::string why = "the broker did not take " + std::to_string(status.waiting) +
                                " messages; dropped from the queue: " + std::to_string(status.dropped);
        state.SkipWithError(why.c_str());
        return std::nullopt;
    }
    const auto received_s = subscriber.check(state, started, "the feed");
    if (!received_s) {
        return std::nullopt;
    }
    return side_run{std::chrono::duration<double>(taken - started).count(), *received_s,
                    std::chrono::duration<double, std::micro>(queued - started).count()};
}

// `mosquitto_pub -l` sending the same readings to the same broker, in runs of lines_per_mosquitto_pub
// lines, one after the other, from files written once.
class mosquitto_pub_baseline {
public:
    explicit mosquitto_pub_baseline(const readings_sent& r) : readings_(r) {
        for (std::size_t first = 0; first < r.payloads.size(); first += lines_per_mosquitto_pub) {
            const auto file = folder_.path() / ("payloads-" + std::to_string(first));
            std::ofstream out(file);
            for (std::size_t i = first; i < std::min(r.payloads.size(), first + lines_per_mosquitto_pub);
                 ++i) {
                out << r.payloads[i] << '\n';
            }
            commands_.push_back("mosquitto_pub -h 127.0.0.1 -p " + std::to_string(broker().port()) +
                                " -q 1 -t " + reading_topic() + " -l < '" + file.string() + "'");
        }
    }

    static bool installed() { return std::system("command -v mosquitto_pub >/dev/null 2>&1") == 0; }

    // Nothing, with the run failed, when a run failed or the subscriber did not receive every reading.
    std::optional<side_run> run(benchmark::State& state) const {
        counting_subscriber subscriber(readings_.distinct);
        const auto started = steady::now();
        for (const auto& c : commands_) {
            if (std::system(c.c_str()) != 0) {
                delivery_failed = true;
                state.SkipWithError("mosquitto_pub failed");
                return std::nullopt;
            }
        }
        const auto ended = steady::now();
        const auto received_s = subscriber.check(state, started, "mosquitto_pub");
        if (!received_s) {
            return std::nullopt;
        }
        return side_run{std::chrono::duration<double>(ended - started).count(), *received_s, 0};
    }

private:
    const readings_sent& readings_;
    test_support::temp_folder folder_{"brellan-bench"};
    std::vector<std::string> commands_;
};

// Sums of side runs, reported as the mean per iteration.
struct side_totals {
    double done_s = 0;
    double received_s = 0;
    double calling_us = 0;
    void add(const side_run& r) {
        done_s += r.done_s;
        received_s += r.received_s;
        calling_us += r.calling_us;
    }
};

void BM_FeedPublish(benchmark::State& state) {
    const readings_sent r;
    side_totals feed;
    for (auto _ : state) {
        const auto run = feed_run(state, r);
        if (!run) {
            return;
        }
        state.SetIterationTime(run->done_s);
        feed.add(*run);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["us_per_message_on_caller"] = feed.calling_us / n / readings;
    state.counters["messages_per_s"] = readings * n / feed.done_s;
    state.counters["s_until_received"] = feed.received_s / n;
}
BENCHMARK(BM_FeedPublish)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MosquittoPub(benchmark::State& state) {
    if (!mosquitto_pub_baseline::installed()) {
        state.SkipWithError("mosquitto_pub is not installed (Debian package mosquitto-clients)");
        return;
    }
    const readings_sent r;
    const mosquitto_pub_baseline baseline(r);
    side_totals pub;
    for (auto _ : state) {
        const auto run = baseline.run(state);
        if (!run) {
            return;
        }
        state.SetIterationTime(run->done_s);
        pub.add(*run);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["messages_per_s"] = readings * n / pub.done_s;
    state.counters["s_until_received"] = pub.received_s / n;
}
BENCHMARK(BM_MosquittoPub)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The two sides in pairs, the order swapped from pair to pair, so that the ratio of each pair is
// taken while the machine is as busy for both: the iteration's time is the feed's, `ratio` the mean
// of the pairs' feed / mosquitto_pub until done, `ratio_until_received` the same until the subscriber
// had every message.
void BM_FeedAgainstMosquittoPub(benchmark::State& state) {
    if (!mosquitto_pub_baseline::installed()) {
        state.SkipWithError("mosquitto_pub is not installed (Debian package mosquitto-clients)");
        return;
    }
    const readings_sent r;
    const mosquitto_pub_baseline baseline(r);
    side_totals feed;
    side_totals pub;
    double ratio = 0;
    double ratio_until_received = 0;
    bool feed_first = true;
    for (auto _ : state) {
        std::optional<side_run> f;
        std::optional<side_run> m;
        if (feed_first) {
            f = feed_run(state, r);
            m = f ? baseline.run(state) : std::nullopt;
        } else {
            m = baseline.run(state);
            f = m ? feed_run(state, r) : std::nullopt;
        }
        if (!f || !m) {
            return;
        }
        feed_first = !feed_first;
        state.SetIterationTime(f->done_s);
        feed.add(*f);
        pub.add(*m);
        ratio += f->done_s / m->done_s;
        ratio_until_received += f->received_s / m->received_s;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ratio"] = ratio / n;
    state.counters["ratio_until_received"] = ratio_until_received / n;
    state.counters["feed_s"] = feed.done_s / n;
    state.counters["mosquitto_pub_s"] = pub.done_s / n;
    state.counters["us_per_message_on_caller"] = feed.calling_us / n / readings;
}
BENCHMARK(BM_FeedAgainstMosquittoPub)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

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

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return delivery_failed ? 1 : 0;
}
