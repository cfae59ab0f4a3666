/*
 * Runs the captures of a repeating profile and keeps their figures, without any window code.
 * run_peak_captures starts the meters, waits for their data, and passes each meter's points
 * through peak_run::add_meter_points, where offset_pulse moves them onto the run's common time
 * axis and integrates them. The result goes to a callback as a peak_capture_update, which
 * peak_table_step_for turns into table positions. The text functions format the figures for
 * display.
 */
#include "repeating_profile/peak_run.h"

#include "meter_commands/command_text.h"
#include "reports/dotnet_format.h"

#include <chrono>

namespace Brellan {

double peak_multiplier(int peak_type_index, double factor) {
    return peak_type_index == peak_type_rise ? factor : 1.0 / factor;
}

int peak_preset_resistor(peak_preset preset) {
    switch (preset) {
    case peak_preset::high_light:
        return 1;
    case peak_preset::medium_light:
        return 2;
    case peak_preset::low_light:
        return 3;
    }
    return 1;
}

// The former resistor must be read before the switch, since afterwards the meter would report the
// new one. It is selected again whatever result the run returns, and that result is passed on.
int run_at_resistor(zorvik_interface& link, const std::string& meter_id, int resistor,
                    const std::function<int()>& run) {
    const int former_resistor = command_text::truncate_to_int(link.getfeedbackresnumber(meter_id));
    link.usefeedbackres(meter_id, resistor, false, false, false);
    const int result = run();
    link.usefeedbackres(meter_id, former_resistor, false, false, false);
    return result;
}

std::string peak_run_error_text(int result, int peak_type_index) {
    switch (result) {
    case 1:
        return "Saturation detected";
    case 2:
        return peak_type_index == peak_type_rise ? "Rise Timeout.  Rise multiplier may be too high for range."
                                                 : "Fall Timeout.";
    case 3:
        return "Miscellaneous data error";
    default:
        // Success and codes without a text of their own, such as -994, give an empty string.
        return {};
    }
}

// Shifts the times in place, so the caller's buffer holds run time afterwards. Negative times are
// neither shifted nor integrated, yet they still count as points.
pulse_points offset_pulse(std::span<double> time, std::span<const double> light, double offset_secs) {
    const auto level = [&](std::size_t i) { return i < light.size() ? light[i] : 0.0; };
    pulse_points out;
    out.count = time.size();
    for (std::size_t i = 0; i < time.size(); ++i) {
        // The end marker is tested before the sign, so it is never shifted or counted.
        if (time[i] == peak_end_marker) {
            out.count = i;
            break;
        }
        if (time[i] >= 0) {
            time[i] += offset_secs;
            // Both points of one pulse carry the same offset, so the difference is the pulse's own.
            if (i > 0 && time[i - 1] >= 0) {
                // Trapezoid rule: levels 2 and 4 at 0.1 s and 0.2 s add (2 + 4) / 2 * 0.1 = 0.3.
                out.integral += (level(i - 1) + level(i)) / 2 * (time[i] - time[i - 1]);
            }
        }
    }
    return out;
}

std::string peak_integral_text(double integral) {
    return format_g4(integral);
}

std::string peak_count_text(int pulses) {
    return std::to_string(pulses);
}

std::string peak_frequency_text(int pulses, double elapsed_secs) {
    // Written as a negated comparison so that a NaN time also gives "N/A".
    if (pulses <= 1 || !(elapsed_secs > 0)) {
        return "N/A";
    }
    // Pulses are counted but intervals are timed: 5 pulses over 2 s span 4 intervals, hence 2 per
    // second.
    return format_g2((pulses - 1) / elapsed_secs);
}

// The offset is the time since t0_, zero for the first capture. The integral adds up over all
// meters, while the row counts are kept per meter.
pulse_points peak_run::add_meter_points(std::size_t k, std::span<double> time, std::span<const double> light,
                                        double tc_secs) {
    const pulse_points points = offset_pulse(time, light, tc_secs - t0_);
    integral_ += points.integral;
    if (k >= filled_rows_.size()) {
        filled_rows_.resize(k + 1, 0);
    }
    filled_rows_[k] += points.count;
    return points;
}

std::string peak_cell_text(double value) {
    return format_g7(value);
}

// The window's table and peak_table both take their layout from here, so a change applies to both.
// Column 0 is the time, which puts meter k in column k + 1.
peak_table_step peak_table_step_for(const peak_capture_update& update) {
    peak_table_step step;
    step.rebuild = update.capture == 0 && update.meter == 0;
    step.rows = update.time.size();
    step.times = update.meter == 0;
    step.level_column = static_cast<int>(update.meter) + 1;
    step.first_row = update.first_row;
    return step;
}

// The run's first update must be meter 0 of capture 0: until the rebuild has made the columns,
// write drops the values.
void peak_table::add(const peak_capture_update& update) {
    const peak_table_step step = peak_table_step_for(update);
    if (step.rebuild) {
        columns_.assign(meter_ids_.size() + 1, std::vector<std::string>(step.rows));
        rows_ = step.rows;
    }
    if (step.times) {
        write(0, step.first_row, update.time);
    }
    write(static_cast<std::size_t>(step.level_column), step.first_row, update.light);
}

void peak_table::write(std::size_t column, std::size_t first_row, std::span<const double> values) {
    if (column >= columns_.size() || values.empty()) {
        return;
    }
    const std::size_t last = first_row + values.size();
    if (last > rows_) {
        // All columns grow together, because cell_text checks rows against rows_ alone. 300 values
        // from row 300 make every column 600 long, with blanks where nothing has been written yet.
        rows_ = last;
        for (auto& c : columns_) {
            c.resize(rows_);
        }
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        columns_[column][first_row + i] = peak_cell_text(values[i]);
    }
}

std::string peak_table::header_text(int column) const {
    if (column == 0) {
        return peak_time_column_header;
    }
    return meter_ids_.at(static_cast<std::size_t>(column - 1));
}

// No value means the cell does not exist; a cell not yet filled gives an empty string.
std::optional<std::string> peak_table::cell_text(int row, int column) const {
    if (column < 0 || static_cast<std::size_t>(column) >= columns_.size() || row < 0 ||
        static_cast<std::size_t>(row) >= rows_) {
        return std::nullopt;
    }
    return columns_[static_cast<std::size_t>(column)][static_cast<std::size_t>(row)];
}

double peak_run_clock_secs() {
    // The steady clock ignores changes of the system time. Its readings have no meaning as a date,
    // only their differences count.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A failed capture ends the run before it is counted or shown, so the totals cover good captures
// only.
int run_peak_captures(zorvik_interface& link, const std::vector<std::string>& meter_id,
                      const peak_run_settings& settings, peak_run& run,
                      const std::function<void(const peak_capture_update&)>& show,
                      const std::function<double()>& clock_secs) {
    const std::size_t meters = meter_id.size();
    std::vector<std::vector<double>> time(meters), light(meters);
    for (int c = 0; c < settings.capture_count; ++c) {
        std::vector<std::span<double>> time_spans, light_spans;
        for (std::size_t k = 0; k < meters; ++k) {
            // Zeroing removes the previous capture's data. The spans are taken after assign, which
            // may move the storage.
            time[k].assign(peak_capture_entries, 0.0);
            light[k].assign(peak_capture_entries, 0.0);
            time_spans.emplace_back(time[k]);
            light_spans.emplace_back(light[k]);
        }
        link.startpeak_all(meter_id, settings.multiplier, settings.capture_time_ms);
        const int r = link.await_startpeak_data(meter_id, time_spans, light_spans, settings.timeout_secs);
        // One reading serves all meters of the capture, so their curves get the same offset.
        const double tc = clock_secs();
        if (c == 0) {
            run.set_first_read_time(tc);
        }
        if (r != 0) {
            return r;
        }
        run.count_pulse();
        for (std::size_t k = 0; k < meters; ++k) {
            // Must be read before add_meter_points raises it: after two captures of 300 points the
            // third starts at row 600.
            const std::size_t first_row = run.filled_rows(k);
            const pulse_points points = run.add_meter_points(k, time[k], light[k], tc);
            peak_capture_update update;
            update.capture = c;
            update.meter = k;
            update.first_row = first_row;
            // These spans point into buffers that the next capture overwrites, so the callback
            // must copy whatever it keeps.
            update.time = std::span<const double>(time[k]).first(points.count);
            update.light = std::span<const double>(light[k]).first(points.count);
            update.tc_secs = tc;
            if (show) {
                show(update);
            }
        }
    }
    return 0;
}

} // namespace Brellan
