// One UDP endpoint on POSIX sockets: either bound to a local reply port on every IPv4 address, or
// connected to a meter's address and port.
#pragma once

#include <cstdint>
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

class udp_socket {
public:
    static std::unique_ptr<udp_socket> bind_any(int local_port);                     // throws udp_error
    static std::unique_ptr<udp_socket> connect_to(const std::string& ip, int port);  // throws udp_error
    ~udp_socket();
    udp_socket(const udp_socket&) = delete;
    udp_socket& operator=(const udp_socket&) = delete;

    bool send(const std::string& datagram, int timeout_ms);
    // One datagram within timeout_ms, with the sender's IPv4 address; nullopt on time-out or error.
    struct datagram {
        std::vector<unsigned char> bytes;
        uint32_t sender_address = 0; // network byte order
    };
    std::optional<datagram> receive(int timeout_ms);
    void close();
    bool is_open() const { return fd_ >= 0; }

private:
    explicit udp_socket(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace Brellan
