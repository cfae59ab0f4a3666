// The lab bench's subscriber: takes every `<prefix>/<serial number>/reading` of a simulated lab from
// one broker and counts, per meter, what arrived against the payload's `seq` (lost, out of order,
// duplicates) and how late (arrival against the payload's `time`). It keeps its session at the broker
// (a fixed client id, no clean session, QoS 1) and tries the broker again every 20 ms when the
// connection drops, so a broker that is killed and started again loses none of its queued messages
// to a late subscriber.
//
// Standard input carries the driver's notes, one per line: "kill MS" and "restart MS" (the broker's
// outage, in ms since the epoch) and "end", after which the table is printed to standard output.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <mosquitto.h>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// "2026-12-20T17:42:03.123+01:00" in ms since the epoch.
std::optional<std::int64_t> parse_time(const std::string& s) {
    int y, mo, d, h, mi, sec, ms, oh, om;
    char sign;
    if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%2d:%2d", &y, &mo, &d, &h, &mi, &sec, &ms, &sign,
                    &oh, &om) != 10 ||
        (sign != '+' && sign != '-')) {
        return std::nullopt;
    }
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = sec;
    const std::int64_t offset = (oh * 60 + om) * 60 * (sign == '-' ? -1 : 1);
    return (static_cast<std::int64_t>(timegm(&t)) - offset) * 1000 + ms;
}

// The text of a string member or the digits of a number member of a flat JSON object; enough for
// the payloads the station writes (no nested object holds these keys).
std::optional<std::string> member(const std::string& json, const char* key) {
    const std::string quoted = std::string("\"") + key + "\":";
    const auto at = json.find(quoted);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    auto p = at + quoted.size();
    if (p < json.size() && json[p] == '"') {
        const auto end = json.find('"', p + 1);
        return end == std::string::npos ? std::nullopt : std::optional(json.substr(p + 1, end - p - 1));
    }
    const auto end = json.find_first_of(",}", p);
    return end == std::string::npos ? std::nullopt : std::optional(json.substr(p, end - p));
}

struct arrival {
    std::int64_t taken_ms; // the payload's time
    std::int64_t received_ms;
};

struct meter_count {
    std::vector<bool> seen; // by seq
    std::uint64_t highest = 0;
    std::uint64_t received = 0;
    std::uint64_t duplicates = 0;
    std::uint64_t out_of_order = 0;
    std::int64_t first_taken_ms = 0;
    std::int64_t last_taken_ms = 0;
    std::vector<arrival> arrivals;

    // Readings a second, from the times of the first and the last reading taken.
    double rate() const {
        return last_taken_ms > first_taken_ms ? static_cast<double>(distinct() - 1) * 1000.0 /
                                                    static_cast<double>(last_taken_ms - first_taken_ms)
                                              : 0.0;
    }

    std::uint64_t taken = 0; // the readings the station wrote to its file (0: not told)

    std::uint64_t distinct() const { return received - duplicates; }
    // Gaps below the highest seq, and the readings of the file that never arrived at the end.
    std::uint64_t lost() const { return std::max(highest, taken) - distinct(); }
};

struct lab {
    std::mutex mutex;
    std::map<std::string, meter_count> meters; // by topic
    std::uint64_t unreadable = 0;
    int files_told = 0;
    std::string topic_filter;
    int qos = 1;
    std::atomic<bool> subscribed{false};
    std::atomic<int> connections{0};
};

void on_message(mosquitto*, void* obj, const mosquitto_message* m) {
    const std::int64_t received = now_ms();
    auto& l = *static_cast<lab*>(obj);
    const std::string topic = m->topic;
    if (topic.size() < 8 || topic.compare(topic.size() - 8, 8, "/reading") != 0) {
        return;
    }
    const std::string payload(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen));
    const auto seq_text = member(payload, "seq");
    const auto time_text = member(payload, "time");
    const auto taken = time_text ? parse_time(*time_text) : std::nullopt;
    const std::lock_guard lock(l.mutex);
    if (!seq_text || !taken) {
        ++l.unreadable;
        return;
    }
    const std::uint64_t seq = std::strtoull(seq_text->c_str(), nullptr, 10);
    if (seq == 0) {
        ++l.unreadable;
        return;
    }
    auto& c = l.meters[topic];
    ++c.received;
    if (c.seen.size() <= seq) {
        c.seen.resize(seq + 1024);
    }
    if (c.seen[seq]) {
        ++c.duplicates;
        return;
    }
    c.seen[seq] = true;
    if (seq < c.highest) {
        ++c.out_of_order;
    }
    c.highest = std::max(c.highest, seq);
    if (c.arrivals.empty()) {
        c.first_taken_ms = *taken;
    }
    c.first_taken_ms = std::min(c.first_taken_ms, *taken);
    c.last_taken_ms = std::max(c.last_taken_ms, *taken);
    c.arrivals.push_back({*taken, received});
}

