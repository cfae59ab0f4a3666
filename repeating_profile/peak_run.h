// The arithmetic of a repeating-profile run, without widgets: what getpeak and brellan-cli share.
//
// A run repeats one peak-stream capture (startpeak, then the meter's lines) a chosen number of
// times. Each capture holds one pulse; its times count from the capture's own start, so the run
// moves every pulse along by the time that passed between reading the first pulse and reading this
// one, and the pulses line up on one time axis. The run keeps the integral over all pulses, the
// number of pulses and, per meter, how many table rows its points have filled.
#pragma once

#include "meter_link/zorvik_interface.h"
#include "reports/table_source.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Brellan {

// Index of "Rise" in the peak type box; any other index is a fall.
constexpr int peak_type_rise = 0;

// Entries of each fresh time and light-level array of a capture: the most lines a meter's capture
// keeps, the end line included.
inline constexpr std::size_t peak_capture_entries = 300;

// The time that marks the end of a pulse's points (at the end line and at every saturation line).
inline constexpr double peak_end_marker = -1.0;

// The peak-stream multiplier: the factor for a rise, 1 / factor for a fall (factor 5 gives 5 and 0.2).
double peak_multiplier(int peak_type_index, double factor);

// The light-level presets of the Repeating Profile page and the feedback resistor each makes a run
// use: 1 (1 mA full scale) for a high light level, 2 (3 uA) for medium, 3 (300 nA) for low.
enum class peak_preset { high_light, medium_light, low_light };
int peak_preset_resistor(peak_preset preset);

// A run on one meter at the preset's resistor: the resistor the meter uses now is asked for and
// remembered, `resistor` is selected in the form the meter does not store (its answer is not looked
// at), `run` runs, and the remembered resistor is selected again the same way. Returns what `run`
// returned.
int run_at_resistor(zorvik_interface& link, const std::string& meter_id, int resistor,
                    const std::function<int()>& run);

// Text of the error label after a run that ended with `result` (nonzero): 1 "Saturation detected",
// 2 the time-out text of the peak type, 3 "Miscellaneous data error", anything else the empty text.
std::string peak_run_error_text(int result, int peak_type_index);

// What one meter's arrays of a capture give the run.
struct pulse_points {
    // Points before the first end marker. Arrays without an end marker (a capture that filled all
    // its lines without the meter's end line) count every entry, so chart and table get the same
    // points.
    std::size_t count = 0;
    // Trapezoid integral over consecutive points of the pulse, in light-level units times seconds.
    double integral = 0;
};

// Walks one meter's arrays of a capture up to the first end marker: moves every time of 0 or more
// along by `offset_secs` (in place) and integrates the light level over consecutive points whose
// times are both 0 or more. Entries past the light array's end count as light level 0.
pulse_points offset_pulse(std::span<double> time, std::span<const double> light, double offset_secs);

// The three result boxes: "Integral (all peaks)" in "{0:G4}", "Number of Peaks" as a whole number,
// and "Frequency of Peaks" in "{0:G2}" of (pulses - 1) / elapsed seconds, or "N/A" for one pulse (or
// none, or no time elapsed, where the frequency has no value).
std::string peak_integral_text(double integral);
std::string peak_count_text(int pulses);
std::string peak_frequency_text(int pulses, double elapsed_secs);

// The running totals of one run.
class peak_run {
public:
    explicit peak_run(std::size_t meters = 1) : filled_rows_(meters, 0) {}

    // The clock time at which the first capture's data was read, in seconds.
    void set_first_read_time(double t0_secs) { t0_ = t0_secs; }
    double first_read_time() const { return t0_; }

    // A capture whose lines were all read and parsed: counts its pulse.
    void count_pulse() { ++pulses_; }
    // Meter k's arrays of the counted capture, read at tc_secs: offsets them, adds their integral
    // and their points to the meter's filled rows. Returns what they gave.
    pulse_points add_meter_points(std::size_t k, std::span<double> time, std::span<const double> light,
                                  double tc_secs);

