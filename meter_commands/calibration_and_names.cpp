// Calibration factors and the friendly name. A meter reports light levels only while one of its
// numbered factors is in use; its friendly name, when it holds one, is its meter id in the program.
#include "meter_commands/command_detail.h"
#include "meter_commands/command_results.h"
#include "meter_commands/command_text.h"

#include <string>

namespace Brellan {

// Error codes come back as they are, whereas getcalfactor turns a failed query into 0.0.
double zorvik_interface::getcalfactor_number(std::string_view meter_id) {
    return command_detail::send_fixed_command(*this, meter_id, "getcalfactor");
}

double zorvik_interface::getcalfactor(std::string_view meter_id, std::string& cal_factor_desc,
                                      std::string& cal_factor_sensitivity) {
    const int index = find_meter(meter_id);
    if (index < 0) {
        // Both output texts are left untouched here, unlike on the later failures, which set them
        // to "N/A".
        return result_code::not_registered;
    }
    std::string reply;
    const double in_use = sendZORVIKcmd(index, whole_command, false, true, "getcalfactor", reply);
    // Written as a negation so that NaN is caught along with zero and negative codes. No factor in
    // use and a failed query therefore both return 0.0.
    if (!(in_use > 0)) {
        cal_factor_desc = "N/A";
        cal_factor_sensitivity = "N/A";
        return 0.0;
    }
    // The first answer gives only the number in use; this second command asks about that factor,
    // and its reply text holds the description and sensitivity.
    const double answer =
        sendZORVIKcmd(index, whole_command, false, true,
                      command_text::getcalfactor_command(command_text::truncate_to_int(in_use)), reply);
    // Zero is a good answer here, unlike in the check above.
    if (!(answer >= 0)) {
        cal_factor_desc = "N/A";
        cal_factor_sensitivity = "N/A";
        return 0.0;
    }
    auto [description, sensitivity] = command_text::split_cal_factor_line(reply);
    // Set only once both commands have succeeded; a failure leaves the flag as it was.
    zorvik[static_cast<std::size_t>(index)].cal_factor_set = true;
    cal_factor_desc = std::move(description);
    cal_factor_sensitivity = std::move(sensitivity);
    return in_use;
}

double zorvik_interface::usecalfactor(std::string_view meter_id, int factor_number, bool save_to_flash) {
    const int index = find_meter(meter_id);
    if (index < 0) {
        return result_code::not_registered;
    }
    // Held to the end of the function, so it spans the command, the fallback and the remembered
    // factor.
    const auto settings = lock_settings(index);
    std::string reply;
    const double answer =
        sendZORVIKcmd(index, whole_command, false, true,
                      command_text::usecalfactor_command(factor_number, save_to_flash), reply);
    if (answer < 0) {
        // The meter refused the factor: leave it using none rather than whatever it had.
        if (sendZORVIKcmd(index, whole_command, false, true,
                          command_text::usecalfactor_fallback_command(save_to_flash), reply) >= 0) {
            // Zero is remembered only if the meter accepted the fallback; if that fails too, the
            // remembered factor is not changed.
            remember_factor(meter_id, 0);
        }
    } else {
        remember_factor(meter_id, factor_number);
    }
    // Still the answer to the first command, so the caller sees the refusal even when the fallback
    // worked.
    return answer;
}

double zorvik_interface::setfriendlyname(std::string_view meter_id, std::string_view friendly_name) {
    const int index = find_meter(meter_id);
    if (index < 0) {
        return result_code::not_registered;
    }
    const auto latin1 = command_text::friendly_name_to_latin1(friendly_name);
    // A name that can't be converted is refused before anything is sent to the meter.
    if (!latin1) {
        return result_code::friendly_name_refused;
    }
    std::string reply;
    const double answer =
        sendZORVIKcmd(index, whole_command, false, true, "setfriendlyname " + *latin1, reply);
    // The id changes only after the meter has answered exactly 0, so program and meter keep the
    // same name when the command fails.
    if (answer == 0) {
        if (friendly_name == "NOT-DEFINED") {
            // This name stands for having none, so the id goes back to the serial number.
            set_meter_id(index, zorvik[static_cast<std::size_t>(index)].serial_number);
        } else {
            // The id takes the caller's text, not the Latin-1 form that was sent.
            set_meter_id(index, std::string(friendly_name));
        }
    }
    return answer;
}

} // namespace Brellan
