// SIGINT and SIGTERM as brellan-cli's long runs take them (read, capture --repeat): they end the run
// after the step under way, so that its line is printed and the file closed with every line; the
// command then exits as it would have at its end. Every signal means the same: timeout(1) and other
// supervisors send theirs twice (to the process and to its group), so a second one cannot mean
// "now".
#pragma once

#include <csignal>

namespace Brellan::cli {

class stop_signals {
public:
    stop_signals(); // catches the signals until destroyed
    ~stop_signals();
    stop_signals(const stop_signals&) = delete;
    stop_signals& operator=(const stop_signals&) = delete;

    // Whether a stop signal came.
    static bool requested();
    // Waits `ms` or until a stop signal came; true when one did.
    static bool wait(int ms);

private:
    struct sigaction old_int_ {};
    struct sigaction old_term_ {};
};

} // namespace Brellan::cli
