// The peak-detecting stream: after "startpeak" a meter waits for an abrupt change of the light,
// captures for the given time and sends its points, one "time,level" line each, then "END".
#include "meter_commands/command_detail.h"
#include "meter_commands/command_text.h"

#include <chrono>
#include <string>

namespace Brellan {

namespace {

// Most lines kept per meter and capture, the end line included.
constexpr std::size_t max_peak_lines = 300;

// startpeak_all and stoppeak_all: one command to every listed meter, the last one awaited.
double send_to_all(zorvik_interface& link, const meter_id_list& meter_id, const std::string& command) {
    if (!meter_id) {
        return 0;
    }
    std::string reply;
    return command_detail::send_to_each(link, *meter_id, [&](int index, bool last) {
        link.sendZORVIKcmd(index, whole_command, false, last, command, reply);
    });
}

} // namespace

double zorvik_interface::startpeak_all(const meter_id_list& meter_id, double multiplier,
                                       int capture_time_ms) {
    return send_to_all(*this, meter_id, command_text::startpeak_command(multiplier, capture_time_ms));
}

double zorvik_interface::stoppeak_all(const meter_id_list& meter_id) {
    return send_to_all(*this, meter_id, "stoppeak");
}

int zorvik_interface::await_startpeak_data(const std::vector<std::string>& meter_id,
                                           std::vector<std::span<double>> time_data,
                                           std::vector<std::span<double>> light_level_data,
                                           int time_out_secs) {
    std::vector<int> index(meter_id.size());
    for (std::size_t k = 0; k < meter_id.size(); ++k) {
        index[k] = find_meter(meter_id[k]);
        if (index[k] < 0) {
            return -994;
        }
    }
    std::vector<std::vector<std::string>> lines(meter_id.size());
    if (meter_id.empty()) {
        return 2;
    }

    // Wait for the first data line of the first meter: a line whose leading number (its time) is
    // above 0. End lines, saturation lines, a time of 0 and reads that bring nothing are dropped.
    // Each read is a complete exchange with the short default time-out of an empty command.
    std::string reply;
    const bool first_is_serial = !zorvik[static_cast<std::size_t>(index[0])].ip_address.has_value();
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed_secs = [&] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    };
    while (time_out_secs == 0 || elapsed_secs() < time_out_secs) {
        reply.clear();
        const double value = sendZORVIKcmd(index[0], whole_command, true, true, "", reply);
        if (value > 0) {
            lines[0].push_back(reply);
            break;
        }
        // A serial port that fails at once has lost its meter (a hang-up does not heal); waiting
        // on would only repeat the failure as fast as the port reports it.
        if (first_is_serial && value == result_code::transport_failure) {
            break;
        }
    }
    if (lines[0].empty()) {
        return 2;
    }

    // The rest, meter by meter: the other meters' lines wait in their input queues meanwhile.
    std::vector<bool> ended_by_end_line(meter_id.size(), false);
    for (std::size_t k = 0; k < meter_id.size(); ++k) {
        while (lines[k].size() < max_peak_lines) {
            reply.clear();
            const double value = sendZORVIKcmd(index[k], whole_command, true, true, "", reply);
            if (value < -500) {
                break; // a result code: nothing more came
            }
            lines[k].push_back(reply);
            if (reply.starts_with("END")) {
                ended_by_end_line[k] = true;
                break;
            }
        }
    }

    int result = 0;
    for (std::size_t k = 0; k < meter_id.size(); ++k) {
        const std::span<double> time = k < time_data.size() ? time_data[k] : std::span<double>{};
        const std::span<double> light =
            k < light_level_data.size() ? light_level_data[k] : std::span<double>{};
        for (std::size_t j = 0; j < lines[k].size(); ++j) {
            const auto line = command_text::parse_peak_line(lines[k][j]);
            switch (line.what) {
            case command_text::peak_line::kind::end:
            case command_text::peak_line::kind::saturation:
                if (j >= time.size()) {
                    clear_all_busy_flags();
                    return 3;
                }
                time[j] = -1;
                if (line.what == command_text::peak_line::kind::saturation) {
                    result = 1;
                }
                break;
            case command_text::peak_line::kind::data:
                if (j >= time.size() || j >= light.size()) {
                    clear_all_busy_flags();
                    return 3;
                }
                time[j] = line.time;
                light[j] = line.light_level;
                break;
            case command_text::peak_line::kind::unreadable:
                break;
            }
        }
        // Lines that stopped without an end line (the meter fell silent, or the line limit was
        // reached) still get an end marker where there is room, so the consumer finds the end of
        // the data instead of reading the caller's initial values as points.
        if (!ended_by_end_line[k] && lines[k].size() < time.size()) {
            time[lines[k].size()] = -1;
        }
    }
    clear_all_busy_flags();
    return result;
}

} // namespace Brellan
