// Download of the meter's on-device log: a count line, a column-mask line, an interval line, then
// one sample line per sample. Each line is its own read from the transport.
#include "meter_commands/command_detail.h"
#include "meter_commands/command_text.h"
#include "meter_commands/progress_display.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace Brellan {

namespace {

// A line that brought nothing: the meter has stopped sending (or its line failed). Every later line
// of the block would cost the long-running command's full time-out (80 s on a serial port), over an
// hour for a hundred lines, so the download ends there as a failed one (2: data unreadable), with the
// log left on the meter for another try. A meter that answers again later is not waited for.
bool nothing_came(double value) {
    return value == result_code::reply_timeout || value == result_code::transport_failure;
}

constexpr double download_failed = 2;

// How a download that ends at `value` ends: -997 when the meter's line itself failed (unplugged, or
// a wireless meter that answered none of the attempts), which is worth telling from a meter that has
// no data or stopped sending.
double ended_by(double value) {
    return value == result_code::transport_failure ? value : download_failed;
}

std::span<double> span_at(const std::vector<std::span<double>>& spans, std::size_t k) {
    return k < spans.size() ? spans[k] : std::span<double>{};
}

void store_at(std::span<double> array, std::size_t i, double value) {
    if (i < array.size()) {
        array[i] = value;
    }
}

} // namespace

double zorvik_interface::getlogdata(std::string_view meter_id, std::span<double> time_data,
                                    std::span<double> od_data, std::span<double> trans_data,
                                    std::span<double> current_data, std::span<double> voltage_data,
                                    std::span<double> temp_data, std::span<double> light_level_data,
                                    double& interval, int& num_data_points, bool stop_before_get,
                                    bool erase_after_get, progress_display* pbar) {
    const int index = find_meter(meter_id);
    if (index < 0) {
        return result_code::not_registered;
    }
    std::string reply;
    if (stop_before_get && sendZORVIKcmd(index, whole_command, false, true, "stoplogdata", reply) != 0) {
        return 1;
    }
    const double count = sendZORVIKcmd(index, whole_command, false, true, "getlogdata", reply);
    num_data_points = command_text::truncate_to_int(count);
    if (!(count > 0)) {
        return ended_by(count);
    }
    const double mask_line = sendZORVIKcmd(index, whole_command, true, true, "getlogdata", reply);
    if (nothing_came(mask_line)) {
        return ended_by(mask_line);
    }
    const int mask = command_text::truncate_to_int(mask_line);
    const double interval_line = sendZORVIKcmd(index, whole_command, true, true, "getlogdata", reply);
    if (nothing_came(interval_line)) {
        return ended_by(interval_line);
    }
    interval = command_text::truncate_to_int(interval_line);

    if (pbar != nullptr) {
        pbar->set_label_text("Loading data from: " + std::string(meter_id));
        pbar->show_bar(1, num_data_points, 1, 1);
    }
    process_pending_events();

    // Columns in mask-bit order: optical density, transmission, current, voltage, temperature, light.
    const std::array<std::span<double>, command_text::log_columns> columns{
        od_data, trans_data, current_data, voltage_data, temp_data, light_level_data};
    std::size_t capacity = time_data.size();
    for (const auto& column : columns) {
        capacity = std::max(capacity, column.size());
    }
    for (int i = 0; i < num_data_points; ++i) {
        const auto at = static_cast<std::size_t>(i);
        const double value = sendZORVIKcmd(index, whole_command, true, true, "getlogdata", reply);
        if (nothing_came(value)) {
            return ended_by(value);
        }
        // A negative leading number is a result code or a negative time: the line stores nothing.
        // So does a line with a missing or unreadable field, and later samples keep their places.
        if (value >= 0 && at < capacity) {
            if (const auto sample = command_text::parse_log_sample(reply, mask)) {
                store_at(time_data, at, value);
                for (std::size_t bit = 0; bit < columns.size(); ++bit) {
                    if ((mask & (1 << bit)) != 0) {
                        store_at(columns[bit], at, sample->column[bit]);
                    }
                }
            }
        }
        if (pbar != nullptr) {
            pbar->step_bar();
        }
        if ((i + 1) % 100 == 0) {
            process_pending_events();
        }
    }

    if (erase_after_get && sendZORVIKcmd(index, whole_command, false, true, "eraselogdata", reply) != 0) {
        return 3;
    }
    if (pbar != nullptr) {
        pbar->hide_bar();
    }
    return 0;
}

