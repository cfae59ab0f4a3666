// Log download of a full 4096-sample capture from a simulated serial meter on a pseudo-terminal,
// with the meter's reply bytes unpaced (what the program itself costs per line) and paced at
// 115200 baud (how close the download comes to the wire).
//
//   build/bench/meter_commands/meter_commands_bench
//
// Every figure is a median over the runs. Counters:
//   wire_ms          the command and the whole reply block at 10 bits per byte, 115200 baud
//   meter_alone_ms   the simulated meter sending the block to a plain reader that writes the command
//                    in one piece and takes every byte as it comes (the baseline: no program at all)
//   program_ms       getlogdata through the meter link, including its 50 ms first-character pause
//   us_per_line, us_per_line_after_pause   program_ms / 4096, with and without that pause
//   ratio_to_wire    program_ms / wire_ms
//   ratio_to_meter_alone   (program_ms - the 50 ms pause) / meter_alone_ms: the program's own share
#include "meter_link/zorvik_interface.h"
#include "simulator/simulator.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int samples = 4096;
constexpr double first_char_pause_s = 0.050;

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

struct raw_block {
    double seconds = 0;    // median over the runs
    std::size_t bytes = 0; // the reply block as received
};

// Captures 512 ms sampled every 125 us (exactly 4096 samples, kept in the log), then times how long
// the meter takes to send the log block to a plain reader that takes every byte as it comes: the
// meter's own pace, against which the program's download is compared.
raw_block time_raw_block(const std::filesystem::path& device, int runs) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) {
        throw std::runtime_error("cannot open the meter");
    }
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    std::size_t bytes = 0;
    const auto exchange = [fd, &bytes](const std::string& command, int lines) {
        const std::string line = command + '\r';
        bytes = 0;
        const auto start = std::chrono::steady_clock::now();
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            throw std::runtime_error("cannot write to the meter");
        }
        int line_ends = 0;
        pollfd pfd{fd, POLLIN, 0};
        while (line_ends<lines&& ::poll(&pfd, 1, 5000)> 0) {
            char buffer[4096];
            const auto n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            bytes += static_cast<std::size_t>(n);
            line_ends += static_cast<int>(std::count(buffer, buffer + n, '\n'));
        }
        if (line_ends < lines) {
            throw std::runtime_error("the meter did not answer " + command);
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    exchange("captureflash 3 low 0.000000e+00 2 1 0 512 1 0", 1);
    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
        seconds.push_back(exchange("getlogdata", samples + 3));
    }
    ::close(fd);
    return {median(seconds), bytes};
}

struct bench_meter {
    bench_meter(int baud, int raw_runs) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "meter-commands-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a temp folder");
        }
        folder = pattern;
        std::filesystem::create_directories(folder / "dev");
        zsim::meter_config config = zsim::default_meter_config(1);
        config.factor_in_use = 1;
        config.baud_pacing = baud;
        sim.add_serial_meter(config);
        raw = time_raw_block(sim.serial_path(0), raw_runs);
        sim.write_inventory_lists(folder / "Morvell" / "Inventory");
        link = std::make_unique<Brellan::zorvik_interface>("Morvell/");
        link->set_documents_folder(folder);
        link->set_device_directory(folder / "dev");
        const auto names = link->get_device_list(false);
        if (!names || names->size() != 1) {
            throw std::runtime_error("the simulated meter was not found");
        }
        id = names->front();
        std::string reply;
        const double count = link->send_zorvik_cmd(id, "getlogdata", reply);
        if (static_cast<int>(count) != samples) {
            throw std::runtime_error("the log holds " + std::to_string(count) + " samples");
        }
        const int index = link->find_meter(id);
        for (int line = 0; line < samples + 2; ++line) {
            link->sendZORVIKcmd(index, 0, true, true, "getlogdata", reply);
        }
    }
    ~bench_meter() {
        link.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    std::filesystem::path folder;
    zsim::simulator sim;
    std::unique_ptr<Brellan::zorvik_interface> link;
    std::string id;
    raw_block raw;
};

void getlogdata_4096(benchmark::State& state) {
    const int baud = static_cast<int>(state.range(0));
    bench_meter meter(baud, baud > 0 ? 3 : 20);
    std::vector<double> time(samples), light(samples);
    double interval = 0;
    int count = 0;
    std::vector<double> runs;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double result = meter.link->getlogdata(meter.id, time, {}, {}, {}, {}, {}, light, interval,
                                                     count, false, false, nullptr);
        runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (result != 0 || count != samples) {
            state.SkipWithError("download failed");
            break;
        }
        benchmark::DoNotOptimize(light.data());
    }
    const double program = median(runs);
    const double wire =
        static_cast<double>(std::string("getlogdata\r").size() + meter.raw.bytes) * 10.0 / 115200.0;
    state.counters["wire_ms"] = wire * 1e3;
    state.counters["meter_alone_ms"] = meter.raw.seconds * 1e3;
    state.counters["program_ms"] = program * 1e3;
    state.counters["us_per_line"] = program / samples * 1e6;
    state.counters["us_per_line_after_pause"] = (program - first_char_pause_s) / samples * 1e6;
    state.counters["ratio_to_wire"] = program / wire;
    state.counters["ratio_to_meter_alone"] = (program - first_char_pause_s) / meter.raw.seconds;
}

} // namespace

BENCHMARK(getlogdata_4096)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(getlogdata_4096)->Arg(115200)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

BENCHMARK_MAIN();
