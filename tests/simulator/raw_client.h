// A bare client for the simulator's tests: it writes a command the way the program does (first
// character, 50 ms, the rest and a carriage return) and reads raw bytes back, with no meter link in
// between, so that what the tests see is exactly what the meter sent.
#pragma once

#include <chrono>
#include <filesystem>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <vector>

namespace zsim_test {

using namespace std::chrono_literals;

class raw_serial {
public:
    // Opens `device`; when it is busy (a closed exclusive open not yet cleared), retries up to `busy_wait`.
    explicit raw_serial(const std::filesystem::path& device, std::chrono::milliseconds busy_wait = 0ms);
    ~raw_serial();
    raw_serial(const raw_serial&) = delete;
    raw_serial& operator=(const raw_serial&) = delete;

    // First character, pause, rest and "\r".
    void send(const std::string& command, std::chrono::milliseconds pause = 50ms);
    void write_raw(const std::string& bytes);
    // One line up to and including its "\n"; nullopt when none completes within `wait`.
    std::optional<std::string> read_line(std::chrono::milliseconds wait = 2000ms);
    // Every byte that arrives within `wait`.
    std::string read_for(std::chrono::milliseconds wait);
    // The command and its one-line reply without line end ("" when no line came).
    std::string ask(const std::string& command, std::chrono::milliseconds pause = 50ms);
    // poll() result flags after waiting up to `wait`, and what a read then gives (-1 errno, 0 eof, >0 data).
    int read_result(std::chrono::milliseconds wait);
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::string pending_;
};

struct datagram {
    std::string text;
    sockaddr_in from{};
};

class raw_udp {
public:
    // Receives replies on `reply_port` (every local address), sends to `meter_ip`:2000.
    raw_udp(const std::string& meter_ip, int reply_port);
    ~raw_udp();
    raw_udp(const raw_udp&) = delete;
    raw_udp& operator=(const raw_udp&) = delete;

    void send_datagram(const std::string& bytes);
    // Two datagrams: the first character, then (after `pause`) the rest and "\r".
    void send(const std::string& command, std::chrono::milliseconds pause = 50ms);
    std::optional<datagram> receive(std::chrono::milliseconds wait = 1000ms);
    std::string ask(const std::string& command); // "" when nothing came

private:
    int send_fd_ = -1;
    int recv_fd_ = -1;
};

// Loopback addresses for this test process only: 127.a.b.c from the process id, never 127.0.0.x.
std::string test_address(int k);

// Splits at every single space (consecutive spaces give empty fields), as the program reads a summary.
std::vector<std::string> split_single_spaces(const std::string& s);
// Strict decimal number with surrounding white space allowed; nullopt otherwise.
std::optional<double> strict_number(const std::string& s);

} // namespace zsim_test
