// Log download of a full 4096-sample capture from a simulated serial meter on a pseudo-terminal,
// with the meter's reply bytes unpaced (what the program itself costs per line) and paced at
// 115200 baud (how close the download comes to the wire).
//
//   build/bench/meter_commands/meter_commands_bench
//
// Counters: us_per_line (whole download / 4096), us_per_line_after_pause (without the fixed 50 ms
// first-character pause of the command), wire_ms (the block's bytes at 10 bits per byte, 115200
// baud), ratio_to_wire (download time / wire time), meter_send_ms (how long the simulated meter
// takes to send the block to a plain reader), ratio_to_meter (download time / meter_send_ms).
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

// Captures 512 ms sampled every 125 us (exactly 4096 samples, kept in the log), then times how long
// the meter takes to send the log block to a plain reader that takes every byte as it comes: the
// meter's own pace, against which the program's download is compared.
double time_raw_block(const std::filesystem::path& device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) {
        throw std::runtime_error("cannot open the meter");
    }
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    const auto exchange = [fd](const std::string& command, int lines) {
        const std::string bytes = command + '\r';
        if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("cannot write to the meter");
        }
        const auto start = std::chrono::steady_clock::now();
        int line_ends = 0;
        pollfd pfd{fd, POLLIN, 0};
        while (line_ends<lines&& ::poll(&pfd, 1, 5000)> 0) {
            char buffer[4096];
            const auto n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            line_ends += static_cast<int>(std::count(buffer, buffer + n, '\n'));
        }
        if (line_ends < lines) {
            throw std::runtime_error("the meter did not answer " + command);
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    exchange("captureflash 3 low 0.000000e+00 2 1 0 512 1 0", 1);
    const double seconds = exchange("getlogdata", samples + 3);
    ::close(fd);
    return seconds;
}

struct bench_meter {
    explicit bench_meter(int baud) {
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
        raw_block_seconds = time_raw_block(sim.serial_path(0));
        sim.write_inventory_lists(folder / "Morvell" / "Inventory");
        link = std::make_unique<Brellan::zorvik_interface>("Morvell/");
        link->set_documents_folder(folder);
        link->set_device_directory(folder / "dev");
        const auto names = link->get_device_list(false);
        if (!names || names->size() != 1) {
            throw std::runtime_error("the simulated meter was not found");
        }
        id = names->front();
        // The block's size on the wire: the command and every reply line as received.
        std::string reply;
        const double count = link->send_zorvik_cmd(id, "getlogdata", reply);
        if (static_cast<int>(count) != samples) {
            throw std::runtime_error("the log holds " + std::to_string(count) + " samples");
        }
        wire_bytes = std::string("getlogdata\r").size() + reply.size();
        const int index = link->find_meter(id);
        for (int line = 0; line < samples + 2; ++line) {
            link->sendZORVIKcmd(index, 0, true, true, "getlogdata", reply);
            wire_bytes += reply.size();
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
    std::size_t wire_bytes = 0;
    double raw_block_seconds = 0;
};

void getlogdata_4096(benchmark::State& state) {
    const int baud = static_cast<int>(state.range(0));
    bench_meter meter(baud);
    std::vector<double> time(samples), light(samples);
    double interval = 0;
    int count = 0;
    std::chrono::duration<double> total{0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double result = meter.link->getlogdata(meter.id, time, {}, {}, {}, {}, {}, light, interval,
                                                     count, false, false, nullptr);
        total += std::chrono::steady_clock::now() - start;
        if (result != 0 || count != samples) {
            state.SkipWithError("download failed");
            break;
        }
        benchmark::DoNotOptimize(light.data());
    }
    const double per_download = total.count() / static_cast<double>(state.iterations());
    const double wire = static_cast<double>(meter.wire_bytes) * 10.0 / 115200.0;
    state.counters["us_per_line"] = per_download / samples * 1e6;
    state.counters["us_per_line_after_pause"] = (per_download - 0.050) / samples * 1e6;
    state.counters["wire_ms"] = wire * 1e3;
    state.counters["ratio_to_wire"] = per_download / wire;
    state.counters["meter_send_ms"] = meter.raw_block_seconds * 1e3;
    state.counters["ratio_to_meter"] = per_download / meter.raw_block_seconds;
}

} // namespace

BENCHMARK(getlogdata_4096)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(getlogdata_4096)->Arg(115200)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();
