// What the meter link costs beyond the waits the meter protocol demands:
//   - one serial exchange against the 50 ms pause after the first character;
//   - the processor time of a thread that waits 10 s for a slow reply (it must sleep in poll());
//   - discovery of 4 serial meters against the pauses and silences it must spend.
// Run: build/bench/meter_link/meter_link_bench
#include "meter_link/zorvik_interface.h"
#include "tests/support/meter_fixture.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

namespace Brellan {
namespace {

using test_support::meter_fixture;

double thread_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void serial_exchange(benchmark::State& state) {
    meter_fixture f(1, 0);
    if (!f.link().get_device_list(false)) {
        state.SkipWithError("no meter");
        return;
    }
    std::string reply;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            f.link().sendZORVIKcmd(0, whole_command, false, true, "getserialnumber", reply));
    }
    state.counters["pause_ms"] = f.link().delay_after_first_char_ms;
}
BENCHMARK(serial_exchange)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void wait_ten_seconds_for_a_reply(benchmark::State& state) {
    meter_fixture f(1, 0);
    if (!f.link().get_device_list(false)) {
        state.SkipWithError("no meter");
        return;
    }
    zsim::faults slow;
    slow.late_reply_ms = 10000;
    f.sim().set_faults(0, slow);
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        std::string reply;
        const double cpu_start = thread_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        // A setting command waits up to 80 s for its reply; this one comes after 10 s.
        benchmark::DoNotOptimize(f.link().sendZORVIKcmd(0, whole_command, false, true, "setuserdark", reply));
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += thread_cpu_seconds() - cpu_start;
    }
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
    state.counters["cpu_ms"] = 1000.0 * cpu;
}
BENCHMARK(wait_ten_seconds_for_a_reply)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void discovery_of_four_serial_meters(benchmark::State& state) {
    meter_fixture f(4, 0);
    // Per meter: the probe's 50 ms pause and 55 ms of silence, then five queries with a 50 ms pause
    // each (echooff, model, firmware, serial number, friendly name).
    const double mandated_s = 4 * (0.050 + 0.055 + 5 * 0.050);
    double wall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.recreate_link();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const auto found = f.link().get_device_list(false);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!found || found->size() != 4) {
            state.SkipWithError("meters not found");
            return;
        }
    }
    state.counters["mandated_ms"] = 1000 * mandated_s;
    state.counters["ratio_to_mandated"] = wall / static_cast<double>(state.iterations()) / mandated_s;
}
BENCHMARK(discovery_of_four_serial_meters)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
} // namespace Brellan

BENCHMARK_MAIN();