    double integral() const { return integral_; }
    int pulses() const { return pulses_; }
    // Rows of the table that meter k's points have filled so far.
    std::size_t filled_rows(std::size_t k) const { return k < filled_rows_.size() ? filled_rows_[k] : 0; }

    std::string integral_text() const { return peak_integral_text(integral_); }
    std::string count_text() const { return peak_count_text(pulses_); }
    std::string frequency_text(double tc_secs) const { return peak_frequency_text(pulses_, tc_secs - t0_); }
    // The frequency that text shows, in pulses per second; none where it shows "N/A".
    std::optional<double> frequency(double tc_secs) const {
        const double elapsed = tc_secs - t0_;
        if (pulses_ <= 1 || !(elapsed > 0)) {
            return std::nullopt;
        }
        return (pulses_ - 1) / elapsed;
    }

private:
    double t0_ = 0;
    double integral_ = 0;
    int pulses_ = 0;
    std::vector<std::size_t> filled_rows_;
};

// The run's table: column 0 "Time (secs)", then one column per meter headed by its id; every data
// row one point, its time and light level in "{0:G7}".
inline constexpr char peak_time_column_header[] = "Time (secs)";
std::string peak_cell_text(double value);

struct peak_capture_update;
// Where one meter's points of a good capture go in the table. At the run's first capture the first
// meter's points build the table anew with as many empty rows; the first meter's times go into
// column 0, every meter's light levels into its own column, both from the meter's filled rows on,
// the table growing as needed.
struct peak_table_step {
    bool rebuild = false; // columns anew (time column and one per meter) with `rows` empty rows
    std::size_t rows = 0;
    bool times = false;   // the points' times go into column 0
    int level_column = 1; // the column of the meter's light levels
    std::size_t first_row = 0;
};
peak_table_step peak_table_step_for(const peak_capture_update& update);

// The table of one run kept as texts, filled step by step as the window fills its grid, and written
// as the window writes its grid without the entry row: the header line alone while no capture has
// given points. A cell that no point reached is empty.
class peak_table final : public table_source {
public:
    explicit peak_table(std::vector<std::string> meter_ids)
        : meter_ids_(std::move(meter_ids)), columns_(meter_ids_.size() + 1) {}
    void add(const peak_capture_update& update);

    int column_count() const override { return static_cast<int>(columns_.size()); }
    std::string header_text(int column) const override;
    int row_count() const override { return static_cast<int>(rows_); }
    std::optional<std::string> cell_text(int row, int column) const override;

private:
    void write(std::size_t column, std::size_t first_row, std::span<const double> values);
    std::vector<std::string> meter_ids_;
    std::vector<std::vector<std::string>> columns_;
    std::size_t rows_ = 0;
};

// The settings of a run, as the setup page gives them.
struct peak_run_settings {
    double multiplier = 5;
    int timeout_secs = 5; // 0 waits without limit
    int capture_count = 1;
    int capture_time_ms = 50;
};

// One meter's points of a good capture, handed to whoever shows the run.
struct peak_capture_update {
    int capture = 0;              // c, from 0
    std::size_t meter = 0;        // k, in list order
    std::size_t first_row = 0;    // the meter's filled rows before these points
    std::span<const double> time; // the pulse's points, times offset (count entries)
    std::span<const double> light;
    double tc_secs = 0; // when this capture's data was read
};

// Seconds on a clock that never jumps (the run measures intervals only).
double peak_run_clock_secs();

// A run: for c = 0 to capture_count - 1, fresh arrays of 300 zeros per meter, startpeak_all (its
// result not examined), await_startpeak_data, the read time tc (t0 for the first capture); a nonzero
// result ends the run and is returned, the capture unshown. Otherwise the pulse is counted and, meter
// by meter, its points are offset and integrated into `run` and handed to `show`. Returns 0 when
// every capture succeeded (a count of 0 or less captures nothing).
int run_peak_captures(zorvik_interface& link, const std::vector<std::string>& meter_id,
                      const peak_run_settings& settings, peak_run& run,
                      const std::function<void(const peak_capture_update&)>& show,
                      const std::function<double()>& clock_secs = peak_run_clock_secs);

} // namespace Brellan
