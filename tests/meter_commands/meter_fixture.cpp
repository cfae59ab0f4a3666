/*
 * Builds a private test bench: a temp folder, simulated and scripted meters, and a link that
 * discovers them through the inventory files written there. Each added meter gets an entry in
 * `meters_`, which ties its id to a simulator index or to a scripted meter; lookups by id go
 * through that table. Meters have to be added before connect(), which writes the files, creates
 * the link and checks that discovery found them all. Until then `link_` is null, so nothing that
 * uses it may be called.
 */
#include "meter_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace meter_commands_test {

namespace {

// A loopback address of this process's own, away from 127.0.0.1, so that tests running in parallel
// never share one.
std::string own_loopback_address(int n) {
    const auto pid = static_cast<unsigned>(::getpid());
    return "127." + std::to_string(100 + (pid >> 16) % 100) + '.' + std::to_string((pid >> 8) & 0xFF) + '.' +
           std::to_string(1 + (pid & 0xFF) % 200 + n);
}

} // namespace

meter_fixture::meter_fixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "meter-commands-XXXXXX").string();
    // mkdtemp replaces the X's inside the string it is given, so `pattern` must be writable and
    // holds the real folder name only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temp folder");
    }
    folder_ = pattern;
    std::filesystem::create_directories(folder_ / "dev"); // no USB serial devices here
}

meter_fixture::~meter_fixture() {
    link_.reset(); // closes the ports before the meters go away
    scripted_.clear();
    // The overload with an error code does not throw on a file system error; an exception leaving
    // a destructor would end the whole test program.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

std::string meter_fixture::add_meter(int n) {
    return add_meter(zsim::default_meter_config(n));
}

std::string meter_fixture::add_meter(const zsim::meter_config& config) {
    const int index = sim_.add_serial_meter(config);
    meters_.push_back({config.id.serial_number, index, nullptr});
    return config.id.serial_number;
}

std::string meter_fixture::add_wireless_meter(const zsim::meter_config& config) {
    // Counts the wireless meters added so far, which gives the next one its own address. Scripted
    // meters have index -1 and must be ruled out before the simulator is asked about them.
    const int wireless = static_cast<int>(std::count_if(meters_.begin(), meters_.end(), [&](const added& a) {
        return a.sim_index >= 0 && !sim_.is_serial(a.sim_index);
    }));
    const int index = sim_.add_wireless_meter(config, own_loopback_address(wireless), zsim::free_udp_port());
    meters_.push_back({config.id.serial_number, index, nullptr});
    return config.id.serial_number;
}

scripted_meter& meter_fixture::add_scripted(const std::string& serial_number, scripted_meter::script script) {
    // Held by pointer, so the returned reference and the bare pointer in `meters_` stay valid when
    // the vector grows.
    scripted_.push_back(std::make_unique<scripted_meter>(serial_number, std::move(script)));
    meters_.push_back({serial_number, -1, scripted_.back().get()});
    return *scripted_.back();
}

void meter_fixture::connect() {
    const auto inventory = folder_ / "Morvell" / "Inventory";
    sim_.write_inventory_lists(inventory);
    // The simulator numbers its serial meters from COM1; scripted meters follow.
    int next_port = 1;
    // Wireless meters take no port number: with two serial meters and one wireless, the first
    // scripted meter gets 3.
    for (int i = 0; i < sim_.meter_count(); ++i) {
        next_port += sim_.is_serial(i) ? 1 : 0;
    }
    // Append mode keeps rows already in the list; opening it the plain way would empty it.
    std::ofstream list(inventory / "serial port list.csv", std::ios::app);
    for (const auto& meter : scripted_) {
        list << next_port++ << ',' << meter->device_path().string() << '\n';
    }
    // Closed before discovery, or the last rows could still sit in the stream's buffer when the
    // link reads the file.
    list.close();

    link_ = std::make_unique<Brellan::zorvik_interface>("Morvell/");
    link_->set_documents_folder(folder_);
    link_->set_device_directory(folder_ / "dev");
    const auto names = link_->get_device_list(false);
    if (!names || names->size() != meters_.size()) {
        throw std::runtime_error("discovery found " + std::to_string(names ? names->size() : 0) + " of " +
                                 std::to_string(meters_.size()) + " meters");
    }
    // Matching totals do not prove matching meters, so each id is looked up as well.
    for (const auto& meter : meters_) {
        if (link_->find_meter(meter.id) < 0) {
            throw std::runtime_error("meter " + meter.id + " not registered");
        }
    }
    // Drops what discovery itself sent, so that tests can compare whole command lists.
    clear_received();
}

// Gives -1 for a scripted meter as well as for an unknown id.
int meter_fixture::sim_index(const std::string& meter_id) const {
    for (const auto& meter : meters_) {
        if (meter.id == meter_id) {
            return meter.sim_index;
        }
    }
    return -1;
}

// An unknown id gives an empty list, just like a meter that was sent nothing, so a mistyped id can
// make an "is empty" check pass.
std::vector<std::string> meter_fixture::received(const std::string& meter_id) const {
    for (const auto& meter : meters_) {
        if (meter.id == meter_id) {
            return meter.scripted != nullptr ? meter.scripted->received()
                                             : sim_.received_commands(meter.sim_index);
        }
    }
    return {};
}

std::vector<std::string> meter_fixture::received_at_least(const std::string& meter_id,
                                                          std::size_t count) const {
    // The steady clock keeps the limit at two seconds even if the system time is changed
    // meanwhile.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    auto commands = received(meter_id);
    while (commands.size() < count && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        commands = received(meter_id);
    }
    return commands;
}

void meter_fixture::clear_received() {
    for (int i = 0; i < sim_.meter_count(); ++i) {
        sim_.clear_received_commands(i);
    }
    for (auto& meter : scripted_) {
        meter->clear_received();
    }
}

// Needs connect() to have run. The wireless meters' shared flag is separate from the array and is
// read last.
bool meter_fixture::any_busy_flag() const {
    for (const auto& flag : link_->ZORVIKBusy) {
        if (flag.load()) {
            return true;
        }
    }
    return link_->IP_port_busy.load();
}

} // namespace meter_commands_test
