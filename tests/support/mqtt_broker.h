// A real Mosquitto broker for the feed's tests: started by the test on a free loopback port with a
// configuration file the test writes (no system service), stopped (or killed) by the test, never
// left running. A subscriber over libmosquitto that records what arrives. And brokers that misbehave
// on purpose: one that hangs, one that follows a script per connection.
//
//   Brellan::test_support::mqtt_broker broker;           // anonymous, plain, 127.0.0.1:<free port>
//   Brellan::test_support::mqtt_subscriber sub(broker.port(), "brellan/#");
//   ... publish ...
//   sub.wait_for(5, 10s);
#pragma once

#include "tests/support/meter_fixture.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

struct mosquitto;

namespace Brellan::test_support {

struct broker_options {
    int port = 0; // 0: a free one
    // user -> password; when not empty, anonymous clients are refused.
    std::vector<std::pair<std::string, std::string>> users;
    // TLS on the listener with this certificate and key (PEM files).
    std::optional<std::filesystem::path> cert_file, key_file;
    // Keep retained messages and the sessions of persistent subscribers across a restart (saved in
    // the broker's folder when it stops).
    bool persistence = false;
    // Log the clients' connections and their ends (log()): "Client <id> disconnected." after a
    // client's DISCONNECT, "Client <id> closed its connection." when its connection just ended, the
    // case in which the broker publishes the client's last will.
    bool log_connections = false;
};

class mqtt_broker {
public:
    explicit mqtt_broker(broker_options o = {}, bool start_now = true);
    ~mqtt_broker(); // stops the broker if it runs; removes its folder
    mqtt_broker(const mqtt_broker&) = delete;
    mqtt_broker& operator=(const mqtt_broker&) = delete;

    // Starts the broker and waits (up to 5 s) until it accepts connections.
    void start();
    // SIGTERM and wait.
    void stop();
    int port() const { return port_; }
    std::string url() const;
    bool running() const { return pid_ > 0; }
    // The connection log so far (log_connections), across restarts.
    std::string log() const;

private:
    temp_folder folder_;
    broker_options options_;
    int port_;
    pid_t pid_ = -1;
};

// A broker that hangs: a listener on a free loopback port that accepts every connection and reads
// what comes (a client's CONNECT and whatever follows), and never writes a byte back. The connections
// stay open until it is destroyed.
class silent_broker {
public:
    silent_broker();
    ~silent_broker();
    silent_broker(const silent_broker&) = delete;
    silent_broker& operator=(const silent_broker&) = delete;

    int port() const { return port_; }
    std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
    // The connections accepted so far, and the bytes read from them.
    std::size_t connections() const;
    std::size_t bytes_read() const;
    // Waits until at least `count` connections were accepted.
    bool wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    void run();
    int listen_fd_ = -1;
    int stop_fd_ = -1; // an eventfd: written once to end the thread
    int port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::size_t connections_ = 0;
    std::size_t bytes_ = 0;
    std::thread thread_;
};

// What a fake_broker does with one connection.
struct fake_answer {
    enum kind_t {
        // Reads what the client sends first (a TLS ClientHello, an MQTT CONNECT) and closes: the client
        // reads the end of the stream in the middle of its handshake.
        close_after_hello,
        // The same, but the connection is reset (RST) instead.
        reset_after_hello,
        // Answers the CONNECT with a CONNACK of `connack_code` (closing after a refusal, as brokers do),
        // then acknowledges every message and answers pings: a minimal good broker for code 0.
        connack,
        // CONNACK 0, then takes every message and acknowledges none (pings are answered).
        never_acknowledge,
        // CONNACK 0, then sends a PUBLISH whose remaining length is `packet_bytes`, all of it.
        oversize_packet,
        // Reads what comes and never answers.
        silent,
    };
    kind_t kind = connack;
    int connack_code = 0;
    std::size_t packet_bytes = 0;
};

// A broker that misbehaves on purpose: a listener on 127.0.0.1 (a free port, or the one given) that
// treats each connection as its script says for that connection's number (0 for the first). Plain
// TCP only; for TLS it cuts the handshake. Destroying it frees the port for a real broker.
class fake_broker {
public:
    using script = std::function<fake_answer(std::size_t connection)>;
    explicit fake_broker(script s, int port = 0);
    ~fake_broker();
    fake_broker(const fake_broker&) = delete;
    fake_broker& operator=(const fake_broker&) = delete;

    int port() const { return port_; }
    std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
    // When each connection was accepted, in order.
    std::vector<std::chrono::steady_clock::time_point> accepted() const;
    bool wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const;
    // Closes the connections that are open, as a broker that went away; it goes on accepting.
    void cut_connections();

private:
    struct client;
    void run();
    script script_;
    int listen_fd_ = -1;
    int stop_fd_ = -1; // an eventfd: counts requests (cut, stop) for the thread
    int port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::chrono::steady_clock::time_point> accepted_;
    bool cut_requested_ = false;
    bool stop_requested_ = false;
    std::thread thread_;
};

struct received_message {
    std::string topic;
    std::string payload;
    bool retained = false;
};

// A subscriber on 127.0.0.1:<port> at QoS 1 (libmosquitto's own thread runs it).
class mqtt_subscriber {
public:
    // With a client id, the session is persistent: a broker with persistence keeps the messages for
    // it across a restart and hands them over when the same id connects again.
    mqtt_subscriber(int port, const std::string& topic_filter, const std::string& client_id = {});
    ~mqtt_subscriber();
    mqtt_subscriber(const mqtt_subscriber&) = delete;
    mqtt_subscriber& operator=(const mqtt_subscriber&) = delete;

    // Waits until at least `count` messages arrived (true) or the time is up (false).
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout);
    // The same, counting only the messages on `topic`.
    bool wait_for(std::size_t count, const std::string& topic, std::chrono::milliseconds timeout);
    // Waits until a message arrives that `match` accepts.
    template <class F> bool wait_until(F match, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const auto& m : messages_) {
                if (match(m)) {
                    return true;
                }
            }
            return false;
        });
    }
    std::vector<received_message> messages() const;
    // Only those on `topic`.
    std::vector<std::string> payloads_on(const std::string& topic) const;

private:
    static void on_message(mosquitto*, void* self, const void* message);
    mosquitto* client_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<received_message> messages_;
    bool subscribed_ = false;
};

// A CA and a server certificate for `host` (and 127.0.0.1) made now with openssl, and a second CA
// that did not sign it; all PEM files in a folder of their own. With the same key and CA: a
// certificate that expired in 2020 for the same names, and one for "other.test" only.
struct test_certificates {
    explicit test_certificates(const std::string& host = "localhost");
    temp_folder folder{"brellan-tls"};
    std::filesystem::path ca, other_ca, cert, key, expired_cert, other_host_cert;
};

// The payloads of the retained message on `topic`, read by a fresh subscriber within `timeout`.
std::optional<std::string> retained_payload(int port, const std::string& topic,
                                            std::chrono::milliseconds timeout);

} // namespace Brellan::test_support
