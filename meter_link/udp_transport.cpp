// The UDP transport of wireless meters. A command goes to the meter's port 2000 as two datagrams (its
// first character, then the rest with a carriage return); the reply comes back as one datagram to the
// meter's own reply port. A command without an acceptable answer is sent again, up to 1000 times (50
// in the fail-fast mode of the discovery probe). One busy flag covers all wireless meters, so at most
// one wireless exchange runs at any time.
#include "meter_link/reply_text.h"
#include "meter_link/zorvik_interface.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace Brellan {

namespace {

using steady = std::chrono::steady_clock;

constexpr int fail_fast_attempts = 50;
constexpr int fail_fast_receive_ms = 50;
constexpr int flush_receive_ms = 1;
constexpr int send_timeout_ms = 500;
// The last few attempts leave the meter a little more time to recover.
constexpr int slow_final_attempts = 5;
constexpr auto slow_attempt_pause = std::chrono::milliseconds(100);

// Clears the wireless busy flag on every way out of an exchange, errors included, unless the exchange
// ends with only the first character sent (a later rest-of-command call completes it).
class busy_release {
public:
    explicit busy_release(std::atomic<bool>& flag) : flag_(flag) {}
    ~busy_release() {
        if (armed_) {
            flag_.store(false);
        }
    }
    busy_release(const busy_release&) = delete;
    busy_release& operator=(const busy_release&) = delete;
    void keep_set() { armed_ = false; }

private:
    std::atomic<bool>& flag_;
    bool armed_ = true;
};

// Datagram bytes as reply text: ASCII, a byte above 127 becomes '?', the text ends at the first zero
// byte. The reply buffer keeps only the first 199 characters of it, but the value is read from the
// whole text as it came.
std::string datagram_text(const std::vector<unsigned char>& bytes) {
    std::string text;
    for (const unsigned char byte : bytes) {
        if (byte == 0) {
            break;
        }
        text.push_back(byte > 127 ? '?' : static_cast<char>(byte));
    }
    return text;
}

int millis_until(steady::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

} // namespace

udp_socket& zorvik_interface::receiving_endpoint(std::unique_ptr<udp_socket>& endpoint, int port) {
    std::lock_guard lock(registry_mutex_);
    if (!endpoint || !endpoint->is_open()) {
        endpoint.reset();
        endpoint = udp_socket::bind_any(port);
    }
    return *endpoint;
}

udp_socket& zorvik_interface::sending_endpoint(std::unique_ptr<udp_socket>& endpoint, const std::string& ip) {
    std::lock_guard lock(registry_mutex_);
    if (!endpoint || !endpoint->is_open()) {
        endpoint.reset();
        endpoint = udp_socket::connect_to(ip, meter_udp_port);
    }
    return *endpoint;
}

double zorvik_interface::sendZORVIK_udp_cmd(std::unique_ptr<udp_socket>& sendingUdpClient,
                                            std::unique_ptr<udp_socket>& receivingUdpClient,
                                            const std::string& meter_IP, int receive_UDP_port,
                                            bool IP_fail_fast, int rcv_to_msecs, int firstCharBehavior,
                                            bool read_only, bool wait_for_return, std::string_view cmdstring,
                                            std::string& retstring) {
    return udp_exchange(sendingUdpClient, receivingUdpClient, meter_IP, receive_UDP_port,
                        IP_fail_fast ? fail_fast_attempts : wireless_attempts_.load(),
                        IP_fail_fast ? fail_fast_receive_ms : rcv_to_msecs, firstCharBehavior, read_only,
                        wait_for_return, cmdstring, retstring);
}

double zorvik_interface::udp_exchange(std::unique_ptr<udp_socket>& sendingUdpClient,
                                      std::unique_ptr<udp_socket>& receivingUdpClient,
                                      const std::string& meter_IP, int receive_UDP_port, int attempts_allowed,
                                      int receive_ms, int firstCharBehavior, bool read_only,
                                      bool wait_for_return, std::string_view cmdstring,
                                      std::string& retstring) {
    // The command buffer holds 99 characters; a longer command is refused rather than cut, since a cut
    // command may be another valid one. An empty command has no first character to send.
    if (!read_only && (cmdstring.empty() || cmdstring.size() > max_udp_command_chars)) {
        return result_code::transport_failure;
    }
    if (firstCharBehavior == rest_of_command) {
        IP_port_busy.store(true);
    } else if (IP_port_busy.exchange(true)) {
        return result_code::transport_busy;
    }
    busy_release release(IP_port_busy);

    const std::optional<uint32_t> meter_address = parse_ipv4(meter_IP);
    if (!meter_address) {
        throw udp_error("\"" + meter_IP + "\" is not a numeric IPv4 address");
    }
    const std::string first(cmdstring.substr(0, 1));
    std::string rest(cmdstring.empty() ? std::string_view() : cmdstring.substr(1));
    rest.push_back('\r');

    int attempts_used = 0;
    bool final_answer = false;
    double value = result_code::reply_timeout;
    while (!final_answer && attempts_used < attempts_allowed) {
        if (!read_only) {
            // A reply that came after its attempt gave up would be taken for this one's; drop one.
            receiving_endpoint(receivingUdpClient, receive_UDP_port).receive(flush_receive_ms);
            udp_socket& sender = sending_endpoint(sendingUdpClient, meter_IP);
            if (!sender.send(first, send_timeout_ms)) {
                return result_code::transport_failure;
            }
            if (firstCharBehavior == first_char_only) {
                release.keep_set();
                return result_code::first_char_only;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_after_first_char_ms));
            if (!sender.send(rest, send_timeout_ms)) {
                return result_code::transport_failure;
            }
        }
        if (!wait_for_return) {
            return result_code::not_awaited;
        }

        udp_socket& receiver = receiving_endpoint(receivingUdpClient, receive_UDP_port);
        const auto give_up = steady::now() + std::chrono::milliseconds(receive_ms);
        value = result_code::reply_timeout;
        // Only the meter's own address may answer: a datagram from any other sender is dropped
        // unseen and the attempt goes on waiting for the rest of its time.
        for (;;) {
            const auto datagram = receiver.receive(millis_until(give_up));
            if (!datagram) {
                break;
            }
            if (datagram->sender_address != *meter_address) {
                continue;
            }
            const std::string text = datagram_text(datagram->bytes);
            retstring = text.substr(0, max_reply_chars);
            value = reply_value(text);
            break;
        }

        final_answer = value >= -599 || value == result_code::unknown_command || std::isnan(value);
        if (!final_answer) {
            ++attempts_used;
            // (A command given no more attempts than that, as tests give, has no "last few".)
            if (attempts_used > attempts_allowed - slow_final_attempts &&
                attempts_allowed > slow_final_attempts) {
                std::this_thread::sleep_for(slow_attempt_pause);
            }
        }
    }
    return final_answer ? value : result_code::transport_failure;
}

} // namespace Brellan
