/*
 * Runs flash captures over the link and folds the replies into a meter_capture, whose code of 0
 * marks a usable summary. A single meter is captured and read back in one call; for several,
 * start_capture_of_meters goes first and read_back_capture then takes one meter at a time. The
 * auto-range step belongs after the read-back, since it changes the range and sensitivity that the
 * result reports.
 */
#include "workflows/flash_capture_steps.h"

#include <cmath>

namespace Brellan {

namespace {

void read_range(zorvik_interface& link, meter_capture& c) {
    c.resistor = link.get_flash_feedback_resistor_number(c.meter_id);
    c.sensitivity = link.get_flash_voltage_sensitivity(c.meter_id);
}

double read_summary(zorvik_interface& link, const std::string& meter_id, flash_summary& f) {
    return link.getflash(meter_id, f.peak, f.average, f.integral, f.time_over_10_perc, f.percent_of_range);
}

} // namespace

meter_capture capture_meter(zorvik_interface& link, const std::string& meter_id, const capture_settings& s) {
    meter_capture c;
    c.meter_id = meter_id;
    c.code = link.captureflash(meter_id, s.trigger_type, s.trigger_level, s.min_light_level, s.time_out_secs,
                               s.voltage_gain_stage, s.trigger_offset_ms, s.duration_ms, s.capture_to_flash,
                               s.capture_only_above_min, true);
    // Read on failure as well, because a failed row still shows range and sensitivity.
    read_range(link, c);
    if (c.code == 0) {
        c.captured = true;
        c.read_back_result = read_summary(link, meter_id, c.summary);
        // A capture answered with 0 whose getflash returns 3 ends with captured true and good()
        // false.
        c.code = c.read_back_result;
    }
    return c;
}

double start_capture_of_meters(zorvik_interface& link, const meter_id_list& meter_ids,
                               const capture_settings& s) {
    return link.captureflash_all(meter_ids, s.trigger_type, s.trigger_level, s.min_light_level,
                                 s.time_out_secs, s.voltage_gain_stage, s.trigger_offset_ms, s.duration_ms,
                                 s.capture_to_flash, s.capture_only_above_min);
}

meter_capture read_back_capture(zorvik_interface& link, const std::string& meter_id) {
    meter_capture c;
    c.meter_id = meter_id;
    const double read = read_summary(link, meter_id, c.summary);
    c.captured = true;
    c.read_back_result = read;
    read_range(link, c);
    if (read != 0) {
        c.code = read;
    } else if (c.summary.peak < 0 || std::isnan(c.summary.peak)) {
        // Reached only when the read-back gave 0, so its code takes precedence over the peak. NaN
        // needs its own test because NaN < 0 is false; as a code it still makes good() false.
        c.code = c.summary.peak;
    }
    return c;
}

void apply_auto_range_step(zorvik_interface& link, const std::string& meter_id, double perc_of_range) {
    const int sensitivity = link.get_flash_voltage_sensitivity(meter_id);
    const int resistor = link.get_flash_feedback_resistor_number(meter_id);
    range_step step = auto_range_step(perc_of_range, sensitivity, resistor, std::nullopt);
    if (step.generation_needed) {
        // Starts again from the values read above, so this result replaces the first step
        // entirely.
        step = auto_range_step(perc_of_range, sensitivity, resistor,
                               generation_of(link.getgeneration(meter_id)));
    }
    if (step.resistor) {
        // Temporary: the meter does not store it in its memory.
        link.usefeedbackres(meter_id, *step.resistor, false, false, false);
    }
    if (step.sensitivity != sensitivity) {
        link.set_flash_voltage_sensitivity(meter_id, step.sensitivity);
    }
}

} // namespace Brellan
