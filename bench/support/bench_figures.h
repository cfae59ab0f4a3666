// Figures the window benchmarks share: the waits start-up must make, counted from what the simulated
// meters received, and this process's memory and open files.
#pragma once

#include "simulator/simulator.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace bench_support {

constexpr double first_char_pause_s = 0.050;   // after the first character of every command
constexpr double live_reading_pause_s = 0.500; // each live-reading pause of an action
constexpr double probe_silence_s = 0.055;      // a serial probe reads until eleven 5 ms polls bring nothing
constexpr double udp_flush_s = 0.001;          // each wireless command first drops a stale datagram, 1 ms
constexpr double fail_fast_receive_s = 0.050;  // each wireless probe attempt's receive time-out
constexpr double last_attempts_pause_s = 0.5;  // 100 ms after each of the last five failed attempts

// The waits start-up must make before the first reading is on screen, from what each meter received:
// - the live-reading pauses: the start range of every meter, the selected meter's calibration factor
//   display, and the factor box's own pause each time it selects a factor again ("usecalfactor...");
// - 50 ms after the first character of every command, the probe "badcmd" and the live readings
//   included;
// - the probe's silence on every serial port a meter answered;
// - the 1 ms stale-datagram receive before every wireless command;
// - for each meter from first_silent on (wireless meters that never answer): each probe attempt's
//   receive time-out and the pauses of the last five attempts.
// No settings file exists, so reading it sends nothing and takes no pause.
inline double mandated_startup_wait_s(zsim::simulator& sim, int first_silent) {
    double total = 2 * live_reading_pause_s;
    for (int m = 0; m < sim.meter_count(); ++m) {
        const bool silent = m >= first_silent;
        for (const std::string& c : sim.received_commands(m)) {
            total += first_char_pause_s;
            if (c.rfind("usecalfactor", 0) == 0) {
                total += live_reading_pause_s;
            }
            if (sim.is_serial(m) && c == "badcmd") {
                total += probe_silence_s;
            }
            if (!sim.is_serial(m)) {
                total += udp_flush_s + (silent ? fail_fast_receive_s : 0.0);
            }
        }
        if (silent) {
            total += last_attempts_pause_s;
        }
    }
    return total;
}

// Resident memory of this process, in kB.
inline long resident_kB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE) / 1024;
}

// The peak of resident memory ("VmHWM") or another kB field of /proc/self/status.
inline double status_kB(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stod(line.substr(field.size() + 1));
        }
    }
    return 0;
}

inline int open_descriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

} // namespace bench_support
