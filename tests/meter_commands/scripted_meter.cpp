/*
 * Plays a meter on the master side of a pseudo-terminal, from a thread of its own. The thread
 * gathers bytes into command lines, answers a fixed set itself and passes the rest to the script,
 * first recording them under the mutex that the test's thread takes to read or clear the record. A
 * byte in the stop pipe ends the thread.
 */
#include "scripted_meter.h"

#include "tests/support/meter_fixture.h"

#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace meter_commands_test {

scripted_meter::scripted_meter(std::string serial_number, script answer)
    : serial_number_(std::move(serial_number)), script_(std::move(answer)) {
    const Brellan::test_support::raw_pty pty = Brellan::test_support::open_raw_pty();
    master_ = pty.master;
    // Held open so that the program closing its end does not hang up the master, which would make
    // run() spin on poll.
    slave_ = pty.held_slave;
    slave_path_ = pty.path;
    if (::pipe(stop_pipe_) != 0) {
        throw std::runtime_error("cannot make the stop pipe");
    }
    // Started last: run() polls the master and the stop pipe at once.
    thread_ = std::thread([this] { run(); });
}

scripted_meter::~scripted_meter() {
    const char stop = 's';
    (void)!::write(stop_pipe_[1], &stop, 1);
    // Joined before the closes, so the thread never polls a closed descriptor.
    thread_.join();
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
    ::close(slave_);
    ::close(master_);
}

std::vector<std::string> scripted_meter::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void scripted_meter::clear_received() {
    std::lock_guard lock(mutex_);
    received_.clear();
}

void scripted_meter::run() {
    std::string line;
    for (;;) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        // After EINTR both revents are still 0, so the loop polls again.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        if ((fds[0].revents & POLLIN) == 0) {
            continue;
        }
        char bytes[256];
        const auto n = ::read(master_, bytes, sizeof bytes);
        // One read may hold part of a command or several; an unfinished one stays in line for the
        // next read.
        for (ssize_t i = 0; i < n; ++i) {
            if (bytes[i] == '\r') {
                answer(line);
                line.clear();
            } else {
                line += bytes[i];
            }
        }
    }
}

void scripted_meter::answer(const std::string& command) {
    std::vector<std::string> lines;
    if (command == "badcmd") {
        lines = {"-999 unknown command"};
    } else if (command == "echooff") {
        lines = {"0"};
    } else if (command == "getmodelname") {
        lines = {"SCRIPTED-1"};
    } else if (command == "getfwversion") {
        lines = {"1.0.0"};
    } else if (command == "getserialnumber" || command == "getauxserialno") {
        lines = {serial_number_};
    } else if (command == "getfriendlyname") {
        lines = {"NOT-DEFINED"};
    } else if (command == "getcurrent") {
        lines = {"1.0e-06"};
    } else {
        {
            // Released before the script runs, so a script may call received() without deadlock.
            std::lock_guard lock(mutex_);
            received_.push_back(command);
        }
        lines = script_(command);
    }
    for (const auto& text : lines) {
        const std::string bytes = text + "\r\n";
        for (std::size_t written = 0; written < bytes.size();) {
            const auto n = ::write(master_, bytes.data() + written, bytes.size() - written);
            if (n < 0) {
                if (errno != EINTR && errno != EAGAIN) {
                    return;
                }
                // The program reads slowly: wait for room, but not past the end of the test.
                pollfd fds[2] = {{master_, POLLOUT, 0}, {stop_pipe_[0], POLLIN, 0}};
                // The stop byte is left unread, so run() sees it too and ends.
                if (::poll(fds, 2, 5000) <= 0 || fds[1].revents != 0) {
                    return;
                }
                continue;
            }
            // A short write resumes here: 2 of the 3 bytes of "0\r\n" leave 1 to send.
            written += static_cast<std::size_t>(n);
        }
    }
}

} // namespace meter_commands_test
