/*
 * Turns what the station does into state strings for systemd and hands them to sd_notify. The
 * constructor asks once whether a watchdog watches and keeps its period; the message methods each
 * build one string and pass it through send(). status_line() writes the text for STATUS= from
 * counts its caller has taken.
 */
#include "station/service_notify.h"

#include <systemd/sd-daemon.h>

namespace Brellan::station {

service_notifier::service_notifier() {
    std::uint64_t usec = 0;
    // > 0: a watchdog watches this process (a $WATCHDOG_PID naming another process does not count).
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        watchdog_ = std::chrono::microseconds(static_cast<std::int64_t>(usec));
    }
}

void service_notifier::send(const std::string& state) const {
    // The 0 leaves $NOTIFY_SOCKET in the environment, so that later calls still find it. The
    // result is ignored: the station runs on either way.
    sd_notify(0, state.c_str());
}

void service_notifier::ready(std::string_view status) const {
    send("READY=1\nSTATUS=" + std::string(status));
}

void service_notifier::status(std::string_view status) const {
    send("STATUS=" + std::string(status));
}

void service_notifier::watchdog() const {
    send("WATCHDOG=1");
}

void service_notifier::reloading() const {
    send("RELOADING=1");
}

void service_notifier::stopping() const {
    send("STOPPING=1");
}

namespace {

std::string count_of(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

std::string status_line(const station_counts& c) {
    // One lost meter and none reading give "0 meters reading, 1 lost"; the waiting text needs both
    // counts to be 0.
    std::string line = c.reading + c.lost == 0 ? std::string("waiting for meters")
                                               : count_of(c.reading, "meter", "meters") + " reading, " +
                                                     std::to_string(c.lost) + " lost";
    if (c.feed) {
        line += c.connected ? "; broker connected, " : "; broker not connected, ";
        line += std::to_string(c.waiting) + " waiting";
    }
    if (c.files_stopped > 0) {
        line += "; " + count_of(c.files_stopped, "file", "files") + " stopped";
    }
    return line;
}

} // namespace Brellan::station
