// zorvik-sim run as a user runs it: a separate process started with its arguments, its standard output
// read up to its ready line, stopped by a signal. Header-only, so that the simulator's own tests,
// which link nothing but the simulator, can use it too.
#pragma once

#include <csignal>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace Brellan::test_support {

class zorvik_sim_process {
public:
    // `args[0]` is the executable. Waits up to 5 s for the ready line.
    explicit zorvik_sim_process(std::vector<std::string> args) {
        int out[2];
        if (::pipe(out) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char*> argv;
            for (auto& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        fd_ = out[0];
        pollfd p{fd_, POLLIN, 0};
        while (ready_.find('\n') == std::string::npos && ::poll(&p, 1, 5000) > 0) {
            char buf[512];
            const ssize_t r = ::read(fd_, buf, sizeof buf);
            if (r <= 0) {
                break;
            }
            ready_.append(buf, static_cast<std::size_t>(r));
        }
    }
    ~zorvik_sim_process() {
        if (pid_ > 0) {
            stop(SIGKILL);
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    zorvik_sim_process(const zorvik_sim_process&) = delete;
    zorvik_sim_process& operator=(const zorvik_sim_process&) = delete;

    // What it printed up to and with its ready line ("zorvik-sim ready: ...").
    const std::string& ready() const { return ready_; }
    bool is_ready() const { return ready_.rfind("zorvik-sim ready:", 0) == 0; }

    // Sends `signal` and waits for the end; the wait status.
    int stop(int signal) {
        int status = 0;
        ::kill(pid_, signal);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string ready_;
};

} // namespace Brellan::test_support
