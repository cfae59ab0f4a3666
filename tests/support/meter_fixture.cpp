/*
 * Builds the surroundings a meter test runs in: temp folders, loopback addresses and ports, a
 * simulator with a link set up beside it, and pseudo-terminals the test drives by hand. Both
 * meter_fixture constructors end in start(), which adds the meters, writes the inventory lists and
 * then makes the link. The link is handed only folders, not the simulator object, so the two meet
 * through what lies in those folders. scripted_serial_device is separate: it takes both
 * descriptors from open_raw_pty() and keeps unread input between calls.
 */
#include "tests/support/meter_fixture.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace Brellan::test_support {

int free_loopback_port(int type) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    // Zero initialisation leaves the port at 0, which asks the kernel to pick a free one in
    // bind(); getsockname() then writes the chosen port back into this struct.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        throw std::runtime_error("no free loopback port");
    }
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(fd);
    return ntohs(a.sin_port);
}

temp_folder::temp_folder(std::string_view stem) {
    // mkdtemp() replaces the six X in place, so the pattern must be a writable string that ends in
    // them.
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temp folder");
    }
    path_ = pattern;
}

temp_folder::~temp_folder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A stream that did not open equals the end iterator at once, so a missing file and an empty
    // one both give an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) {
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            files.push_back(e.path());
        }
    }
    // directory_iterator promises no order; sorting lets tests compare the list as a whole.
    std::sort(files.begin(), files.end());
    return files;
}

std::string unique_loopback_address() {
    static std::atomic<unsigned> counter{0};
    const unsigned pid = static_cast<unsigned>(::getpid());
    const unsigned n = counter.fetch_add(1);
    // 127.a.b.c: a and b from the process id (a starts at 1, so never 127.0.x.x), c from the counter.
    const unsigned a = 1 + (pid / 256) % 254;
    const unsigned b = pid % 256;
    // For process id 5000 and the first call: a = 1 + 19 = 20, b = 136, c = 1, so 127.20.136.1. c
    // runs from 1 to 254 and starts over at n = 254.
    const unsigned c = 1 + n % 254;
    return "127." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
}

zsim::meter_config default_meter_config(int k) {
    zsim::meter_config config;
    config.id.serial_number = "ZV1000" + std::to_string(k);
    config.id.aux_serial_number = "AUX2000" + std::to_string(k);
    config.id.model_name = "ZORVIK-" + std::to_string(k);
    config.id.firmware_version = "1." + std::to_string(k) + ".0";
    config.id.friendly_name.clear();
    return config;
}

meter_fixture::meter_fixture(int serial_meters, int wireless_meters, std::string root_sub_dir)
    : root_sub_dir_(std::move(root_sub_dir)), documents_("brellan-docs"), devices_("brellan-dev") {
    std::vector<zsim::meter_config> serial;
    std::vector<zsim::meter_config> wireless;
    for (int k = 0; k < serial_meters; ++k) {
        serial.push_back(default_meter_config(k));
    }
    for (int k = 0; k < wireless_meters; ++k) {
        // Numbering goes on after the serial meters, so k stays equal to the simulator index: with
        // two serial meters the first wireless one is "ZV10002".
        wireless.push_back(default_meter_config(serial_meters + k));
    }
    start(serial, wireless);
}

meter_fixture::meter_fixture(const std::vector<zsim::meter_config>& serial,
                             const std::vector<zsim::meter_config>& wireless, std::string root_sub_dir)
    : root_sub_dir_(std::move(root_sub_dir)), documents_("brellan-docs"), devices_("brellan-dev") {
    start(serial, wireless);
}

meter_fixture::~meter_fixture() {
    link_.reset(); // close the ports before the meters go
    // The temp folders are members and outlive this body, so they still exist while the link and
    // the simulator shut down.
    sim_.reset();
}

void meter_fixture::start(const std::vector<zsim::meter_config>& serial,
                          const std::vector<zsim::meter_config>& wireless) {
    sim_ = std::make_unique<zsim::simulator>();
    for (const auto& config : serial) {
        sim_->add_serial_meter(config);
    }
    for (const auto& config : wireless) {
        // A reply port may be taken between the look-up and the bind by another process; try again.
        for (int attempt = 0;; ++attempt) {
            try {
                sim_->add_wireless_meter(config, unique_loopback_address(), zsim::free_udp_port());
                break;
            } catch (const std::runtime_error&) {
                // Attempts 0 to 5 make six tries, each with a new address and port; the last
                // failure goes to the caller.
                if (attempt == 5) {
                    throw;
                }
            }
        }
    }
    serial_count_ = static_cast<int>(serial.size());
    wireless_count_ = static_cast<int>(wireless.size());
    // Comes after the loops so that every meter has been added when the lists are written.
    sim_->write_inventory_lists(inventory());
    recreate_link();
}

std::filesystem::path meter_fixture::inventory() const {
    // An absolute root_sub_dir_ would replace the documents folder here, as path's operator/ does,
    // so it must stay relative.
    return documents() / root_sub_dir_ / "Inventory";
}

