// Unplugging and replugging simulated meters, and the named pipe through which zorvik-sim is told to.
//
// A USB meter that is unplugged takes its device with it: the program's open port hangs up, the
// /dev/serial/by-id name vanishes, and when the meter is plugged in again it comes back on a new
// device (often a new ttyACM number) that the by-id name points at once more. A serial meter here
// does the same with its pseudo-terminal and its stable link. A wireless meter that leaves the
// network simply stops answering; when it comes back it has been powered up again.
#include "simulator/simulator.h"
#include "simulator/simulator_slots.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace zsim {

namespace {

// Points `link` at `target`, replacing whatever link was there, in one step (rename over it), so
// that a program looking at the link sees either the old line or the new one, never nothing.
void point_link(const std::filesystem::path& link, const std::filesystem::path& target) {
    const std::filesystem::path temporary = link.string() + ".new";
    std::error_code ec;
    std::filesystem::remove(temporary, ec);
    std::filesystem::create_symlink(target, temporary);
    std::filesystem::rename(temporary, link);
}

} // namespace

void simulator::set_stable_link(int index, const std::filesystem::path& link) {
    auto& s = impl_->slots.at(static_cast<std::size_t>(index));
    if (!s.serial)
        throw std::invalid_argument("zsim: only a serial meter has a device path to link");
    s.link = link;
    if (plugged(index))
        point_link(link, serial_path(index));
}

std::filesystem::path simulator::stable_link(int index) const {
    return impl_->slots.at(static_cast<std::size_t>(index)).link;
}

bool simulator::plugged(int index) const {
    const auto& m = meters_.at(static_cast<std::size_t>(index));
    if (!m)
        return false;
    return impl_->slots.at(static_cast<std::size_t>(index)).serial || !status_silent(index);
}

void simulator::unplug(int index) {
    if (!plugged(index))
        return;
    auto& s = impl_->slots.at(static_cast<std::size_t>(index));
    if (s.serial) {
        // The name goes first, as udev removes it when the device leaves.
        if (!s.link.empty()) {
            std::error_code ec;
            std::filesystem::remove(s.link, ec);
        }
        power_off(index);
    } else {
        faults silent;
        silent.hang_up = true;
        set_faults(index, silent);
        s.silent = true;
    }
}

void simulator::replug(int index) {
    if (plugged(index))
        return;
    auto& s = impl_->slots.at(static_cast<std::size_t>(index));
    power_off(index); // a wireless meter that fell silent is still powered; it starts afresh
    s.silent = false;
    power_on(index);
    if (s.serial && !s.link.empty())
        point_link(s.link, serial_path(index));
}

bool simulator::status_silent(int index) const {
    return impl_->slots.at(static_cast<std::size_t>(index)).silent;
}

// ---- the control pipe ----

struct control_pipe::impl {
    simulator& sim;
    std::filesystem::path path;
    std::function<void(const std::string&)> report;
    int read_fd = -1;
    int keep_fd = -1; // a writer of our own, so that the pipe never reads as ended between writers
    int stop_fd = -1;
    std::thread thread;

    void serve() {
        std::string pending;
        for (;;) {
            pollfd fds[2] = {{stop_fd, POLLIN, 0}, {read_fd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[0].revents & POLLIN)
                return;
            if (!(fds[1].revents & POLLIN))
                continue;
            char buf[512];
            const ssize_t n = ::read(read_fd, buf, sizeof buf);
            if (n <= 0)
                continue;
            pending.append(buf, static_cast<std::size_t>(n));
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (line.find_first_not_of(" \t\r") == std::string::npos)
                    continue;
                const std::string said = run_command(sim, line);
                if (report)
                    report(said);
            }
            if (pending.size() > 4096)
                pending.clear(); // no line end in sight: not a command
        }
    }
};

control_pipe::control_pipe(simulator& sim, std::filesystem::path path,
                           std::function<void(const std::string&)> report)
    : impl_(std::make_unique<impl>(impl{sim, std::move(path), std::move(report), -1, -1, -1, {}})) {
    std::error_code ec;
    std::filesystem::remove(impl_->path, ec);
    if (::mkfifo(impl_->path.c_str(), 0600) != 0)
        throw std::runtime_error("zsim: cannot make the control pipe " + impl_->path.string() + ": " +
                                 std::generic_category().message(errno));
    impl_->read_fd = ::open(impl_->path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    impl_->keep_fd = ::open(impl_->path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    impl_->stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl_->read_fd < 0 || impl_->keep_fd < 0 || impl_->stop_fd < 0)
        throw std::runtime_error("zsim: cannot open the control pipe " + impl_->path.string());
    impl_->thread = std::thread([this] { impl_->serve(); });
}

control_pipe::~control_pipe() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(impl_->stop_fd, &one, sizeof one);
    if (impl_->thread.joinable())
        impl_->thread.join();
    for (int fd : {impl_->read_fd, impl_->keep_fd, impl_->stop_fd})
        if (fd >= 0)
            ::close(fd);
    std::error_code ec;
    std::filesystem::remove(impl_->path, ec);
}

std::string control_pipe::run_command(simulator& sim, const std::string& line) {
    std::istringstream words(line);
    std::string verb;
    long k = 0;
    std::string extra;
    if (!(words >> verb >> k) || (words >> extra) || (verb != "unplug" && verb != "replug"))
        return "zorvik-sim: not a command (unplug K, replug K): " + line;
    if (k < 1 || k > sim.meter_count())
        return "zorvik-sim: no meter " + std::to_string(k);
    const int index = static_cast<int>(k) - 1;
    try {
        if (verb == "unplug")
            sim.unplug(index);
        else
            sim.replug(index);
    } catch (const std::exception& e) {
        return "zorvik-sim: meter " + std::to_string(k) + " could not be " + verb + "ged: " + e.what();
    }
    std::string said =
        "zorvik-sim: meter " + std::to_string(k) + (verb == "unplug" ? " unplugged" : " replugged");
    if (verb == "replug" && sim.is_serial(index))
        said += " on " + sim.serial_path(index).string();
    return said;
}

} // namespace zsim
