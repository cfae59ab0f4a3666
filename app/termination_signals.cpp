#include "app/termination_signals.h"

#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace Brellan {

namespace {

constexpr std::array<int, 2> handled = {SIGTERM, SIGINT};

// The pipe's write end, read by the handler: set before the handlers are installed, cleared after
// they are removed.
volatile std::sig_atomic_t write_end = -1;
int read_end = -1;
std::array<struct sigaction, handled.size()> previous{};

void on_termination_signal(int signal) {
    const int saved_errno = errno;
    const auto number = static_cast<unsigned char>(signal);
    // Non-blocking: with the pipe full (thousands of signals not yet taken) one more changes nothing.
    [[maybe_unused]] const auto n = ::write(write_end, &number, 1);
    errno = saved_errno;
}

} // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> on_signal, QObject* parent)
    : QObject(parent), on_signal_(std::move(on_signal)) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return; // the signals keep their usual effect
    }
    read_end = ends[0];
    write_end = ends[1];
    notifier_ = new QSocketNotifier(read_end, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::take_signals);
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    // Any thread may take the signal: a read or write it interrupts there is restarted, and the polls
    // of the meter links and of the feed take an interruption as an early wake-up.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < handled.size(); ++i) {
        ::sigaction(handled[i], &action, &previous[i]);
    }
}

TerminationSignals::~TerminationSignals() {
    if (notifier_ == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < handled.size(); ++i) {
        ::sigaction(handled[i], &previous[i], nullptr);
    }
    delete notifier_;
    ::close(write_end);
    ::close(read_end);
    write_end = -1;
    read_end = -1;
}

void TerminationSignals::take_signals() {
    unsigned char numbers[64];
    const auto n = ::read(read_end, numbers, sizeof numbers);
    for (ssize_t i = 0; i < n; ++i) {
        on_signal_(numbers[i]);
    }
}

} // namespace Brellan