void meter_fixture::recreate_link() {
    // Destroys the old link before the new one is built; assignment alone would let both exist for
    // a while. References taken earlier from link() are invalid afterwards.
    link_.reset();
    link_ = std::make_unique<zorvik_interface>(root_sub_dir_);
    link_->set_documents_folder(documents());
    link_->set_device_directory(devices_.path());
}

std::optional<std::string> meter_fixture::inventory_file(const std::string& name) const {
    std::ifstream in(inventory() / name, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::stringstream text;
    // An empty file sets only the fail state of text; str() still gives an empty string, which
    // callers can tell from the nullopt of a missing file.
    text << in.rdbuf();
    return text.str();
}

void meter_fixture::write_inventory_file(const std::string& name, const std::string& content) const {
    // ofstream does not create missing folders.
    std::filesystem::create_directories(inventory());
    std::ofstream out(inventory() / name, std::ios::binary | std::ios::trunc);
    out << content;
}

raw_pty open_raw_pty() {
    // The struct closes nothing itself; whoever receives it owns both descriptors.
    raw_pty pty;
    // read_command() and write() rely on O_NONBLOCK: a full or empty line must give EAGAIN instead
    // of blocking past their time limits.
    pty.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (pty.master < 0 || ::grantpt(pty.master) != 0 || ::unlockpt(pty.master) != 0) {
        throw std::runtime_error("cannot open a pseudo-terminal");
    }
    char name[128] = {};
    if (::ptsname_r(pty.master, name, sizeof name) != 0) {
        throw std::runtime_error("cannot name the pseudo-terminal");
    }
    pty.path = name;
    pty.held_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.held_slave < 0) {
        throw std::runtime_error("cannot open the pseudo-terminal's device side");
    }
    // Raw, so that bytes pass byte for byte in both directions, without echo.
    termios tio{};
    ::tcgetattr(pty.held_slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(pty.held_slave, TCSANOW, &tio);
    return pty;
}

scripted_serial_device::scripted_serial_device() {
    const raw_pty pty = open_raw_pty();
    master_ = pty.master;
    slave_keep_ = pty.held_slave;
    slave_path_ = pty.path;
}

scripted_serial_device::~scripted_serial_device() {
    hang_up();
    if (slave_keep_ >= 0) {
        ::close(slave_keep_);
    }
}

std::optional<std::string>
scripted_serial_device::read_command(std::chrono::milliseconds wait,
                                     std::vector<std::chrono::steady_clock::time_point>* arrivals) {
    // One deadline for the whole call, so bytes that trickle in do not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // Looked for before the deadline and the descriptor are checked, so a line already
        // buffered is returned even with a zero wait or after hang_up().
        const auto cr = pending_.find('\r');
        if (cr != std::string::npos) {
            std::string command = pending_.substr(0, cr);
            pending_.erase(0, cr + 1);
            // pending_ and pending_times_ keep one entry per byte and must shrink together. With
            // "ID\rX" pending, cr is 2, the command is "ID", three times are taken, and "X" stays
            // with its own.
            const auto taken = static_cast<std::ptrdiff_t>(cr + 1);
            if (arrivals != nullptr) {
                arrivals->assign(pending_times_.begin(), pending_times_.begin() + taken);
            }
            pending_times_.erase(pending_times_.begin(), pending_times_.begin() + taken);
            return command;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (master_ < 0 || left.count() <= 0) {
            // A partial line stays in pending_ for the next call.
            return std::nullopt;
        }
        pollfd pfd{master_, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            // Timeout and interruption both go back to the top, where the deadline decides.
            continue;
        }
        char buffer[256];
        const ssize_t got = ::read(master_, buffer, sizeof buffer);
        if (got > 0) {
            pending_.append(buffer, static_cast<std::size_t>(got));
            pending_times_.insert(pending_times_.end(), static_cast<std::size_t>(got),
                                  std::chrono::steady_clock::now());
        } else if (got < 0 && errno != EINTR && errno != EAGAIN) {
            return std::nullopt;
        }
    }
}

void scripted_serial_device::write(std::string_view bytes) {
    while (master_ >= 0 && !bytes.empty()) {
        const ssize_t put = ::write(master_, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0 && errno == EAGAIN) {
            // Nobody reads the line: wait a little for room, then let the rest go.
            pollfd pfd{master_, POLLOUT, 0};
            // The 200 ms start anew each time the line is full, so a slow reader still gets
            // everything.
            if (::poll(&pfd, 1, 200) > 0) {
                continue;
            }
            return;
        }
        if (put <= 0) {
            return;
        }
        // The kernel may accept only part; the loop goes on with the remainder.
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
}

void scripted_serial_device::hang_up() {
    if (master_ >= 0) {
        ::close(master_);
        // Marks the end as closed, so the destructor's second call does nothing and reads and
        // writes stop using the descriptor.
        master_ = -1;
    }
}

} // namespace Brellan::test_support
