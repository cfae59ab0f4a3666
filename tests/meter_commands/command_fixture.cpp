/*
 * Assembles the meters a test runs against and reads back what each was sent. Added meters only
 * wait in lists until connect() starts the simulated ones, appends the scripted ones to the port
 * inventory and runs discovery, throwing if the number found is wrong. Afterwards commands are
 * looked up by serial number, first among the scripted meters and then in the simulator.
 * clear_received() and any_busy_flag() need connect() first, because it sets the pointers they
 * use.
 */
#include "command_fixture.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace meter_commands_test {

std::string meter_fixture::add_meter(int n) {
    return add_meter(zsim::default_meter_config(n));
}

std::string meter_fixture::add_meter(const zsim::meter_config& config) {
    serial_.push_back(config);
    return config.id.serial_number;
}

std::string meter_fixture::add_wireless_meter(const zsim::meter_config& config) {
    wireless_.push_back(config);
    return config.id.serial_number;
}

scripted_meter& meter_fixture::add_scripted(const std::string& serial_number, scripted_meter::script script) {
    scripted_.push_back(std::make_unique<scripted_meter>(serial_number, std::move(script)));
    return *scripted_.back();
}

void meter_fixture::connect() {
    meters_ = std::make_unique<Brellan::test_support::meter_fixture>(serial_, wireless_);
    // The simulated serial meters are on COM1 onwards; the scripted ones follow them.
    std::string ports = meters_->inventory_file("serial port list.csv").value_or("");
    // With two simulated serial meters, the first scripted one is written as port 3. The list has
    // to be complete before get_device_list runs below.
    int next_port = meters_->serial_count() + 1;
    for (const auto& meter : scripted_) {
        ports += std::to_string(next_port++) + ',' + meter->device_path().string() + '\n';
    }
    meters_->write_inventory_file("serial port list.csv", ports);

    link_ = &meters_->link();
    const auto names = link_->get_device_list(false);
    const std::size_t expected = serial_.size() + wireless_.size() + scripted_.size();
    // A missing list counts as a failure too and is reported as 0 found.
    if (!names || names->size() != expected) {
        throw std::runtime_error("discovery found " + std::to_string(names ? names->size() : 0) + " of " +
                                 std::to_string(expected) + " meters");
    }
    // Drops whatever discovery sent, so that a test sees only the commands it causes itself.
    clear_received();
}

int meter_fixture::sim_index(const std::string& meter_id) const {
    for (std::size_t k = 0; k < serial_.size(); ++k) {
        if (serial_[k].id.serial_number == meter_id) {
            return static_cast<int>(k);
        }
    }
    for (std::size_t k = 0; k < wireless_.size(); ++k) {
        if (wireless_[k].id.serial_number == meter_id) {
            // A position in the wireless list is not a simulator index, so the shared fixture
            // translates it.
            return meters_->wireless_index(static_cast<int>(k));
        }
    }
    return -1;
}

std::vector<std::string> meter_fixture::received(const std::string& meter_id) const {
    for (const auto& meter : scripted_) {
        if (meter->serial_number() == meter_id) {
            return meter->received();
        }
    }
    const int index = sim_index(meter_id);
    // An unknown id gives an empty list, which looks the same as a meter that was sent nothing.
    return index < 0 ? std::vector<std::string>{} : meters_->sim().received_commands(index);
}

std::vector<std::string> meter_fixture::received_at_least(const std::string& meter_id,
                                                          std::size_t count) const {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    auto commands = received(meter_id);
    // Ends on reaching the count or the deadline. The list is not trimmed, so it may hold more
    // than `count` commands, and after a time-out the caller's comparison shows what is missing.
    while (commands.size() < count && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        commands = received(meter_id);
    }
    return commands;
}

void meter_fixture::clear_received() {
    for (int i = 0; i < meters_->sim().meter_count(); ++i) {
        meters_->sim().clear_received_commands(i);
    }
    for (auto& meter : scripted_) {
        meter->clear_received();
    }
}

bool meter_fixture::any_busy_flag() const {
    for (const auto& flag : link_->ZORVIKBusy) {
        if (flag.load()) {
            return true;
        }
    }
    return link_->IP_port_busy.load();
}

} // namespace meter_commands_test
