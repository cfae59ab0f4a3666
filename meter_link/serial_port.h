// A serial port on POSIX termios, opened the way a meter link needs it: exclusive, raw 115200 8N1,
// no flow control, DTR/RTS off, reads that return at once, writes bounded in time.
//
// Input is read from the device in blocks into a small buffer of our own and handed out one byte at a
// time, so that a reply line of many bytes costs a few system calls and bytes after a line feed stay
// queued for the next read exactly as in the device's own queue.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>

namespace Brellan {

class serial_port {
public:
    enum class open_result { ok, cannot_open, permission_denied, line_settings_failed, timeouts_failed };

    // Opens and configures `device`; `port` is null unless the result is ok. A device that another
    // program holds (TIOCEXCL, or an flock on it) gives cannot_open; one this user may not open
    // (EACCES, EPERM: typically a device of a group the user is not in) gives permission_denied.
    static open_result open(const std::filesystem::path& device, std::unique_ptr<serial_port>& port);
    ~serial_port();
    serial_port(const serial_port&) = delete;
    serial_port& operator=(const serial_port&) = delete;

    // Bytes waiting in the input queue, or nullopt when the status query fails (e.g. closed port).
    std::optional<int> bytes_waiting();
    // Reads one byte if one has arrived: 1 = got a byte, 0 = nothing there, -1 = failure (hang-up).
    int read_byte(unsigned char& byte);
    // Waits in poll() until a byte can be read, the line hangs up, or the deadline passes; false on
    // time-out only (a hang-up returns true so that the following read reports the failure).
    bool wait_readable(std::chrono::steady_clock::time_point deadline);
    // Writes one byte within 10 ms + 1000 ms; false on failure.
    bool write_byte(unsigned char byte);
    void close();
    bool is_open() const { return fd_ >= 0; }

    // How long one byte may take to leave: 10 ms per byte plus 1000 ms.
    static constexpr std::chrono::milliseconds write_timeout{1010};

private:
    explicit serial_port(int fd) : fd_(fd) {}
    bool fill();
    int fd_ = -1;
    bool failed_ = false; // the line hung up or a read failed; stays so until closed
    std::array<unsigned char, 4096> in_{};
    std::size_t in_pos_ = 0;
    std::size_t in_len_ = 0;
};

} // namespace Brellan
