// Lost meters: what one lost meter costs the live reading of another, and how soon a meter whose
// device comes back reads again. Four simulated serial meters behind stable links; the live cycle
// is the worker's step (the look for lost meters, then current and light level of the selected
// meter); the window's 200 ms wait between steps is left out of the cycle and kept in the return.
// Wireless meters likewise, where a lost one must not hold up the other wireless meters.
#include "meter_link/zorvik_interface.h"
#include "tests/support/meter_fixture.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Brellan::test_support::meter_fixture;
using steady = std::chrono::steady_clock;

struct four_meters {
    meter_fixture f{4, 0};
    four_meters() {
        for (int k = 0; k < 4; ++k) {
            f.sim().set_stable_link(k, f.documents() / ("usb-zorvik-" + std::to_string(k)));
        }
        f.sim().write_inventory_lists(f.inventory());
        f.link().set_reconnect_lost_meters(true);
        f.link().get_device_list(false);
    }
    void cycle(const std::string& id) {
        f.link().look_for_lost_meters();
        benchmark::DoNotOptimize(f.link().getcurrent(id));
        benchmark::DoNotOptimize(f.link().getlightlevel(id));
    }
};

// Arg 0: none lost; arg 1: meter 3 unplugged and lost.
void live_cycle_with_lost_meters(benchmark::State& state) {
    four_meters m;
    if (state.range(0) == 1) {
        m.f.sim().unplug(3);
        m.f.link().getcurrent("ZV10003");
    }
    for (auto _ : state) {
        m.cycle("ZV10000");
    }
    state.counters["lost"] = static_cast<double>(m.f.link().lost_meter_ids().size());
}
BENCHMARK(live_cycle_with_lost_meters)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(10.0);

// The same step on a wireless meter with three wireless peers, one of them lost (arg 1) or none (arg
// 0): a lost wireless meter is probed every 2 s, which must cost its peers nothing. The loss is
// brought about with the attempts lowered, then the program's 1000 are set again.
void wireless_live_cycle_with_a_lost_wireless_meter(benchmark::State& state) {
    meter_fixture f{0, 4};
    auto& link = f.link();
    link.set_reconnect_lost_meters(true);
    link.get_device_list(false);
    if (state.range(0) == 1) {
        link.set_wireless_attempts(6);
        f.sim().unplug(f.wireless_index(3));
        link.getcurrent("ZV10003");
        link.set_wireless_attempts(1000);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(link.getcurrent("ZV10000"));
        benchmark::DoNotOptimize(link.getlightlevel("ZV10000"));
        link.look_for_lost_meters();
    }
    state.counters["lost"] = static_cast<double>(link.lost_meter_ids().size());
}
BENCHMARK(wireless_live_cycle_with_a_lost_wireless_meter)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(10.0);

// From the device path coming back to the first good reading of the returned meter, at the live
// loop's pace: a step (the look for lost meters, then the selected meter's current and light level),
// then 200 ms. The meter is plugged in again from another thread at spread points of that cycle, as a
// user would. Arg 0: the returned meter is the selected one, and the figure is its first good
// reading in the loop; arg 1: another meter is selected, and the figure is a reading of the returned
// meter taken as soon as the look says it is back. Second arg: 0, the meter had only its range set
// (what it gets back: one command); 1, also a calibration factor and the 5 V bias (three commands).
// Counters: median, fastest and slowest of the iterations, in ms.
void return_after_replug(benchmark::State& state) {
    four_meters m;
    auto& link = m.f.link();
    const bool selected = state.range(0) == 0;
    const std::string lost = "ZV10003";
    const std::string shown = selected ? lost : "ZV10000";
    link.usefeedbackres(lost, 2, false, false, false);
    if (state.range(1) == 1) {
        link.usecalfactor(lost, 1, false);
        link.set5vbias(lost);
    }
    std::vector<double> ms;
    int k = 0;
    for (auto _ : state) {
        m.f.sim().unplug(3);
        link.getcurrent(lost);
        const auto away = std::chrono::milliseconds(300 + (k++ * 613) % 2000);
        std::atomic<steady::time_point> back_at{};
        std::thread plug([&] {
            std::this_thread::sleep_for(away);
            back_at = steady::now();
            m.f.sim().replug(3);
        });
        steady::time_point read_at{};
        for (;;) {
            const auto returned = link.look_for_lost_meters();
            if (!selected && std::find(returned.begin(), returned.end(), lost) != returned.end() &&
                link.getcurrent(lost) > 0) {
                read_at = steady::now();
                break;
            }
            const double current = link.getcurrent(shown);
            if (selected && current > 0) {
                read_at = steady::now();
                break;
            }
            benchmark::DoNotOptimize(link.getlightlevel(shown));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        plug.join();
        ms.push_back(std::chrono::duration<double, std::milli>(read_at - back_at.load()).count());
        state.SetIterationTime(std::chrono::duration<double>(read_at - back_at.load()).count());
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] =
        ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
    state.counters["fastest_ms"] = ms.front();
    state.counters["slowest_ms"] = ms.back();
}
BENCHMARK(return_after_replug)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(15);

} // namespace

BENCHMARK_MAIN();
