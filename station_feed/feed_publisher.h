// The station feed: publishes messages to an MQTT broker from a thread of its own, around libmosquitto.
// publish() only appends to the queue and never waits for the network, so a measurement takes the
// same time with the broker up, down or hanging. The feed thread connects, sends in order, and tries
// again after a lost or refused connection: first after about 0.25 s, the wait doubling up to 1 s and
// each wait shortened by up to a quarter at random, so that a lab's stations do not all come back at
// the same moment; after a good connection the waits start again from the shortest. It keeps
// "<prefix>/status" retained: "online" while connected, "offline" when stopped, and "offline" as the
// connection's last will so that a killed program reads "offline" too. TLS certificates are always
// verified (against the CA file given, else the system's CAs as OpenSSL finds them) with the host
// name; there is no way to turn that off. A certificate that does not verify and refused credentials
// end the feed; everything else is tried again.
#pragma once

#include "station_feed/broker_address.h"
#include "station_feed/message_queue.h"
#include "station_feed/topics.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace Brellan::feed {

// What went wrong last. Refused credentials, a certificate that does not verify and settings that
// cannot work are the user's to mend: the feed stops. Anything else (a broker that cannot be reached,
// cuts the TLS handshake, refuses for a while, or misbehaves once connected) counts as unreachable
// and is tried again.
enum class feed_problem { none, unreachable, credentials, tls, settings };

struct feed_settings {
    broker_address broker;
    std::string prefix;   // empty: default_prefix()
    int qos = 1;          // 0 or 1
    std::string user;     // empty: no user name and no password are sent
    std::string password; // never written anywhere by the feed
    std::string ca_file;  // for mqtts://; empty: the system's CAs
    std::size_t queue_limit = 100000;
    // Called on the feed's thread when a problem arises: once for each, not again at every attempt
    // while it lasts (until the broker takes a message again). It must not call the publisher.
    std::function<void(feed_problem, const std::string& text)> on_problem;
};

enum class feed_state { connecting, connected, reconnecting, stopped };

struct feed_status {
    feed_state state = feed_state::connecting;
    std::size_t waiting = 0;   // messages not yet taken by the broker
    std::uint64_t dropped = 0; // dropped because the queue was full
    // The last problem, kept until the broker takes a message again (a feed that connects to a broker
    // that acknowledges nothing still says why nothing goes out).
    feed_problem problem = feed_problem::none;
    std::string problem_text; // a sentence naming the cause; never holds the password
    bool attempted = false;   // a first connection attempt has ended, well or not
};

// Settings that cannot work before anything is tried: a prefix no broker delivers (prefix_error), a
// QoS other than 0 or 1, an unreadable CA file, a CA file for a plain connection, a user name that is
// no MQTT string (not UTF-8, a control character or non-character, over 65,535 bytes), a password
// over 65,535 bytes or with a NUL byte. Nothing when they are fine.
std::optional<std::string> settings_error(const feed_settings& s);
// The user name's part of it.
std::optional<std::string> user_name_error(std::string_view user);

class feed_publisher {
public:
    // Starts the feed thread, which connects at once. Check settings_error() first.
    explicit feed_publisher(feed_settings s);
    // stop() with a wait of 2 s for the queue.
    ~feed_publisher();
    feed_publisher(const feed_publisher&) = delete;
    feed_publisher& operator=(const feed_publisher&) = delete;

    // Appends a message to the queue. Never waits for the broker. Thread-safe.
    void publish(std::string topic, std::string payload, bool retained = false);
    // <prefix>/<serial number>/<kind>.
    void publish_meter(std::string_view serial_number, meter_topic_kind kind, std::string payload);

    feed_status status() const;
    const std::string& prefix() const { return settings_.prefix; }
    const broker_address& broker() const { return settings_.broker; }

    // Waits until the first connection attempt has ended (connected, refused, failed) or `timeout`
    // has passed, and gives the status then.
    feed_status wait_for_first_attempt(std::chrono::milliseconds timeout) const;
    // Waits until every message has been taken by the broker or `timeout` has passed; true when the
    // queue is empty.
    bool wait_until_sent(std::chrono::milliseconds timeout) const;

    // Sends what is waiting for up to `flush_timeout` (while connected), then "offline" retained, and
    // disconnects; the thread ends. Messages still waiting then are lost (status().waiting says how
    // many). Called again, does nothing.
    void stop(std::chrono::milliseconds flush_timeout);

private:
    struct connection;
    void run();
    void note(feed_state state, feed_problem problem, std::string text);
    void clear_problem();
    void wake();

    feed_settings settings_;
    message_queue queue_;
    int wake_fd_ = -1;
    std::atomic<bool> wake_pending_{false};

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    feed_status status_;   // guarded by mutex_ (waiting and dropped come from the queue)
    std::string reported_; // the problem last given to on_problem; guarded by mutex_
    bool stop_requested_ = false;
    std::chrono::steady_clock::time_point flush_deadline_;
    std::thread thread_;
};

} // namespace Brellan::feed
