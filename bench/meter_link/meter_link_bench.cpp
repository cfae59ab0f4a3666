// What the meter link costs beyond the waits the meter protocol demands:
//   - one serial exchange against the 50 ms pause after the first character (medians per exchange,
//     and the same exchange taken apart: what the pause, the byte-wise writes and the meter's
//     answer each cost);
//   - the processor time of a thread that waits 10 s for a slow reply (it must sleep in poll());
//   - discovery of 4 serial meters against the pauses and silences it must spend.
// Run: build/bench/meter_link/meter_link_bench
#include "meter_link/serial_port.h"
#include "meter_link/zorvik_interface.h"
#include "simulator/simulator.h"
#include "tests/support/meter_fixture.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

using steady = std::chrono::steady_clock;

double micros(steady::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// Median and 90th percentile of per-exchange figures. Google Benchmark's own time is a mean, which a
// few exchanges delayed by a busy machine (a 20 ms scheduling stall now and then) would pull far
// from what one exchange costs.
void report_quantiles(benchmark::State& state, const std::string& name, std::vector<double> values) {
    if (values.empty()) {
        return;
    }
    std::sort(values.begin(), values.end());
    state.counters[name + "_median"] = values[values.size() / 2];
    state.counters[name + "_p90"] = values[values.size() * 9 / 10];
}

void serial_exchange(benchmark::State& state) {
    meter_fixture f(1, 0);
    if (!f.link().get_device_list(false)) {
        state.SkipWithError("no meter");
        return;
    }
    const double pause_us = 1000.0 * f.link().delay_after_first_char_ms;
    std::string reply;
    std::vector<double> beyond;
    for (auto _ : state) {
        const auto start = steady::now();
        benchmark::DoNotOptimize(
            f.link().sendZORVIKcmd(0, whole_command, false, true, "getserialnumber", reply));
        beyond.push_back(micros(steady::now() - start) - pause_us);
    }
    state.counters["pause_ms"] = f.link().delay_after_first_char_ms;
    report_quantiles(state, "us_beyond_pause", beyond);
}
BENCHMARK(serial_exchange)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The same exchange done step by step on the serial port layer, each step timed: the drain and first
// byte, how late the 50 ms pause ends (a thread's wake-up, sleeping with the default timer slack and
// with the 1 us slack the link uses), the other bytes one write each, and the wait from the carriage
// return to the reply's line feed (the pseudo-terminal's hand-over both ways, the meter thread's
// wake-up and its answer). Against the meter, a minimal responder thread on a bare pseudo-terminal
// shows what the pseudo-terminal and two wake-ups cost by themselves.
void serial_exchange_parts(benchmark::State& state) {
    const bool minimal_responder = state.range(0) == 1;
    zsim::simulator sim;
    std::filesystem::path device;
    int master = -1;
    std::thread responder;
    if (minimal_responder) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        char name[128] = {};
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
            ::ptsname_r(master, name, sizeof name) != 0) {
            state.SkipWithError("no pseudo-terminal");
            return;
        }
        device = name;
        responder = std::thread([master] {
            char buffer[256];
            for (;;) {
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n <= 0) {
                    return;
                }
                if (std::find(buffer, buffer + n, '\r') != buffer + n &&
                    ::write(master, "ZV10000\r\n", 9) != 9) {
                    return;
                }
            }
        });
    } else {
        sim.add_serial_meter(zsim::default_meter_config(1));
        device = sim.serial_path(0);
    }
    std::unique_ptr<serial_port> port;
    if (serial_port::open(device, port) != serial_port::open_result::ok) {
        state.SkipWithError("cannot open the port");
        return;
    }
    const std::string command = "getserialnumber\r";
    std::vector<double> first, late_default, late_tight, rest, answer, total;
    int round = 0;
    for (auto _ : state) {
        const bool tight = round++ % 2 == 1;
        const auto t0 = steady::now();
        while (port->bytes_waiting().value_or(0) > 0) {
            unsigned char dropped = 0;
            port->read_byte(dropped);
        }
        port->write_byte(static_cast<unsigned char>(command[0]));
        const auto t1 = steady::now();
        const int slack = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        if (tight) {
            ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (tight) {
            ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack), 0, 0, 0);
        }
        const auto t2 = steady::now();
        for (std::size_t i = 1; i < command.size(); ++i) {
            port->write_byte(static_cast<unsigned char>(command[i]));
        }
        const auto t3 = steady::now();
        for (;;) {
            unsigned char byte = 0;
            const int got = port->read_byte(byte);
            if (got < 0 || (got == 1 && byte == '\n')) {
                break;
            }
            if (got == 0 && !port->wait_readable(steady::now() + std::chrono::seconds(2))) {
                break;
            }
        }
        const auto t4 = steady::now();
        first.push_back(micros(t1 - t0));
        (tight ? late_tight : late_default).push_back(micros(t2 - t1) - 50000.0);
        rest.push_back(micros(t3 - t2));
        answer.push_back(micros(t4 - t3));
        total.push_back(micros(t4 - t0) - 50000.0);
    }
    port.reset(); // the responder's read of the master fails once the slave is closed
    if (minimal_responder) {
        responder.join();
        ::close(master);
    }
    report_quantiles(state, "us_drain_and_first_byte", first);
    report_quantiles(state, "us_pause_late_default_slack", late_default);
    report_quantiles(state, "us_pause_late_1us_slack", late_tight);
    report_quantiles(state, "us_other_15_bytes", rest);
    report_quantiles(state, "us_cr_to_line_feed", answer);
    report_quantiles(state, "us_beyond_pause", total);
}
BENCHMARK(serial_exchange_parts)
    ->ArgName("minimal_responder")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(60);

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