double zorvik_interface::getlogdata_parallel(const std::vector<std::string>& meter_id,
                                             std::vector<std::span<double>> time_data,
                                             std::vector<std::span<double>> light_level_data,
                                             std::vector<double>& interval, std::vector<int>& num_data_points,
                                             bool stop_before_get, bool erase_after_get,
                                             progress_display* pbar) {
    const std::size_t meters = meter_id.size();
    std::vector<int> index(meters);
    std::string reply;
    for (std::size_t k = 0; k < meters; ++k) {
        index[k] = find_meter(meter_id[k]);
        if (index[k] < 0) {
            return result_code::not_registered;
        }
        if (stop_before_get &&
            sendZORVIKcmd(index[k], whole_command, false, true, "stoplogdata", reply) != 0) {
            return 1;
        }
    }
    if (interval.size() < meters) {
        interval.resize(meters);
    }
    if (num_data_points.size() < meters) {
        num_data_points.resize(meters);
    }

    // One transfer per meter. Two entries of the list that name one record (two meters holding one
    // friendly name are both found as the first) share that meter's download: splitting one
    // meter's lines between them would scramble both, and a second first-character send would wait
    // for ever on the busy flag left by the first.
    std::vector<std::size_t> owner(meters);
    for (std::size_t k = 0; k < meters; ++k) {
        owner[k] = static_cast<std::size_t>(std::find(index.begin(), index.end(), index[k]) - index.begin());
    }
    const auto owns = [&](std::size_t k) { return owner[k] == k; };

    // Start every transfer within a few milliseconds: the first character to all, then the rest.
    // A first character sent alone keeps its busy flag set until the rest follows. Serial meters
    // each have a flag of their own, but all wireless meters share one: the second wireless meter's
    // first character would wait for ever on the flag the first one holds. The live reading is
    // paused, so only this download holds it, and the rest-of-command sends below ignore it.
    bool wireless_flag_held = false;
    for (std::size_t k = 0; k < meters; ++k) {
        if (!owns(k)) {
            continue;
        }
        const bool wireless = zorvik[static_cast<std::size_t>(index[k])].ip_address.has_value();
        if (wireless && wireless_flag_held) {
            IP_port_busy.store(false);
        }
        const double sent = sendZORVIKcmd(index[k], first_char_only, false, false, "getlogdata", reply);
        wireless_flag_held = wireless_flag_held || (wireless && sent == result_code::first_char_only);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<int> count(meters, 0);
    for (std::size_t k = 0; k < meters; ++k) {
        if (owns(k)) {
            count[k] = command_text::truncate_to_int(
                sendZORVIKcmd(index[k], rest_of_command, false, true, "getlogdata", reply));
        }
    }
    int largest = 0;
    bool line_lost = false;
    for (std::size_t k = 0; k < meters; ++k) {
        count[k] = count[owner[k]];
        num_data_points[k] = count[k];
        largest = std::max(largest, count[k]);
        line_lost = line_lost || count[k] == result_code::transport_failure;
    }
    // A meter whose line failed here keeps -997 as its count: the others' download goes on.
    if (meters == 0 || largest == 0) {
        return line_lost ? result_code::transport_failure : 4;
    }

    if (pbar != nullptr) {
        pbar->set_label_text("Loading data from all devices simultaneously...");
        pbar->show_bar(1, largest, 1, 1);
    }
    process_pending_events();

    // Lines a meter sends: its mask, its interval, then its samples. Samples beyond what the
    // caller's arrays for that meter hold are read and dropped.
    std::vector<std::size_t> keep(meters, 0);
    for (std::size_t k = 0; k < meters; ++k) {
        const std::size_t room = std::max(span_at(time_data, k).size(), span_at(light_level_data, k).size());
        keep[owner[k]] = std::max(keep[owner[k]], room);
    }
    std::vector<std::vector<std::string>> lines(meters);
    std::vector<std::int64_t> lines_read(meters, 0);
    std::vector<bool> finished(meters, true);
    for (std::size_t k = 0; k < meters; ++k) {
        if (owns(k) && count[k] > 0) {
            finished[k] = false;
            lines[k].reserve(std::min(keep[k], static_cast<std::size_t>(count[k])) + 2);
        }
    }
    for (int pass = 1; std::find(finished.begin(), finished.end(), false) != finished.end(); ++pass) {
        for (std::size_t k = 0; k < meters; ++k) {
            if (finished[k]) {
                continue;
            }
            reply.clear();
            const double value = sendZORVIKcmd(index[k], whole_command, true, true, "getlogdata", reply);
            if (nothing_came(value)) {
                // The meters whose line failed get -997 as their count, to be named.
                if (value == result_code::transport_failure) {
                    for (std::size_t j = 0; j < meters; ++j) {
                        if (owner[j] == k) {
                            num_data_points[j] = static_cast<int>(result_code::transport_failure);
                        }
                    }
                }
                return ended_by(value);
            }
            const std::int64_t position = lines_read[k]++;
            if (position < static_cast<std::int64_t>(keep[k]) + 2) {
                lines[k].push_back(reply);
            }
            if (lines_read[k] == static_cast<std::int64_t>(count[k]) + 2) {
                finished[k] = true;
            }
        }
        if (pbar != nullptr) {
            pbar->step_bar();
        }
        if (pass % 100 == 0) {
            process_pending_events();
        }
    }

    for (std::size_t k = 0; k < meters; ++k) {
        if (count[k] <= 0) {
            interval[k] = 0;
            continue;
        }
        const auto value = command_text::parse_integer(lines[owner[k]][1]);
        if (!value) {
            return 2;
        }
        interval[k] = *value;
    }
    for (std::size_t k = 0; k < meters; ++k) {
        const auto& own_lines = lines[owner[k]];
        const auto time = span_at(time_data, k);
        const auto light = span_at(light_level_data, k);
        for (std::size_t j = 0;
             j < static_cast<std::size_t>(std::max(count[k], 0)) && j + 2 < own_lines.size(); ++j) {
            // Time and light level whatever the mask says: that is what a flash profile logs.
            const auto fields = command_text::split(own_lines[j + 2], ',');
            if (fields.size() < 2) {
                return 2;
            }
            const auto t = command_text::parse_decimal(fields[0]);
            const auto level = command_text::parse_decimal(fields[1]);
            if (!t || !level) {
                return 2;
            }
            store_at(time, j, *t);
            store_at(light, j, *level);
        }
    }

    if (erase_after_get) {
        if (pbar != nullptr) {
            pbar->set_label_text("Clearing log data from device (now that it is downloaded)...");
        }
        process_pending_events();
        for (std::size_t k = 0; k < meters; ++k) {
            if (owns(k)) {
                sendZORVIKcmd(index[k], whole_command, false, false, "eraselogdata", reply);
            }
        }
        // Let the meters take the erase commands before their busy flags are released.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        clear_all_busy_flags();
    }
    if (pbar != nullptr) {
        pbar->hide_bar();
    }
    return 0;
}

double zorvik_interface::eraselogdata(std::string_view meter_id) {
    return command_detail::send_fixed_command(*this, meter_id, "eraselogdata");
}

} // namespace Brellan
