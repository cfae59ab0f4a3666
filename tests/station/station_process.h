// brellan-station run as systemd runs it: a separate process with a configuration file the test
// writes, its standard error in a file (so the lines carry their priority prefixes), environment
// variables of the test's choosing (NOTIFY_SOCKET, WATCHDOG_USEC), an empty device directory (no
// real serial device is looked at), stopped by a signal. And the notify socket systemd would listen
// on: a unix datagram socket of the test's own that records every message with its arrival time.
#pragma once

#include "tests/support/meter_fixture.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Brellan::test_support {

class station_process {
public:
    // Writes `config` into a file of its own folder and starts the station with it and `arguments`.
    explicit station_process(const std::string& config, std::vector<std::string> environment = {},
                             std::vector<std::string> arguments = {}) {
        std::filesystem::create_directories(devices_);
        std::ofstream(config_file_) << config;
        const std::string log = log_file_.string();
        // `arguments` may name a configuration file of their own.
        std::vector<std::string> args{BRELLAN_STATION_PATH, "--device-directory", devices_.string()};
        if (std::find(arguments.begin(), arguments.end(), "--config") == arguments.end()) {
            args.insert(args.end(), {"--config", config_file_.string()});
        }
        args.insert(args.end(), arguments.begin(), arguments.end());
        // The environment is made before the fork: the child of a process with threads calls nothing
        // but what is safe there.
        std::vector<std::string> env = std::move(environment);
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view entry(*e);
            const auto name = entry.substr(0, entry.find('=') + 1);
            if (std::none_of(env.begin(), env.end(),
                             [&](const std::string& x) { return x.starts_with(name); })) {
                env.emplace_back(entry);
            }
        }
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ::dup2(err, STDERR_FILENO);
            const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~station_process() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    station_process(const station_process&) = delete;
    station_process& operator=(const station_process&) = delete;

    pid_t pid() const { return pid_; }
    const std::filesystem::path& config_file() const { return config_file_; }
    void rewrite_config(const std::string& config) const { std::ofstream(config_file_) << config; }
    void signal(int s) const { ::kill(pid_, s); }

    // Sends `s` and waits up to `timeout` for the end: the exit status, or -1 when killed by a signal
    // or still running after the time (then killed).
    int stop(int s = SIGTERM, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        ::kill(pid_, s);
        return wait_for_exit(timeout);
    }
    int wait_for_exit(std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= until) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                pid_ = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Standard error so far.
    std::string log() const { return read_file(log_file_); }
    // Waits until standard error holds `text`.
    bool wait_for_log(const std::string& text,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        return wait_until([&] { return log().find(text) != std::string::npos; }, timeout);
    }

    template <class F> static bool wait_until(F done, std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

private:
    temp_folder folder_{"brellan-station"};
    std::filesystem::path config_file_ = folder_.path() / "station.conf";
    std::filesystem::path log_file_ = folder_.path() / "stderr.txt";
    std::filesystem::path devices_ = folder_.path() / "dev";
    pid_t pid_ = -1;
};

struct notify_message {
    std::chrono::steady_clock::time_point at;
    std::string text;
};

// The socket systemd's service manager listens on for sd_notify's datagrams.
class notify_socket {
public:
    notify_socket() {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = path_.string();
        EXPECT_LT(path.size(), sizeof address.sun_path);
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::pipe2(stop_, O_CLOEXEC), 0);
        thread_ = std::thread([this] { run(); });
    }
    ~notify_socket() {
        const char byte = 0;
        [[maybe_unused]] const auto n = ::write(stop_[1], &byte, 1);
        thread_.join();
        ::close(fd_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    notify_socket(const notify_socket&) = delete;
    notify_socket& operator=(const notify_socket&) = delete;

    std::string environment() const { return "NOTIFY_SOCKET=" + path_.string(); }
    std::vector<notify_message> messages() const {
        const std::lock_guard lock(mutex_);
        return messages_;
    }
    // Waits until a message holds `text` (at or after message number `from`); its index, or -1.
    int wait_for(const std::string& text, std::chrono::milliseconds timeout, std::size_t from = 0) {
        std::unique_lock lock(mutex_);
        int found = -1;
        changed_.wait_for(lock, timeout, [&] {
            for (std::size_t i = from; i < messages_.size(); ++i) {
                if (messages_[i].text.find(text) != std::string::npos) {
                    found = static_cast<int>(i);
                    return true;
                }
            }
            return false;
        });
        return found;
    }

private:
    void run() {
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            ::poll(fds, 2, -1);
            if ((fds[1].revents & POLLIN) != 0) {
                return;
            }
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                const std::lock_guard lock(mutex_);
                messages_.push_back(
                    {std::chrono::steady_clock::now(), std::string(buffer, static_cast<std::size_t>(n))});
                changed_.notify_all();
            }
        }
    }
    temp_folder folder_{"brellan-notify"};
    std::filesystem::path path_ = folder_.path() / "notify";
    int fd_ = -1;
    int stop_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<notify_message> messages_;
    std::thread thread_;
};

} // namespace Brellan::test_support
