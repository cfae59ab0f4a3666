/*
 * The handler passes a stop signal on through one process-wide flag and one pipe, which the
 * waiting code watches. The constructor resets and installs them, the destructor undoes that;
 * being shared, they serve one live object at a time.
 */
#include "cli/stop_signals.h"

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace Brellan::cli {

namespace {

// A signal ends the wait between steps at once: its handler writes a byte into this pipe, which the
// wait polls.
int stop_pipe[2] = {-1, -1};
volatile std::sig_atomic_t stop_requested = 0;

void on_stop_signal(int) {
    stop_requested = 1;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop_pipe[1], &byte, 1);
}

} // namespace

stop_signals::stop_signals() {
    stop_requested = 0;
    // Non-blocking, so a full pipe cannot hang the handler.
    if (::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        stop_pipe[0] = stop_pipe[1] = -1;
    }
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &old_int_);
    ::sigaction(SIGTERM, &action, &old_term_);
}

// The old handlers return before the pipe closes, so no late signal writes to a closed descriptor.
stop_signals::~stop_signals() {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
    for (int& fd : stop_pipe) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

bool stop_signals::requested() {
    return stop_requested != 0;
}

bool stop_signals::wait(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop_requested) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        // The byte is never read out, so a signal landing just after the flag test still ends this
        // poll at once.
        pollfd p{stop_pipe[0], POLLIN, 0};
        ::poll(&p, stop_pipe[0] >= 0 ? 1 : 0, static_cast<int>(left.count()));
    }
    return stop_requested != 0;
}

} // namespace Brellan::cli
