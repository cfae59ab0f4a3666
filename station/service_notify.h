// What brellan-station tells systemd through sd_notify: READY=1 once the first scan is over,
// STATUS= a short line of how the meters and the broker are, WATCHDOG=1 while the station is well,
// RELOADING=1 and STOPPING=1 around a reload and at the end. Outside systemd (no $NOTIFY_SOCKET)
// every call does nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Brellan::station {

class service_notifier {
public:
    // Reads $NOTIFY_SOCKET and the watchdog's settings ($WATCHDOG_USEC, $WATCHDOG_PID).
    service_notifier();

    // The time within which systemd wants a WATCHDOG=1, or nothing when no watchdog watches.
    std::optional<std::chrono::microseconds> watchdog_period() const { return watchdog_; }

    void ready(std::string_view status) const;
    void status(std::string_view status) const;
    void watchdog() const;
    void reloading() const;
    void stopping() const;

private:
    void send(const std::string& state) const;
    std::optional<std::chrono::microseconds> watchdog_;
};

// How the station is, for STATUS= and the logs.
struct station_counts {
    int reading = 0;
    int lost = 0;
    bool feed = false;      // a broker is configured
    bool connected = false; // and it is connected
    std::size_t waiting = 0;
    int files_stopped = 0;
};

// "8 meters reading, 1 lost; broker connected, 0 waiting". Without meters, "waiting for meters";
// without a broker, the meters alone; files that stopped are named at the end ("; 1 file stopped").
std::string status_line(const station_counts& c);

} // namespace Brellan::station
