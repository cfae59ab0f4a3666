// Test support for everything that talks to meters: a private documents folder, simulated meters and
// a zorvik_interface pointed at them. Qt Widgets free; usable from threads tests under TSan.
//
//   Brellan::test_support::meter_fixture f(2, 1);   // two serial meters, one wireless meter
//   auto ids = f.link().get_device_list(false);     // discovery, as start-up runs it
//   f.sim().set_faults(0, {...});                   // misbehaviour of meter 0
//
// What the fixture sets up, in order:
//   - a private temp folder as the user's documents folder (removed at the end), and an empty temp
//     folder as the device directory, so COM ports come only from "serial port list.csv" and the
//     machine's real /dev/tty* devices are never touched;
//   - a zsim::simulator with the serial meters first (simulator indices 0..N-1), then the wireless
//     ones (indices N..N+M-1), each wireless meter on a loopback address of its own that no other test
//     process uses (127.a.b.c, never 127.0.0.1) and a free reply port;
//   - "serial port list.csv" (serial meter i on COM i+1) and "wireless device list.csv" in
//     <documents>/<root_sub_dir>/Inventory;
//   - a zorvik_interface built with root_sub_dir, set_documents_folder(documents) and
//     set_device_directory(empty folder). Discovery is not run: call link().get_device_list(false).
//
// Default identities are distinct: meter k (simulator index) has serial number "ZV1000<k>", auxiliary
// serial number "AUX2000<k>", model "ZORVIK-<k>", firmware "1.<k>.0" and no friendly name; pass
// configs to choose others.
#pragma once

#include "meter_link/zorvik_interface.h"
#include "simulator/simulator.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <vector>

namespace Brellan::test_support {

// A free port on 127.0.0.1 for a socket of `type` (SOCK_STREAM or SOCK_DGRAM): bound and released,
// so another process may take it, but seldom does.
int free_loopback_port(int type = SOCK_STREAM);

// A fresh folder under the system's temp folder, removed with everything in it on destruction.
class temp_folder {
public:
    explicit temp_folder(std::string_view stem = "brellan-test");
    ~temp_folder();
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A loopback address that no other test process hands out: 127.a.b.c from the process id and a
// counter, never 127.0.0.1. Each call gives the next one.
std::string unique_loopback_address();

// The whole content of a file, bytes as they are (empty when it cannot be read).
std::string read_file(const std::filesystem::path& path);
// The entries of a folder, sorted by path; none when the folder does not exist.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder);

// The identity the fixture gives simulator meter `k` when no config is passed.
zsim::meter_config default_meter_config(int k);

class meter_fixture {
public:
    meter_fixture(int serial_meters, int wireless_meters, std::string root_sub_dir = "Morvell/");
    // Meters with the given configs: serial ones first, then wireless ones.
    meter_fixture(const std::vector<zsim::meter_config>& serial,
                  const std::vector<zsim::meter_config>& wireless, std::string root_sub_dir = "Morvell/");
    ~meter_fixture();
    meter_fixture(const meter_fixture&) = delete;
    meter_fixture& operator=(const meter_fixture&) = delete;

    zsim::simulator& sim() { return *sim_; }
    zorvik_interface& link() { return *link_; }
    const std::filesystem::path& documents() const { return documents_.path(); }
    std::filesystem::path inventory() const; // <documents>/<root_sub_dir>/Inventory
    int serial_count() const { return serial_count_; }
    int wireless_count() const { return wireless_count_; }
    // Simulator index of the k-th wireless meter.
    int wireless_index(int k) const { return serial_count_ + k; }

    // Replaces the zorvik_interface by a fresh one (a second start of the program).
    void recreate_link();
    // Text of a file in the Inventory folder; nullopt when missing.
    std::optional<std::string> inventory_file(const std::string& name) const;
    void write_inventory_file(const std::string& name, const std::string& content) const;

private:
    void start(const std::vector<zsim::meter_config>& serial,
               const std::vector<zsim::meter_config>& wireless);
    std::string root_sub_dir_;
    temp_folder documents_;
    temp_folder devices_;
    std::unique_ptr<zsim::simulator> sim_;
    std::unique_ptr<zorvik_interface> link_;
    int serial_count_ = 0;
    int wireless_count_ = 0;
};

// A pseudo-terminal in raw mode for a stand-in device: the master (non-blocking) is the device's
// end, `path` the port the program opens. The device side is held open in `held_slave`, so that the
// master sees no hang-up while the program closes and reopens the port. Throws when the system has
// no pseudo-terminal to give.
struct raw_pty {
    int master = -1;
    int held_slave = -1;
    std::filesystem::path path;
};
raw_pty open_raw_pty();

// A serial "device" on a pseudo-terminal whose every byte the test writes itself, for answers no
// meter gives (probe answers of other devices, zero bytes, endless talk) and for hang-ups. Kept apart
// from the simulator on purpose: it models a device that is not a meter.
class scripted_serial_device {
public:
    scripted_serial_device();
    ~scripted_serial_device();
    scripted_serial_device(const scripted_serial_device&) = delete;
    scripted_serial_device& operator=(const scripted_serial_device&) = delete;

    const std::filesystem::path& path() const { return slave_path_; }
    // The next command line up to its carriage return (without it), or nullopt after `wait`. When
    // `arrivals` is given it gets the arrival time of every byte of the line, carriage return included
    // (bytes that came in one read share a time).
    std::optional<std::string>
    read_command(std::chrono::milliseconds wait,
                 std::vector<std::chrono::steady_clock::time_point>* arrivals = nullptr);
    void write(std::string_view bytes);
    // Closes the device side: the port hangs up.
    void hang_up();

private:
    int master_ = -1;
    int slave_keep_ = -1; // keeps the line up while the port under test is closed and reopened
    std::filesystem::path slave_path_;
    std::string pending_;
    std::vector<std::chrono::steady_clock::time_point> pending_times_;
};

} // namespace Brellan::test_support