std::string percentile_text(std::vector<std::int64_t>& v, double p) {
    if (v.empty()) {
        return "-";
    }
    const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return std::to_string(v[k]);
}

void print_table(lab& l, int stations, int meters_each, std::optional<std::int64_t> kill_ms,
                 std::optional<std::int64_t> restart_ms) {
    const std::lock_guard lock(l.mutex);
    // Readings the outage held back: taken before the broker's return and arriving after it went away.
    const auto held = [&](const arrival& a) {
        return kill_ms && restart_ms && a.taken_ms < *restart_ms && a.received_ms >= *kill_ms;
    };
    // The steady figures leave out the outage and the catching up after it (2 s).
    const auto steady = [&](const arrival& a) {
        if (!kill_ms || !restart_ms) {
            return true;
        }
        return a.received_ms < *kill_ms || a.taken_ms > *restart_ms + 2000;
    };
    std::printf("%-10s %6s %9s %8s %6s %6s %6s %7s %7s %7s %7s\n", "station", "meters", "received",
                "/s/meter", "lost", "order", "dups", "p50 ms", "p99 ms", "max ms", "min ms");
    std::vector<std::int64_t> all;
    std::uint64_t t_received = 0, t_lost = 0, t_order = 0, t_dups = 0, held_count = 0;
    std::int64_t last_held = 0;
    // Readings later than this (of any cause: the outage, the meters' time stamps, a slow feed).
    constexpr std::int64_t late_ms = 100;
    std::uint64_t late_count = 0;
    std::int64_t last_late = 0;
    int t_meters = 0;
    int t_heard = 0;
    double t_rate_sum = 0;
    std::map<std::string, std::vector<const std::pair<const std::string, meter_count>*>> by_station;
    for (const auto& entry : l.meters) {
        // lab/s01/<serial>/reading: the station is the prefix before the serial number.
        const auto& t = entry.first;
        const auto end = t.rfind('/', t.size() - 9);
        by_station[t.substr(0, end)].push_back(&entry);
    }
    for (const auto& [station, list] : by_station) {
        std::vector<std::int64_t> lat;
        std::uint64_t received = 0, lost = 0, order = 0, dups = 0;
        double rate_sum = 0;
        for (const auto* e : list) {
            const auto& c = e->second;
            rate_sum += c.rate();
            received += c.received;
            lost += c.lost();
            order += c.out_of_order;
            dups += c.duplicates;
            for (const auto& a : c.arrivals) {
                if (held(a)) {
                    ++held_count;
                    last_held = std::max(last_held, a.received_ms);
                }
                if (a.received_ms - a.taken_ms > late_ms) {
                    ++late_count;
                    if (kill_ms && a.received_ms >= *kill_ms) {
                        last_late = std::max(last_late, a.received_ms);
                    }
                }
                if (steady(a)) {
                    lat.push_back(a.received_ms - a.taken_ms);
                }
            }
        }
        all.insert(all.end(), lat.begin(), lat.end());
        const auto mx =
            lat.empty() ? std::string("-") : std::to_string(*std::max_element(lat.begin(), lat.end()));
        const auto mn =
            lat.empty() ? std::string("-") : std::to_string(*std::min_element(lat.begin(), lat.end()));
        std::printf("%-10s %6zu %9" PRIu64 " %8.1f %6" PRIu64 " %6" PRIu64 " %6" PRIu64 " %7s %7s %7s %7s\n",
                    station.c_str(), list.size(), received, rate_sum / static_cast<double>(list.size()), lost,
                    order, dups, percentile_text(lat, 0.5).c_str(), percentile_text(lat, 0.99).c_str(),
                    mx.c_str(), mn.c_str());
        t_received += received;
        t_lost += lost;
        t_order += order;
        t_dups += dups;
        t_meters += static_cast<int>(list.size());
        for (const auto* e : list) {
            t_heard += e->second.received > 0 ? 1 : 0;
        }
        t_rate_sum += rate_sum;
    }
    const auto mx =
        all.empty() ? std::string("-") : std::to_string(*std::max_element(all.begin(), all.end()));
    const auto mn =
        all.empty() ? std::string("-") : std::to_string(*std::min_element(all.begin(), all.end()));
    std::printf("%-10s %6d %9" PRIu64 " %8.1f %6" PRIu64 " %6" PRIu64 " %6" PRIu64 " %7s %7s %7s %7s\n",
                "all", t_meters, t_received, t_meters == 0 ? 0.0 : t_rate_sum / t_meters, t_lost, t_order,
                t_dups, percentile_text(all, 0.5).c_str(), percentile_text(all, 0.99).c_str(), mx.c_str(),
                mn.c_str());
    std::printf("meters heard: %d of %d; unreadable payloads: %" PRIu64 "; subscriber connections: %d\n",
                t_heard, stations * meters_each, l.unreadable, l.connections.load());
    if (l.files_told > 0) {
        std::uint64_t in_files = 0;
        for (const auto& entry : l.meters) {
            in_files += entry.second.taken;
        }
        std::printf("readings in the stations' files: %" PRIu64 " of %d meters (lost counts those that never "
                    "arrived too)\n",
                    in_files, l.files_told);
    }
    std::printf("readings arriving more than %" PRId64 " ms after their time, outage included: %" PRIu64 "\n",
                late_ms, late_count);
    if (kill_ms && restart_ms) {
        std::printf("broker down %.3f s; held readings (taken before its return, arriving after it went "
                    "away): %" PRIu64 "; last of them %" PRId64 " ms after its return\n",
                    static_cast<double>(*restart_ms - *kill_ms) / 1000.0, held_count,
                    held_count == 0 ? 0 : last_held - *restart_ms);
        std::printf("the last reading arriving more than %" PRId64 " ms after its time: %" PRId64
                    " ms after the broker's return\n",
                    late_ms, last_late == 0 ? 0 : last_late - *restart_ms);
        std::printf("latency figures leave out readings that arrived from the broker's kill until 2 s after "
                    "its return\n");
    }
}

} // namespace

