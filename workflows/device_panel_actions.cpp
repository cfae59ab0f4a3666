/*
 * Turns range, zero, factor, bias and erase actions into command sequences on a zorvik_interface,
 * keeping no state between calls. The actions on several meters take them in the given order, and
 * the range, bias and erase ones carry on past a meter that refuses, returning false if one did
 * and true for an empty list. Waiting goes through the sleep function passed in, so the caller
 * decides how time passes.
 */
#include "workflows/device_panel_actions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>

namespace Brellan::device_panel {

namespace {

// A meter's result truncated to a whole number, as the range actions compare it. Not-a-number counts
// as a failure, never as 0.
int64_t whole(double result) {
    // Must come first: std::clamp lets not-a-number through, and casting that to an integer is
    // undefined.
    if (std::isnan(result)) {
        return std::numeric_limits<int64_t>::min();
    }
    // Just under the int64_t maximum of about 9.22e18, so even an infinite result casts safely.
    // Truncation drops fractions: 0.9 and -0.9 both become 0, -1.2 becomes -1.
    constexpr double limit = 9.0e18;
    return static_cast<int64_t>(std::trunc(std::clamp(result, -limit, limit)));
}

bool send_resistor(zorvik_interface& link, const std::string& meter_id, int resistor) {
    return whole(link.usefeedbackres(meter_id, resistor, false, false, false)) == 0;
}

double set_bias(zorvik_interface& link, const std::string& meter_id, bool five_volts) {
    return five_volts ? link.set5vbias(meter_id) : link.set0vbias(meter_id);
}

} // namespace

void record_resistor_in_use(zorvik_interface& link, const std::string& meter_id) {
    const double in_use = link.usefeedbackres(meter_id, 0, true, false, false);
    // A negative code or not-a-number fails this test, and then nothing is sent back to the meter.
    if (in_use >= 0 && in_use <= 4) {
        link.usefeedbackres(meter_id, static_cast<int>(in_use), false, false, false);
    }
}

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::optional<range_setting> fixed_range_of_index(int index) {
    if (index < 1 || index > 12) {
        return std::nullopt;
    }
    // Three sensitivities per resistor: index 1 gives resistor 1, sensitivity 0; index 5 gives 2
    // and 1; index 12 gives 4 and 2.
    return range_setting{1 + (index - 1) / 3, (index - 1) % 3};
}

bool set_selected_meter_range(zorvik_interface& link, const std::string& meter_id, range_setting range) {
    const bool accepted = send_resistor(link, meter_id, range.resistor);
    // Sent even after a refused resistor, and its own result does not reach the caller.
    link.set_flash_voltage_sensitivity(meter_id, range.sensitivity);
    return accepted;
}

bool set_checked_meters_range(zorvik_interface& link, const std::vector<std::string>& meter_ids,
                              range_setting range, const std::function<void(const std::string&)>& accepted) {
    bool all = true;
    for (const std::string& id : meter_ids) {
        if (!send_resistor(link, id, range.resistor)) {
            all = false;
            continue;
        }
        // Runs before the sensitivity is sent, so the callback can rely on the resistor only.
        if (accepted) {
            accepted(id);
        }
        link.set_flash_voltage_sensitivity(id, range.sensitivity);
    }
    return all;
}

void zero_selected_meter(zorvik_interface& link, const std::string& meter_id, const sleep_function& sleep) {
    // Read before the switch to resistor 0, because the last step puts this number back.
    const int rf = link.get_flash_feedback_resistor_number(meter_id);
    link.usefeedbackres(meter_id, 0, false, false, false);
    sleep(zero_settle_ms);
    // Older meters have no ambient level; they take a user dark level instead.
    if (link.setambientlevel(meter_id) != 0) {
        link.setuserdark(meter_id);
        link.useuserdark(meter_id);
    }
    link.usefeedbackres(meter_id, rf, false, false, false);
}

void zero_checked_meters(zorvik_interface& link, const std::vector<std::string>& meter_ids,
                         const sleep_function& sleep) {
    // rf[i] belongs to meter_ids[i]; the restoring loop relies on both keeping the same order.
    std::vector<int> rf;
    rf.reserve(meter_ids.size());
    for (const std::string& id : meter_ids) {
        rf.push_back(link.get_flash_feedback_resistor_number(id));
        link.usefeedbackres(id, 0, false, false, false);
    }
    // One wait serves all the meters, so they must all be switched before it.
    sleep(zero_settle_ms);
    bool refused = false;
    for (const std::string& id : meter_ids) {
        if (link.setambientlevel(id) != 0) {
            refused = true;
            // The first refusal settles it, since the user dark level then goes to the whole list,
            // including meters that took an ambient level.
            break;
        }
    }
    // One meter without an ambient level puts them all on a user dark level, taken at once.
    if (refused) {
        link.setuserdark_all(meter_ids);
    }
    for (std::size_t i = 0; i < meter_ids.size(); ++i) {
        link.usefeedbackres(meter_ids[i], rf[i], false, false, false);
    }
}

factor_selection select_factor(zorvik_interface& link, const std::string& meter_id, int factor_number) {
    factor_selection s;
    // Zero or above is success here; on a negative result the description and sensitivity stay at
    // their defaults.
    if (link.usecalfactor(meter_id, factor_number, false) >= 0) {
        s.accepted = true;
        link.getcalfactor(meter_id, s.description, s.sensitivity);
    }
    return s;
}

bool set_selected_meter_bias(zorvik_interface& link, const std::string& meter_id, bool five_volts) {
    return set_bias(link, meter_id, five_volts) == 0;
}

bool set_checked_meters_bias(zorvik_interface& link, const std::vector<std::string>& meter_ids,
                             bool five_volts, const std::function<void(const std::string&)>& accepted) {
    bool all = true;
    for (const std::string& id : meter_ids) {
        if (set_bias(link, id, five_volts) != 0) {
            all = false;
        } else if (accepted) {
            accepted(id);
        }
    }
    return all;
}

std::string erase_selected_meter_log(zorvik_interface& link, const std::string& meter_id) {
    return link.eraselogdata(meter_id) != 0 ? erase_error_text : erased_text;
}

bool erase_meters_logs(
    zorvik_interface& link, const std::vector<std::string>& meter_ids,
    const std::function<void(const std::string&, const std::optional<std::string>&)>& after_each,
    const sleep_function& sleep) {
    bool all = true;
    for (const std::string& id : meter_ids) {
        // Declared inside the loop so that one meter's failure is not reported for the next.
        std::optional<std::string> failure;
        if (link.eraselogdata(id) != 0) {
            failure = erase_error_on_text + id;
            all = false;
        }
        if (after_each) {
            after_each(id, failure);
        }
        // Follows each meter, also a failed one and the last: three meters mean three pauses.
        sleep(erase_step_ms);
    }
    return all;
}

} // namespace Brellan::device_panel
