// Throughput of the display and table texts: every shown value and every table cell goes through them,
// up to 300,000 cells for a long repeating profile.
#include "reports/core.h"
#include "reports/dotnet_format.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <unistd.h>
#include <vector>

namespace {

// Meter-like values: currents and light levels over 15 decades, a few zeros and negatives.
std::vector<double> sample_values() {
    // The fixed seed makes the same 4096 values on each run, so the formatters are timed on
    // identical input and their figures can be compared.
    std::mt19937_64 random(20240305);
    std::uniform_real_distribution<double> decade(-15.0, 3.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> values(4096);
    for (double& v : values) {
        const double u = unit(random);
        // The exponent is what is drawn evenly, so each decade gets about as many values: a draw
        // of -6 gives 1e-6. An even draw of the value itself up to 1e3 would almost never give a
        // small one.
        v = std::pow(10.0, decade(random));
        // One draw decides both cases: below 0.02 gives a zero (about 2 in 100), from 0.02 up to
        // 0.05 a negative value (about 3 in 100).
        if (u < 0.02) {
            v = 0.0;
        } else if (u < 0.05) {
            v = -v;
        }
    }
    return values;
}

// Times one format call per iteration. The sample is made before the loop, so its cost is not
// counted, and the index wraps after the last value, so the library may choose any number of
// iterations.
template <typename Format> void run(benchmark::State& state, Format format) {
    const std::vector<double> values = sample_values();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(format(values[i]));
        i = (i + 1) % values.size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void scientific_notation(benchmark::State& state) {
    const int decimals = static_cast<int>(state.range(0));
    run(state, [decimals](double v) { return Brellan::core::get_scientific_notation(v, decimals); });
}
BENCHMARK(scientific_notation)->Arg(1)->Arg(2)->Arg(3);

void general_g7(benchmark::State& state) {
    run(state, [](double v) { return Brellan::format_g7(v); });
}
BENCHMARK(general_g7);

void general_g4(benchmark::State& state) {
    run(state, [](double v) { return Brellan::format_g4(v); });
}
BENCHMARK(general_g4);

void general_g2(benchmark::State& state) {
    run(state, [](double v) { return Brellan::format_g2(v); });
}
BENCHMARK(general_g2);

void whole_number_n0(benchmark::State& state) {
    // Ports, percentages and codes: whole numbers of up to a few digits, some with a fraction.
    std::vector<double> values = sample_values();
    // The scale moves magnitudes from 1e-15..1e3 to 1e-10..1e8, so 1e-2 becomes 1000. run() would
    // format the unscaled sample, hence the separate loop here.
    for (double& v : values) {
        v = v * 1e5;
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Brellan::format_n0(values[i]));
        i = (i + 1) % values.size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(whole_number_n0);

// A repeating profile of 150,000 points and two columns (300,000 cells) written to a file.
class profile_table : public Brellan::table_source {
public:
    explicit profile_table(int rows) {
        // The texts are made here, before the export loop starts, so csv_export does not time the
        // number formatting.
        for (int r = 0; r < rows; ++r) {
            cells_.push_back(Brellan::format_g7(r * 1e-5));
            cells_.push_back(Brellan::format_g7(1e-6 * (1.0 + std::sin(r * 0.01))));
        }
    }
    int column_count() const override { return 2; }
    std::string header_text(int column) const override { return column == 0 ? "Time (secs)" : "Device 1"; }
    // One more than the stored rows: 300,000 cells give 150,001, and row 150,000 is the one
    // without text.
    int row_count() const override { return static_cast<int>(cells_.size() / 2) + 1; }
    std::optional<std::string> cell_text(int row, int column) const override {
        // Cells lie row by row: row 3, column 1 is cell 7. The column must be 0 or 1, since 2
        // would land on the next row's first cell.
        const auto index = static_cast<std::size_t>(row) * 2 + static_cast<std::size_t>(column);
        if (index >= cells_.size()) {
            return std::nullopt; // the entry row
        }
        return cells_[index];
    }

private:
    std::vector<std::string> cells_;
};

void csv_export(benchmark::State& state) {
    const profile_table table(static_cast<int>(state.range(0)));
    // The process id keeps two runs at the same time from writing to one file.
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("brellan-reports-bench-" + std::to_string(getpid()) + ".csv"))
                                 .string();
    for (auto _ : state) {
        if (Brellan::core::write_datagridview_to_file(file, table, false) != 0) {
            state.SkipWithError("export failed");
            break;
        }
    }
    std::filesystem::remove(file);
    // An item is a table row, not a cell: each iteration counts 150,000.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(csv_export)->Arg(150000)->Unit(benchmark::kMillisecond);

} // namespace
