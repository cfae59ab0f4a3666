// One UDP endpoint on POSIX sockets: either bound to a local reply port on every IPv4 address, or
// connected to a meter's address and port.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Brellan {

// Raised for what the UDP transport passes up as an error rather than a result code: an address that
// is not a numeric IPv4 address, a reply port that cannot be bound.
class udp_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The IPv4 address of a dotted-quad text in network byte order, or nullopt when the text is not one
// (names, white space, zero bytes, IPv6 are refused: the wireless device list must hold numeric
// addresses).
std::optional<uint32_t> parse_ipv4(const std::string& text);

class udp_socket {
public:
    // A socket bound to INADDR_ANY:local_port. No address reuse: a port that another endpoint holds
    // is an error, so that two meters never share one reply port unnoticed.
    static std::unique_ptr<udp_socket> bind_any(int local_port);                    // throws udp_error
    static std::unique_ptr<udp_socket> connect_to(const std::string& ip, int port); // throws udp_error
    ~udp_socket();
    udp_socket(const udp_socket&) = delete;
    udp_socket& operator=(const udp_socket&) = delete;

    // Sends one datagram; waits at most timeout_ms for room in the socket's send buffer.
    bool send(const std::string& payload, int timeout_ms);
    // One datagram within timeout_ms, with the sender's IPv4 address; nullopt on time-out or error.
    struct datagram {
        std::vector<unsigned char> bytes;
        uint32_t sender_address = 0; // network byte order
    };
    std::optional<datagram> receive(int timeout_ms);
    void close();
    bool is_open() const { return fd_ >= 0; }
    // The local port the socket is bound to (0 when closed).
    int local_port() const;

private:
    explicit udp_socket(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace Brellan
