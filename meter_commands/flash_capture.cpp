// Flash capture: the meter waits for its trigger, samples for the capture time, and summarises the
// flash as peak, average, integral, time over 10 % of peak and peak percent of range.
#include "meter_commands/command_detail.h"
#include "meter_commands/command_text.h"

#include <string>

namespace Brellan {

double zorvik_interface::captureflash(std::string_view meter_id, int trigger_type, int trigger_level,
                                      double min_light_level, int time_out_secs, int voltage_gain_stage,
                                      int trigger_offset_ms, int duration_ms, int capture_to_flash,
                                      int capture_only_above_min, bool wait) {
    const int index = find_meter(meter_id);
    if (index < 0) {
        return result_code::not_registered;
    }
    // Gain stage 0 asks for the flash sensitivity kept for this meter (0 low .. 2 high), which the
    // meter numbers from 1.
    const int gain_stage = voltage_gain_stage != 0
                               ? voltage_gain_stage
                               : zorvik[static_cast<std::size_t>(index)].flash_voltage_sensitivity + 1;
    const std::string command = command_text::captureflash_command(
        trigger_type, trigger_level, min_light_level, time_out_secs, gain_stage, trigger_offset_ms,
        duration_ms, capture_to_flash, capture_only_above_min);
    std::string reply;
    return sendZORVIKcmd(index, whole_command, false, wait, command, reply);
}

double zorvik_interface::captureflash_all(const meter_id_list& meter_id, int trigger_type, int trigger_level,
                                          double min_light_level, int time_out_secs, int voltage_gain_stage,
                                          int trigger_offset_ms, int duration_ms, int capture_to_flash,
                                          int capture_only_above_min) {
    if (!meter_id) {
        return 1;
    }
    // The meters start one after another, each a first-character pause later than the one before;
    // waiting for the last one's reply bounds the captures of all of them. Results are not examined.
    return command_detail::send_to_each(*this, *meter_id, [&](int index, bool last) {
        captureflash(meter_id_of(index), trigger_type, trigger_level, min_light_level, time_out_secs,
                     voltage_gain_stage, trigger_offset_ms, duration_ms, capture_to_flash,
                     capture_only_above_min, last);
    });
}

double command_detail::getflash_polling(zorvik_interface& link, int index, const std::array<double*, 5>& out,
                                        std::chrono::milliseconds poll_limit) {
    const auto start = std::chrono::steady_clock::now();
    std::string reply = "0";
    double value = 0;
    // A reply that begins with "0" or "-5" means the meter has no summary yet; the next poll follows
    // at once (each one costs the first-character pause, so this does not spin).
    while (command_text::flash_summary_pending(reply)) {
        if (std::chrono::steady_clock::now() - start >= poll_limit) {
            return result_code::reply_timeout;
        }
        reply.clear();
        value = link.sendZORVIKcmd(index, whole_command, false, true, "getflash", reply);
    }
    if (value != 0) {
        return value;
    }
    return command_text::parse_flash_summary(reply, out);
}

double zorvik_interface::getflash(std::string_view meter_id, double& flash_peak, double& flash_average,
                                  double& flash_integral, double& flash_time_over_10_perc,
                                  double& flash_percent_of_range) {
    const int index = find_meter(meter_id);
    if (index < 0) {
        return result_code::not_registered;
    }
    return command_detail::getflash_polling(
        *this, index,
        {&flash_peak, &flash_average, &flash_integral, &flash_time_over_10_perc, &flash_percent_of_range},
        command_detail::getflash_poll_limit);
}

} // namespace Brellan
