/*
 * Turns panel values into capture settings, and a meter's replies into messages, range changes,
 * result rows and recording lines. Before a capture, read_capture_settings corrects out-of-range
 * input and notes what to tell the user. Afterwards capture_failure_for words a failed result,
 * percent_warning and auto_range_step deal with the peak percent, and the row and line functions
 * prepare display and recording. The functions keep no state and send nothing to a meter; acting
 * on what they return is left to the caller.
 */
#include "workflows/flash_capture_decisions.h"

#include "reports/core.h"

#include <cmath>
#include <limits>

namespace Brellan {

namespace {

constexpr int64_t max_duration_ms = 40000;
constexpr int min_duration_ms = 1;

// Limits the value before callers cast it to int32_t, since casting a double outside that range is
// undefined. std::fmax drops not-a-number in favour of low, so callers test for it first to choose
// their own answer.
double clamped_trunc(double value) {
    constexpr double low = std::numeric_limits<int32_t>::min();
    constexpr double high = std::numeric_limits<int32_t>::max();
    return std::trunc(std::fmin(std::fmax(value, low), high));
}

} // namespace

capture_settings_reading read_capture_settings(const flash_setup_values& values, capture_scope scope,
                                               bool silent, const QLocale& locale) {
    capture_settings_reading reading;
    capture_settings& s = reading.settings;
    const bool selected = scope == capture_scope::selected_meter;
    // Silence is honoured for the selected meter alone: with another scope the messages are filled
    // in even when silent is true.
    const bool messages = !(selected && silent);

    // Without a trigger choice the trigger fields keep their defaults, and so does the minimum
    // light level when its text is rejected.
    if (values.trigger) {
        s.trigger_type = static_cast<int>(*values.trigger);
        switch (*values.trigger) {
        // The word each edge box sends follows the item's index, not its text: the two boxes list
        // their transitions in opposite order.
        case trigger_source::trigger_in:
            s.trigger_level = values.trigger_in_edge_index;
            s.trigger_offset_ms = values.trigger_in_prelay_ms;
            break;
        case trigger_source::trigger_out:
            s.trigger_level = values.trigger_out_edge_index;
            s.trigger_offset_ms = values.trigger_out_delay_ms;
            break;
        case trigger_source::light_level: {
            s.trigger_offset_ms = values.light_level_prelay_ms;
            bool ok = false;
            const double level = locale.toDouble(values.min_light_level_text, &ok);
            // "nan" and "inf" parse as numbers but are no level a meter can compare with; they would
            // go out as words the meter refuses.
            if (ok && std::isfinite(level)) {
                s.min_light_level = level;
            } else if (messages) {
                reading.light_level_message = "Illegal Minimum Light Level.  Ignoring value.";
            }
            break;
        }
        case trigger_source::manual:
            break;
        }
    }

    s.time_out_secs = values.time_out_secs;
    // Held in 64 bits so that the conversion from seconds has room: 3000000 seconds is 3000000000
    // ms, beyond a 32-bit int.
    int64_t duration = values.integration_time;
    if (values.integration_in_seconds) {
        duration *= 1000;
    }
    // Checked after the conversion, so one limit serves both units: 41 seconds becomes 41000 and
    // is cut to 40000.
    if (duration > max_duration_ms) {
        reading.integration_time_box = 40;
        duration = max_duration_ms;
        if (!selected) {
            reading.integration_time_message = "Integration time greater than 40 seconds.  Setting to 40.";
        } else if (!silent) {
            reading.integration_time_message = "Integration time greater than 40 seconds.  Setting to 40s.";
        }
    } else if (duration < min_duration_ms) {
        reading.integration_time_box = 1;
        duration = min_duration_ms;
        if (messages) {
            reading.integration_time_message = "Integration time less than 1 milliseconds.  Setting to 1ms.";
        }
    }
    s.duration_ms = static_cast<int>(duration);
    s.capture_only_above_min = values.only_save_above_min ? 1 : 0;
    return reading;
}

int32_t result_as_code(double result) {
    if (std::isnan(result)) {
        return std::numeric_limits<int32_t>::min();
    }
    const double whole = clamped_trunc(result);
    // Keeps code 0 for a result of exactly 0: a fraction such as 0.4 becomes 1, and -0.4 becomes
    // -1.
    if (whole == 0 && result != 0) {
        return result < 0 ? -1 : 1;
    }
    return static_cast<int32_t>(whole);
}

// Unlike result_as_code, this lets fractions fall to 0: 0.4 gives 0, and 95.9 gives 95.
int32_t truncate_percent(double percent) {
    if (std::isnan(percent)) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(clamped_trunc(percent));
}

capture_failure capture_failure_for(double result, capture_scope scope, const format_locale& locale) {
    const bool selected = scope == capture_scope::selected_meter;
    switch (result_as_code(result)) {
    case -510:
        return {"Select Factor",
                selected ? "A valid Factor must be selected to detect flash light level."
                         : "A valid Factor must be selected to detect flash light levels.",
                false};
    case -511:
        return {"Erase Data", "Data found on device.  Erase with Erase from File menu.", false};
    case -512:
        return {"Trigger Timeout", "Trigger not sensed within Timeout period.", false};
    case -513:
        return {"Bad Trigger Value",
                "Range/sensitivity combination cannot read as high as Minimum Light Level.", true};
    case -999:
        return {"Flash Not Supported", "Flash capture is not supported on this device.", false};
    default:
        break;
    }
    // result_as_code maps not-a-number to the lowest int32_t; formatting the raw result keeps that
    // number out of the title.
    const std::string code =
        std::isnan(result) ? format_n0(result, locale) : format_n0(result_as_code(result), locale);
    return {"Error(" + code + ")", "Unknown error detected.", false};
}

// Exactly 5 and 95 give no warning, nor does not-a-number, which fails both comparisons. The
// percent is compared untruncated, so 95.2 does warn.
std::optional<std::string> percent_warning(double percent, capture_scope scope, bool auto_range) {
    const bool selected = scope == capture_scope::selected_meter;
    if (percent < 5) {
        const std::string start = selected ? "Peak percent of range is below 5%."
                                           : "Peak percent of range is below 5% on one or more devices.";
        return start + (auto_range ? "  Next capture will auto-increase Range Selection if possible."
                                   : "  Increase Range Selection value if possible.");
    }
    if (percent > 95) {
        const std::string start = selected ? "Peak percent of range is above 95%."
                                           : "Peak percent of range is above 95% on one or more devices.";
        return start + (auto_range ? "  Next capture will auto-decrease Range Selection if possible."
                                   : "  Decrease Range Selection value if possible.");
    }
    return std::nullopt;
}

// Moves one sensitivity step per call, and changes the resistor when the sensitivity is already at
// its end. Below 5 % at resistor 2, high, a generation 3 meter goes to resistor 3, low; above 95 %
// at resistor 3, low, it goes to resistor 2, high. step.resistor is assigned only when it changes.
range_step auto_range_step(double percent, int sensitivity, int resistor, std::optional<int> generation) {
    constexpr int low = 0;
    constexpr int high = 2;
    range_step step;
    step.sensitivity = sensitivity;
    const bool below = percent < 5;
    const bool above = percent > 95;
    // Within the resistor first: the sensitivity moves without a command to the meter.
    if (below && (sensitivity == low || sensitivity == low + 1)) {
        step.sensitivity = sensitivity + 1;
        return step;
    }
    if (above && (sensitivity == low + 1 || sensitivity == high)) {
        step.sensitivity = sensitivity - 1;
        return step;
    }
    // Set before the generation is looked at, so a call without one returns with the need marked,
    // and a second call with it can finish the step. A percent from 5 to 95 gets this far too, but
    // changes nothing.
    step.generation_needed = true;
    // A first-generation meter has one resistor only.
    if (!generation || *generation < 2) {
        return step;
    }
    // Resistor 4, the 100pA range, is out of reach for generation 2.
    const int top_resistor = *generation == 2 ? 3 : 4;
    if (below && resistor < top_resistor) {
        step.resistor = resistor + 1;
        step.sensitivity = low;
    } else if (above && resistor > 1) {
        step.resistor = resistor - 1;
        step.sensitivity = high;
    }
    return step;
}

int generation_of(double reply) {
    if (std::isnan(reply)) {
        // 0 counts as below 2 in auto_range_step, so a not-a-number reply leaves the resistor
        // alone.
        return 0;
    }
    return static_cast<int>(clamped_trunc(reply));
}

std::string range_text(int resistor) {
    switch (resistor) {
    case 1:
        return "1mA";
    case 2:
        return "3uA";
    case 3:
        return "300nA";
    case 4:
        return "100pA";
    default:
        return {};
    }
}

std::string sensitivity_text(int sensitivity) {
    switch (sensitivity) {
    case 0:
        return "Low";
    case 1:
        return "Med";
    case 2:
        return "High";
    default:
        return {};
    }
}

results_row good_results_row(const std::string& meter_id, const flash_summary& summary, int resistor,
                             int sensitivity, const format_locale& locale) {
    results_row row;
    row[meter_column] = meter_id;
    row[average_column] = core::get_scientific_notation(summary.average, 3);
    row[peak_column] = core::get_scientific_notation(summary.peak, 3);
    row[integral_column] = core::get_scientific_notation(summary.integral, 3);
    row[time_over_10_column] = core::get_scientific_notation(summary.time_over_10_perc, 3);
    row[percent_column] = format_n0(summary.percent_of_range, locale);
    row[range_column] = range_text(resistor);
    row[sensitivity_column] = sensitivity_text(sensitivity);
    return row;
}

results_row failed_results_row(const std::string& meter_id, const std::string& failure_word, int resistor,
                               int sensitivity) {
    results_row row;
    row[meter_column] = meter_id;
    // The failure word takes the average's place; the peak, integral, time and percent cells are
    // not filled in.
    row[average_column] = failure_word;
    row[range_column] = range_text(resistor);
    row[sensitivity_column] = sensitivity_text(sensitivity);
    return row;
}

std::string recording_header_line(const std::vector<std::string>& column_headers) {
    // Names the time stamp that recording_line puts first; after it, headers and cells must come
    // in the same column order.
    std::string line = "Date-Time";
    for (const std::string& header : column_headers) {
        line += ',';
        line += header;
    }
    return line;
}

std::string recording_line(const local_date_time& time, const std::vector<std::string>& cells,
                           const format_locale& locale) {
    std::string line = format_line_time_stamp(time, locale);
    for (const std::string& cell : cells) {
        // The comma goes before the cell because the time stamp already opens the line; an empty
        // list gives the time stamp alone.
        line += ',';
        line += cell;
    }
    return line;
}

} // namespace Brellan
