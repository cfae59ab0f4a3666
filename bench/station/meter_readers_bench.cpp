// The meter readers' pace: eight simulated serial meters read at once against one of them alone, in
// the same simulator and link. A meter's rate is taken from the times of its readings over a window
// that starts after a second of warm-up: (readings - 1) / (last time - first time), so a reading more
// or less at the window's edges does not move it. Each repetition measures both sides, alternately,
// and reports their ratio; run with --benchmark_repetitions for medians.
#include "station/meter_readers.h"
#include "tests/support/meter_fixture.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <map>
#include <mutex>
#include <thread>

namespace {

using Brellan::station::meter_readers;
using Brellan::station::meter_reading;
using Brellan::test_support::meter_fixture;
using namespace std::chrono_literals;
using wall = std::chrono::system_clock;

constexpr int meters = 8;
constexpr auto warm_up = 1s;
constexpr auto window = 10s;

struct bench_meters {
    meter_fixture f{meters, 0};
    std::vector<std::string> ids;
    bench_meters() {
        for (int k = 0; k < meters; ++k) {
            f.sim().set_stable_link(k, f.documents() / ("usb-zorvik-" + std::to_string(k)));
        }
        f.sim().write_inventory_lists(f.inventory());
        f.link().set_reconnect_lost_meters(true);
        ids = f.link().get_device_list(false).value_or(std::vector<std::string>{});
    }
};

// Readings per second of each meter read, over the window.
std::map<std::string, double> rates(Brellan::zorvik_interface& link, const std::vector<std::string>& ids,
                                    int interval_ms) {
    std::mutex mutex;
    std::map<std::string, std::vector<wall::time_point>> times;
    meter_readers readers(link, {.interval_ms = interval_ms}, [&](const meter_reading& r) {
        std::lock_guard lock(mutex);
        times[r.meter].push_back(r.time);
    });
    readers.set_meters(ids);
    std::this_thread::sleep_for(warm_up);
    const auto from = wall::now();
    std::this_thread::sleep_for(window);
    const auto to = wall::now();
    readers.stop();
    std::map<std::string, double> per_s;
    for (const auto& [id, all] : times) {
        std::vector<wall::time_point> in;
        std::copy_if(all.begin(), all.end(), std::back_inserter(in),
                     [&](wall::time_point t) { return t >= from && t <= to; });
        if (in.size() >= 2) {
            per_s[id] = static_cast<double>(in.size() - 1) /
                        std::chrono::duration<double>(in.back() - in.front()).count();
        } else {
            per_s[id] = 0;
        }
    }
    return per_s;
}

double total(const std::map<std::string, double>& per_s) {
    double sum = 0;
    for (const auto& [id, r] : per_s) {
        sum += r;
    }
    return sum;
}

// Interval 0: the readings per second of eight meters together against the first meter alone.
void eight_meters_at_interval_0(benchmark::State& state) {
    bench_meters m;
    for (auto _ : state) {
        const double one = total(rates(m.f.link(), {m.ids.front()}, 0));
        const double eight = total(rates(m.f.link(), m.ids, 0));
        state.counters["one_per_s"] = one;
        state.counters["eight_per_s"] = eight;
        state.counters["ratio"] = eight / one;
    }
}
BENCHMARK(eight_meters_at_interval_0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Interval 200 ms: each meter's rate among eight against the first meter's rate alone (the slowest
// and the fastest of the eight ratios). Arg 1: each meter's rate among eight with the eighth meter
// unplugged and lost all along, against its own rate with none lost, for the seven others.
void each_meter_at_interval_200(benchmark::State& state) {
    bench_meters m;
    const bool one_lost = state.range(0) == 1;
    for (auto _ : state) {
        // The reference: the first meter alone, or all eight with none lost. The meters are alike.
        const auto reference =
            rates(m.f.link(), one_lost ? m.ids : std::vector<std::string>{m.ids.front()}, 200);
        if (one_lost) {
            m.f.sim().unplug(meters - 1);
        }
        const auto together = rates(m.f.link(), m.ids, 200);
        if (one_lost) {
            m.f.sim().replug(meters - 1);
        }
        double lowest = 1e9;
        double highest = 0;
        for (int k = 0; k < (one_lost ? meters - 1 : meters); ++k) {
            const std::string& id = m.ids[static_cast<std::size_t>(k)];
            const double ratio =
                together.at(id) / (one_lost ? reference.at(id) : reference.at(m.ids.front()));
            lowest = std::min(lowest, ratio);
            highest = std::max(highest, ratio);
        }
        state.counters["reference_per_s"] = reference.at(m.ids.front());
        state.counters["ratio_min"] = lowest;
        state.counters["ratio_max"] = highest;
        if (one_lost) {
            state.counters["lost_per_s"] = together.count(m.ids.back()) ? together.at(m.ids.back()) : 0;
        }
    }
}
BENCHMARK(each_meter_at_interval_200)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
