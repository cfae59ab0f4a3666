// Log download of a full 4096-sample capture from a simulated serial meter on a pseudo-terminal,
// with the meter's reply bytes unpaced (what the program itself costs per line) and paced at
// 115200 baud (how close the download comes to the wire).
//
//   build/bench/meter_commands/meter_commands_bench
//
// Counters: us_per_line (whole download / 4096), us_per_line_after_pause (without the fixed 50 ms
// first-character pause of the command), wire_ms (the block's bytes at 10 bits per byte, 115200
// baud), ratio_to_wire (download time / wire time).
#include "meter_link/zorvik_interface.h"
#include "simulator/simulator.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int samples = 4096;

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
        sim.write_inventory_lists(folder / "Morvell" / "Inventory");
        link = std::make_unique<Brellan::zorvik_interface>("Morvell/");
        link->set_documents_folder(folder);
        link->set_device_directory(folder / "dev");
        const auto names = link->get_device_list(false);
        if (!names || names->size() != 1) {
            throw std::runtime_error("the simulated meter was not found");
        }
        id = names->front();
        // 512 ms sampled every 125 us: exactly 4096 samples, kept in the log.
        if (link->captureflash(id, 3, 0, 0.0, 2, 0, 0, 512, 1, 0, true) != 0) {
            throw std::runtime_error("capture refused");
        }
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
}

} // namespace

BENCHMARK(getlogdata_4096)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(getlogdata_4096)->Arg(115200)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
