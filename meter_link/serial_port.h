// A serial port on POSIX termios, opened the way a meter link needs it: exclusive, raw 115200 8N1,
// no flow control, DTR/RTS off, reads that return at once, writes bounded in time.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

namespace Brellan {

class serial_port {
public:
    enum class open_result { ok, cannot_open, line_settings_failed, timeouts_failed };

    // Opens and configures `device`; `port` is null unless the result is ok.
    static open_result open(const std::filesystem::path& device, std::unique_ptr<serial_port>& port);
    ~serial_port();
    serial_port(const serial_port&) = delete;
    serial_port& operator=(const serial_port&) = delete;

    // Bytes waiting in the input queue, or nullopt when the status query fails (e.g. hang-up).
    std::optional<int> bytes_waiting();
    // Reads one byte if one has arrived: 1 = got a byte, 0 = nothing there, -1 = failure (hang-up).
    int read_byte(unsigned char& byte);
    // Waits until a byte can be read or the deadline passes; false on time-out. Never spins.
    bool wait_readable(std::chrono::steady_clock::time_point deadline);
    // Writes one byte within 10 ms + 1000 ms; false on failure.
    bool write_byte(unsigned char byte);
    void close();
    bool is_open() const { return fd_ >= 0; }

private:
    explicit serial_port(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace Brellan