int main(int argc, char** argv) {
    int port = 0, qos = 1, stations = 0, meters_each = 8;
    std::string topic = "lab/#";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        const char* v = argv[i + 1];
        if (k == "--port") {
            port = std::atoi(v);
        } else if (k == "--qos") {
            qos = std::atoi(v);
        } else if (k == "--topic") {
            topic = v;
        } else if (k == "--stations") {
            stations = std::atoi(v);
        } else if (k == "--meters") {
            meters_each = std::atoi(v);
        } else {
            std::fprintf(stderr, "lab_subscriber: unknown option %s\n", k.c_str());
            return 2;
        }
    }
    if (port <= 0) {
        std::fprintf(stderr,
                     "usage: lab_subscriber --port P [--qos Q] [--topic T] [--stations N] [--meters M]\n");
        return 2;
    }
    mosquitto_lib_init();
    lab l;
    l.topic_filter = topic;
    l.qos = qos;
    mosquitto* client = mosquitto_new("brellan-lab-bench-subscriber", false, &l);
    mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_message_callback_set(client, on_message);
    mosquitto_connect_callback_set(client, [](mosquitto* m, void* obj, int rc) {
        auto& self = *static_cast<lab*>(obj);
        if (rc == 0) {
            ++self.connections;
            // A kept session keeps its subscription too; subscribing again changes nothing.
            mosquitto_subscribe(m, nullptr, self.topic_filter.c_str(), self.qos);
        }
    });
    mosquitto_subscribe_callback_set(client, [](mosquitto*, void* obj, int, int, const int*) {
        if (!static_cast<lab*>(obj)->subscribed.exchange(true)) {
            std::printf("subscribed\n");
            std::fflush(stdout);
        }
    });
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        bool connected = mosquitto_connect(client, "127.0.0.1", port, 10) == MOSQ_ERR_SUCCESS;
        while (!stop) {
            if (!connected) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                connected = mosquitto_reconnect(client) == MOSQ_ERR_SUCCESS;
                continue;
            }
            if (mosquitto_loop(client, 10, 1) != MOSQ_ERR_SUCCESS) {
                connected = false;
            }
        }
        mosquitto_disconnect(client);
    });

    std::optional<std::int64_t> kill_ms, restart_ms;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("kill ", 0) == 0) {
            kill_ms = std::strtoll(line.c_str() + 5, nullptr, 10);
        } else if (line.rfind("restart ", 0) == 0) {
            restart_ms = std::strtoll(line.c_str() + 8, nullptr, 10);
        } else if (line.rfind("taken ", 0) == 0) {
            // "taken TOPIC COUNT": the readings a station wrote to the meter's file.
            const auto space = line.rfind(' ');
            const std::lock_guard lock(l.mutex);
            l.meters[line.substr(6, space - 6)].taken = std::strtoull(line.c_str() + space + 1, nullptr, 10);
            ++l.files_told;
        } else if (line == "end") {
            break;
        }
    }
    stop = true;
    loop.join();
    print_table(l, stations, meters_each, kill_ms, restart_ms);
    mosquitto_destroy(client);
    mosquitto_lib_cleanup();
    return 0;
}
