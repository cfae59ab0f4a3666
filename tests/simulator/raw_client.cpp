/*
 * Sends commands to a meter over a serial line or UDP and hands back what it answers. Both clients
 * split a command after its first character, and their ask() joins one send to one read. The
 * serial client gets a byte stream, so it keeps bytes beyond a line end in pending_, which
 * read_line() and read_for() use up before they turn to the descriptor. The UDP client needs no
 * such store, since one datagram is one reply, but it sends and receives on separate sockets. The
 * functions at the end derive test addresses and take reply text apart.
 */
#include "raw_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace zsim_test {
namespace {

using steady = std::chrono::steady_clock;

// Never negative, because poll() takes a negative time-out as waiting without end.
int remaining_ms(steady::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

raw_serial::raw_serial(const std::filesystem::path& device, std::chrono::milliseconds busy_wait) {
    auto deadline = steady::now() + busy_wait;
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Only EBUSY is worth another try; any other error ends the loop at once and throws below.
    // With the default wait of 0 there is a single attempt.
    while (fd_ < 0 && errno == EBUSY && steady::now() < deadline) {
        std::this_thread::sleep_for(1ms);
        fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd_ < 0)
        throw std::runtime_error("cannot open " + device.string());
}

raw_serial::~raw_serial() {
    if (fd_ >= 0)
        ::close(fd_);
}

// A write may take only part of the bytes, hence the loop. The descriptor is non-blocking, so a
// full terminal buffer throws instead of waiting.
void raw_serial::write_raw(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (w <= 0)
            throw std::runtime_error("write to the pseudo-terminal failed");
        done += static_cast<std::size_t>(w);
    }
}

// The command must not be empty, as substr(1) would throw. "gc" goes out as "g" and then "c\r".
void raw_serial::send(const std::string& command, std::chrono::milliseconds pause) {
    write_raw(command.substr(0, 1));
    std::this_thread::sleep_for(pause);
    write_raw(command.substr(1) + "\r");
}

// The deadline covers the whole call, not each poll. If "0\r\n1" has arrived, "0\r\n" is returned
// and "1" stays in pending_; a partial line also stays there after a time-out, for the next call.
std::optional<std::string> raw_serial::read_line(std::chrono::milliseconds wait) {
    auto deadline = steady::now() + wait;
    for (;;) {
        auto nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending_.substr(0, nl + 1);
            pending_.erase(0, nl + 1);
            return line;
        }
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, remaining_ms(deadline)) <= 0)
            return std::nullopt;
        char buf[4096];
        ssize_t r = ::read(fd_, buf, sizeof buf);
        if (r <= 0)
            return std::nullopt;
        pending_.append(buf, static_cast<std::size_t>(r));
    }
}

std::string raw_serial::read_for(std::chrono::milliseconds wait) {
    auto deadline = steady::now() + wait;
    std::string out = std::move(pending_);
    // A moved-from string has no specified content, so it is emptied explicitly.
    pending_.clear();
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, remaining_ms(deadline)) <= 0)
            return out;
        char buf[4096];
        ssize_t r = ::read(fd_, buf, sizeof buf);
        if (r <= 0)
            return out;
        out.append(buf, static_cast<std::size_t>(r));
    }
}

// Older bytes are not discarded: an unread reply to an earlier command would be returned as the
// answer to this one.
std::string raw_serial::ask(const std::string& command, std::chrono::milliseconds pause) {
    send(command, pause);
    auto line = read_line();
    if (!line)
        return "";
    while (!line->empty() && (line->back() == '\n' || line->back() == '\r'))
        line->pop_back();
    return *line;
}

// Reads past pending_ and consumes a byte if there is one. A time-out also gives -1, since the
// non-blocking read then fails.
int raw_serial::read_result(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    poll(&p, 1, static_cast<int>(wait.count()));
    char c;
    ssize_t r = ::read(fd_, &c, 1);
    return r < 0 ? -1 : static_cast<int>(r);
}

raw_udp::raw_udp(const std::string& meter_ip, int reply_port) {
    recv_fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    send_fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<std::uint16_t>(reply_port));
    if (bind(recv_fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        throw std::runtime_error("cannot bind the reply port");
    sockaddr_in meter{};
    meter.sin_family = AF_INET;
    meter.sin_port = htons(2000);
    inet_pton(AF_INET, meter_ip.c_str(), &meter.sin_addr);
    // Connecting a UDP socket only fixes its peer, so success does not show that a meter is there.
    if (connect(send_fd_, reinterpret_cast<sockaddr*>(&meter), sizeof meter) != 0)
        throw std::runtime_error("cannot connect to the meter");
}

raw_udp::~raw_udp() {
    ::close(recv_fd_);
    ::close(send_fd_);
}

// The result is ignored on purpose of silence: a refused datagram shows up as a missing reply, not
// as an exception.
void raw_udp::send_datagram(const std::string& bytes) {
    ::send(send_fd_, bytes.data(), bytes.size(), 0);
}

void raw_udp::send(const std::string& command, std::chrono::milliseconds pause) {
    send_datagram(command.substr(0, 1));
    std::this_thread::sleep_for(pause);
    send_datagram(command.substr(1) + "\r");
}

std::optional<datagram> raw_udp::receive(std::chrono::milliseconds wait) {
    pollfd p{recv_fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0)
        return std::nullopt;
    char buf[2048];
    datagram d;
    socklen_t len = sizeof d.from;
    ssize_t r = recvfrom(recv_fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&d.from), &len);
    // Zero is not an error here, because a datagram may be empty.
    if (r < 0)
        return std::nullopt;
    d.text.assign(buf, static_cast<std::size_t>(r));
    return d;
}

std::string raw_udp::ask(const std::string& command) {
    send(command);
    auto d = receive();
    return d ? d->text : "";
}

// Spreads 21 bits of the process id over the address and leaves two for k, so only k modulo 4
// counts. Process 12345 with k = 7 gives a = 128, b = 192 and c = 228 + 3 = 231.
std::string test_address(int k) {
    unsigned pid = static_cast<unsigned>(getpid());
    unsigned a = 128 + ((pid >> 14) & 0x7f);
    unsigned b = (pid >> 6) & 0xff;
    unsigned c = ((pid & 0x3f) << 2) | (static_cast<unsigned>(k) & 3);
    return "127." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
}

std::vector<std::string> split_single_spaces(const std::string& s) {
    // Starting with one empty field keeps back() valid; "a  b" gives "a", "" and "b", and an empty
    // string gives one empty field.
    std::vector<std::string> out(1);
    for (char c : s) {
        if (c == ' ')
            out.emplace_back();
        else
            out.back().push_back(c);
    }
    return out;
}

std::optional<double> strict_number(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    std::size_t e = s.find_last_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::nullopt;
    std::string t = s.substr(b, e - b + 1);
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    // strtod must have used the whole text, so "1.5 2" fails. The letters rule out the
    // hexadecimal, infinity and NaN forms it would accept.
    if (end != t.c_str() + t.size() || t.find_first_of("xXnNiI") != std::string::npos)
        return std::nullopt;
    return v;
}

} // namespace zsim_test
