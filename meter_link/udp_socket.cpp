#include "meter_link/udp_socket.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Brellan {

namespace {

// Bytes of a datagram that are kept: a reply is cut to 199 characters later anyway, and the rest of a
// longer datagram is discarded by the kernel.
constexpr std::size_t max_datagram = 1024;

// poll() for one event within timeout_ms; true when the socket is ready.
bool wait_for(int fd, short events, int timeout_ms) {
    pollfd pfd{fd, events, 0};
    for (;;) {
        const int n = ::poll(&pfd, 1, timeout_ms < 0 ? 0 : timeout_ms);
        if (n < 0 && errno == EINTR) {
            continue; // a signal; the caller's own deadline bounds the total wait
        }
        return n > 0;
    }
}

} // namespace

std::optional<uint32_t> parse_ipv4(const std::string& text) {
    in_addr addr{};
    // inet_pton stops at a zero byte: "127.0.0.2" followed by a zero and anything else is no address.
    if (text.find('\0') != std::string::npos || ::inet_pton(AF_INET, text.c_str(), &addr) != 1) {
        return std::nullopt;
    }
    return addr.s_addr;
}

std::unique_ptr<udp_socket> udp_socket::bind_any(int local_port) {
    if (local_port < 1 || local_port > 65535) {
        throw udp_error("reply port " + std::to_string(local_port) + " is not a usable UDP port");
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw udp_error(std::string("cannot create a UDP socket: ") + std::strerror(errno));
    }
    std::unique_ptr<udp_socket> sock(new udp_socket(fd));
    // A log download streams thousands of datagrams per meter, and the thread reading them may be
    // held up for a moment by a busy machine: what the socket cannot queue meanwhile is lost, and a
    // lost line leaves the download waiting for it. Ask for room for a few thousand lines (the
    // kernel caps the request at its net.core.rmem_max; failing to get it is not an error).
    const int receive_buffer_bytes = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer_bytes, sizeof receive_buffer_bytes);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(local_port));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        throw udp_error("cannot bind UDP reply port " + std::to_string(local_port) + ": " +
                        std::strerror(errno));
    }
    return sock;
}

std::unique_ptr<udp_socket> udp_socket::connect_to(const std::string& ip, int port) {
    const auto address = parse_ipv4(ip);
    if (!address) {
        throw udp_error("\"" + ip + "\" is not a numeric IPv4 address");
    }
    if (port < 1 || port > 65535) {
        throw udp_error("port " + std::to_string(port) + " is not a usable UDP port");
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw udp_error(std::string("cannot create a UDP socket: ") + std::strerror(errno));
    }
    std::unique_ptr<udp_socket> sock(new udp_socket(fd));
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = *address;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        throw udp_error("cannot address " + ip + ":" + std::to_string(port) + ": " + std::strerror(errno));
    }
    return sock;
}

udp_socket::~udp_socket() {
    close();
}

void udp_socket::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

int udp_socket::local_port() const {
    if (fd_ < 0) {
        return 0;
    }
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        return 0;
    }
    return ntohs(local.sin_port);
}

bool udp_socket::send(const std::string& payload, int timeout_ms) {
    if (fd_ < 0) {
        return false;
    }
    bool refused_once = false;
    for (;;) {
        const ssize_t put = ::send(fd_, payload.data(), payload.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (put == static_cast<ssize_t>(payload.size())) {
            return true;
        }
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // ECONNREFUSED is the ICMP answer to an earlier datagram that found no listener; the datagram
        // now in hand is still worth sending once more.
        if (put < 0 && errno == ECONNREFUSED && !refused_once) {
            refused_once = true;
            continue;
        }
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd_, POLLOUT, timeout_ms)) {
            timeout_ms = 0; // one wait for room only
            continue;
        }
        return false;
    }
}

std::optional<udp_socket::datagram> udp_socket::receive(int timeout_ms) {
    if (fd_ < 0) {
        return std::nullopt;
    }
    if (!wait_for(fd_, POLLIN, timeout_ms)) {
        return std::nullopt;
    }
    std::array<unsigned char, max_datagram> buffer{};
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    for (;;) {
        const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        datagram got;
        got.bytes.assign(buffer.begin(), buffer.begin() + n);
        got.sender_address = from.sin_addr.s_addr;
        return got;
    }
}

} // namespace Brellan
