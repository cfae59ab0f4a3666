// Lost meters and meters plugged in after the first scan: the lost-meter state that the transport
// consults, and the scan for new meters. Finding a lost meter again and giving it back its settings
// needs the meter's commands, so it lives with them (meter_commands/reconnect.cpp).
#include "meter_link/com_port_list.h"
#include "meter_link/input_file.h"
#include "meter_link/reply_text.h"
#include "meter_link/zorvik_interface.h"

#include <algorithm>

namespace Brellan {

namespace {

// The record whose return is being completed on this thread: its own commands (the identity check
// and the settings sent back) pass the lost-meter rule.
thread_local int returning_index = -1;

} // namespace

void zorvik_interface::set_returning_meter(int index) {
    returning_index = index;
}

void zorvik_interface::set_reconnect_lost_meters(bool on) {
    reconnect_.store(on);
    if (!on) {
        for (auto& lost : lost_) {
            lost.store(false);
        }
    }
}

bool zorvik_interface::is_lost(std::string_view meter_id) const {
    const int i = find_meter(meter_id);
    return i >= 0 && lost_[static_cast<std::size_t>(i)].load();
}

std::vector<std::string> zorvik_interface::lost_meter_ids() const {
    std::vector<std::string> ids;
    std::lock_guard lock(registry_mutex_);
    for (int i = 0; i < number_of_ZORVIKs && i < max_meters; ++i) {
        if (lost_[static_cast<std::size_t>(i)].load()) {
            ids.push_back(zorvik[static_cast<std::size_t>(i)].id);
        }
    }
    return ids;
}

bool zorvik_interface::fails_as_lost(int device_no) const {
    return reconnect_.load() && device_no != returning_index &&
           lost_[static_cast<std::size_t>(device_no)].load();
}

void zorvik_interface::note_transport_failure(int device_no, const serial_port* used) {
    if (!reconnect_.load() || device_no == returning_index) {
        return;
    }
    std::lock_guard lock(registry_mutex_);
    if (device_no >= number_of_ZORVIKs) {
        return; // a record being examined by a scan is not registered yet
    }
    const auto& record = zorvik[static_cast<std::size_t>(device_no)];
    // A command that ran on a line since replaced says nothing about the new one.
    if (!record.ip_address && record.com_port_handle.get() != used) {
        return;
    }
    if (!lost_[static_cast<std::size_t>(device_no)].exchange(true)) {
        found_[static_cast<std::size_t>(device_no)].store(false); // what was found before is gone again
    }
}

void zorvik_interface::remember_factor(std::string_view meter_id, int factor_number) {
    const int i = find_meter(meter_id);
    if (i >= 0) {
        std::lock_guard lock(registry_mutex_);
        applied_[static_cast<std::size_t>(i)].factor = factor_number;
    }
}

void zorvik_interface::remember_bias(std::string_view meter_id, bool five_volts) {
    const int i = find_meter(meter_id);
    if (i >= 0) {
        std::lock_guard lock(registry_mutex_);
        applied_[static_cast<std::size_t>(i)].bias_5v = five_volts;
    }
}

std::vector<std::string> zorvik_interface::add_new_meters() {
    std::vector<std::string> added;
    int first_new = 0;
    {
        std::lock_guard lock(registry_mutex_);
        first_new = std::min(number_of_ZORVIKs, max_meters);
    }
    int next = first_new;

    // Serial: the COM port numbers of today's list and devices that no registered meter has.
    std::error_code ec;
    std::filesystem::create_directories(inventory_folder(), ec);
    const com_port_list ports(inventory_folder() / "serial port list.csv", device_directory_);
    for (int p = 1; p <= max_com_port && next < max_meters; ++p) {
        bool in_use = false;
        for (int i = 0; i < first_new; ++i) {
            in_use = in_use || zorvik[static_cast<std::size_t>(i)].com_port_number == p;
        }
        const auto device = ports.device_path(p);
        if (in_use || !device) {
            continue;
        }
        std::unique_ptr<serial_port> handle;
        if (probe_serial_device(*device, handle, false) != 0) {
            continue;
        }
        ZORVIKBusy[static_cast<std::size_t>(p)].store(false);
        auto& record = zorvik[static_cast<std::size_t>(next)];
        record = ZORVIK_struct{};
        record.defined = true;
        record.com_port_handle = std::move(handle);
        record.com_port_number = p;
        {
            std::lock_guard lock(registry_mutex_);
            device_paths_[static_cast<std::size_t>(next)] = device;
            applied_[static_cast<std::size_t>(next)] = applied_settings{};
        }
        lost_[static_cast<std::size_t>(next)].store(false);
        get_zorvik_info(next, true);
        ++next;
    }

    // Wireless: the lines of the list whose meter answers and is not registered yet. A line that
    // stops the start-up scan stops this one too, but keeps the meters registered before it.
    const input_file list = read_input_file(inventory_folder() / "wireless device list.csv");
    if (list.state == input_file::status::ok) {
        for (const std::string& line : wireless_list_lines(list.content)) {
            const std::optional<wireless_list_entry> entry = parse_wireless_list_line(line);
            if (!entry || next >= max_meters) {
                break;
            }
            bool known = false;
            for (int i = 0; i < next; ++i) {
                const auto& r = zorvik[static_cast<std::size_t>(i)];
                known = known || (r.ip_address && *r.ip_address == entry->address) ||
                        (r.ip_address && r.UDP_port_number == entry->reply_port);
            }
            if (known) {
                continue;
            }
            try {
                if (register_wireless_meter(next, entry->address, entry->reply_port)) {
                    ++next;
                }
            } catch (const std::exception&) {
                close_udp_endpoints(zorvik[static_cast<std::size_t>(next)]);
                break;
            }
        }
    }

    // The new records become visible to lookups (and so to the live-reading worker) only now.
    {
        std::lock_guard lock(registry_mutex_);
        number_of_ZORVIKs = next;
        for (int i = first_new; i < next; ++i) {
            added.push_back(zorvik[static_cast<std::size_t>(i)].id);
        }
    }
    return added;
}

} // namespace Brellan
