// Lost meters: what one lost meter costs the live reading of another, and how soon a meter whose
// device comes back reads again. Four simulated serial meters behind stable links; the live cycle
// is the worker's step (current and light level of the selected meter, then the look for lost
// meters); the window's 200 ms wait between steps is left out of the cycle and kept in the return.
// Wireless meters likewise, where a lost one must not hold up the other wireless meters.
#include "meter_link/zorvik_interface.h"
#include "tests/support/meter_fixture.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <thread>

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
        benchmark::DoNotOptimize(f.link().getcurrent(id));
        benchmark::DoNotOptimize(f.link().getlightlevel(id));
        f.link().look_for_lost_meters();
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

// From the device path coming back to the first good reading of the returned meter, with the live
// loop's pace (a step, then 200 ms) on another meter, the meter lost at a random point of its look
// interval.
void return_after_replug(benchmark::State& state) {
    four_meters m;
    for (auto _ : state) {
        state.PauseTiming();
        m.f.sim().unplug(3);
        m.f.link().getcurrent("ZV10003");
        const auto away = std::chrono::milliseconds(300 + (state.iterations() * 613) % 2000);
        for (const auto until = steady::now() + away; steady::now() < until;) {
            m.cycle("ZV10000");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        m.f.sim().replug(3);
        state.ResumeTiming();
        while (m.f.link().is_lost("ZV10003")) {
            m.cycle("ZV10000");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        benchmark::DoNotOptimize(m.f.link().getcurrent("ZV10003"));
    }
}
BENCHMARK(return_after_replug)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

} // namespace

BENCHMARK_MAIN();
