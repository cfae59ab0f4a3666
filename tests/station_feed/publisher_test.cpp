// The publisher against a real Mosquitto broker started by each test: order, the retained status and
// last will, a broker that comes late, restarts or never answers, the queue's bound, refused
// credentials and TLS.
#include "station_feed/feed_publisher.h"
#include "tests/support/mqtt_broker.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <thread>

namespace {

using namespace Brellan::feed;
using namespace std::chrono_literals;
using Brellan::test_support::broker_options;
using Brellan::test_support::mqtt_broker;
using Brellan::test_support::mqtt_subscriber;
using Brellan::test_support::retained_payload;
using Brellan::test_support::silent_broker;
using Brellan::test_support::temp_folder;
using Brellan::test_support::test_certificates;

feed_settings settings_for(const std::string& url, int qos = 1) {
    feed_settings s;
    s.broker = std::get<broker_address>(parse_broker_url(url));
    s.prefix = "test/station";
    s.qos = qos;
    return s;
}

// The numbers of the payloads "0", "1", ... as they arrived, each kept at its first arrival (QoS 1
// may deliver a message twice after a lost connection).
std::vector<int> first_arrivals(const std::vector<std::string>& payloads) {
    std::vector<int> out;
    std::set<int> seen;
    for (const auto& p : payloads) {
        const int n = std::stoi(p);
        if (seen.insert(n).second) {
            out.push_back(n);
        }
    }
    return out;
}

std::vector<int> numbers(int from, int to) {
    std::vector<int> out;
    for (int i = from; i < to; ++i) {
        out.push_back(i);
    }
    return out;
}

const std::string topic = "test/station/ZV10000/reading";

TEST(publisher, messages_arrive_in_order_with_online_and_offline_retained_on_the_status_topic) {
    for (const int qos : {0, 1}) {
        mqtt_broker broker;
        mqtt_subscriber sub(broker.port(), "test/#");
        {
            feed_publisher feed(settings_for(broker.url(), qos));
            EXPECT_EQ(feed.wait_for_first_attempt(5s).state, feed_state::connected);
            for (int i = 0; i < 200; ++i) {
                feed.publish_meter("ZV10000", meter_topic_kind::reading, std::to_string(i));
            }
            ASSERT_TRUE(feed.wait_until_sent(10s));
            EXPECT_EQ(retained_payload(broker.port(), "test/station/status", 5s), "online");
        }
        ASSERT_TRUE(sub.wait_until([](const auto& m) { return m.payload == "offline"; }, 5s));
        EXPECT_EQ(sub.payloads_on(topic),
                  [] {
                      std::vector<std::string> all;
                      for (int i = 0; i < 200; ++i) {
                          all.push_back(std::to_string(i));
                      }
                      return all;
                  }())
            << "qos " << qos;
        EXPECT_EQ(sub.payloads_on("test/station/status"), (std::vector<std::string>{"online", "offline"}));
        EXPECT_EQ(retained_payload(broker.port(), "test/station/status", 5s), "offline");
    }
}

// Message ids are 16 bits: past 65,535 messages on one connection an id comes round again, also the
// one of the "online" message, and every message must still leave the queue once acknowledged.
TEST(publisher, more_messages_than_message_ids_all_leave_the_queue) {
    mqtt_broker broker;
    feed_publisher feed(settings_for(broker.url(), 1));
    ASSERT_EQ(feed.wait_for_first_attempt(5s).state, feed_state::connected);
    for (int i = 0; i < 70000; ++i) {
        feed.publish("test/station/load", "x");
    }
    EXPECT_TRUE(feed.wait_until_sent(30s));
    EXPECT_EQ(feed.status().waiting, 0u);
}

// A broker that is not there yet: publish() returns at once, the messages wait in order, and go out
// once it is up; beyond the queue's limit the oldest are dropped and counted.
TEST(publisher, messages_wait_for_a_late_broker_and_the_oldest_beyond_the_limit_are_dropped) {
    mqtt_broker broker({}, false);
    feed_settings s = settings_for(broker.url());
    s.queue_limit = 100;
    feed_publisher feed(s);
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 150; ++i) {
        feed.publish_meter("ZV10000", meter_topic_kind::reading, std::to_string(i));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms);
    const feed_status waiting = feed.wait_for_first_attempt(5s);
    EXPECT_EQ(waiting.problem, feed_problem::unreachable);
    EXPECT_NE(waiting.problem_text.find("Connection refused"), std::string::npos) << waiting.problem_text;
    EXPECT_EQ(waiting.waiting, 100u);
    EXPECT_EQ(waiting.dropped, 50u);

    std::this_thread::sleep_until(started + 3s);
    broker.start();
    mqtt_subscriber sub(broker.port(), "test/station/+/reading");
    ASSERT_TRUE(sub.wait_for(100, 15s));
    EXPECT_EQ(first_arrivals(sub.payloads_on(topic)), numbers(50, 150));
    EXPECT_EQ(feed.status().state, feed_state::connected);
}

// A broker that takes the connection and never answers: publish() still returns at once, the attempt
// ends as unreachable with the messages waiting, the feed tries again, and stopping in the middle of
// a hanging attempt does not wait for the broker.
TEST(publisher, a_broker_that_never_answers_holds_up_neither_publishing_nor_stopping) {
    silent_broker broker;
    feed_publisher feed(settings_for(broker.url()));
    ASSERT_TRUE(broker.wait_for_connections(1, 5s));
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) {
        feed.publish_meter("ZV10000", meter_topic_kind::reading, std::to_string(i));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms);

    const feed_status first = feed.wait_for_first_attempt(15s);
    EXPECT_EQ(first.problem, feed_problem::unreachable) << first.problem_text;
    EXPECT_NE(first.state, feed_state::connected);
    EXPECT_EQ(first.waiting, 1000u);
    EXPECT_GT(broker.bytes_read(), 0u); // the CONNECT reached it

    ASSERT_TRUE(broker.wait_for_connections(2, 15s));
    const auto stopping = std::chrono::steady_clock::now();
    feed.stop(2s);
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 1s);
    EXPECT_EQ(feed.status().state, feed_state::stopped);
    EXPECT_EQ(feed.status().waiting, 1000u);
}

// At QoS 1 a message leaves the queue only when the broker acknowledged it: a broker restarted in the
// middle of a run loses none.
// The broker keeps what it acknowledged across its restart (persistence, as Debian's configuration
// has it), for a subscriber with a persistent session.
TEST(publisher, a_broker_restarted_mid_run_loses_no_message_at_qos_1) {
    broker_options o;
    o.persistence = true;
    mqtt_broker broker(o);
    std::vector<std::string> received;
    auto sub = std::make_unique<mqtt_subscriber>(broker.port(), "test/#", "lab-subscriber");
    feed_publisher feed(settings_for(broker.url(), 1));
    ASSERT_EQ(feed.wait_for_first_attempt(5s).state, feed_state::connected);
    // A burst, so that many messages are on their way, unacknowledged, when the broker goes.
    for (int i = 0; i < 3000; ++i) {
        feed.publish_meter("ZV10000", meter_topic_kind::reading, std::to_string(i));
    }
    ASSERT_TRUE(sub->wait_for(1, 5s));
    broker.stop();
    // What was on its way to the subscriber before the broker went is still read.
    std::this_thread::sleep_for(300ms);
    received = sub->payloads_on(topic);
    const std::size_t before_restart = received.size();
    sub.reset();
    broker.start();
    sub = std::make_unique<mqtt_subscriber>(broker.port(), "test/#", "lab-subscriber");
    for (int i = 3000; i < 4000; ++i) {
        feed.publish_meter("ZV10000", meter_topic_kind::reading, std::to_string(i));
    }
    ASSERT_TRUE(feed.wait_until_sent(15s));
    ASSERT_TRUE(sub->wait_until([](const auto& m) { return m.payload == "3999"; }, 5s));
    const auto after = sub->payloads_on(topic);
    received.insert(received.end(), after.begin(), after.end());
    EXPECT_EQ(first_arrivals(received), numbers(0, 4000)) << "before the restart: " << before_restart;
}

TEST(publisher, refused_credentials_are_named_and_good_ones_connect) {
    broker_options o;
    o.users = {{"station", "right horse"}};
    mqtt_broker broker(o);
    feed_settings s = settings_for(broker.url());
    s.user = "station";
    s.password = "wrong horse";
    {
        feed_publisher feed(s);
        const feed_status st = feed.wait_for_first_attempt(5s);
        EXPECT_EQ(st.problem, feed_problem::credentials);
        EXPECT_NE(st.problem_text.find("user name or password was refused"), std::string::npos)
            << st.problem_text;
        EXPECT_EQ(st.problem_text.find("horse"), std::string::npos) << st.problem_text;
    }
    s.password = "right horse";
    feed_publisher feed(s);
    EXPECT_EQ(feed.wait_for_first_attempt(5s).state, feed_state::connected);
}

TEST(publisher, tls_is_accepted_with_the_signing_ca_and_refused_with_another) {
    const test_certificates certs;
    broker_options o;
    o.cert_file = certs.cert;
    o.key_file = certs.key;
    mqtt_broker broker(o);
    feed_settings s = settings_for(broker.url());
    s.ca_file = certs.other_ca.string();
    {
        feed_publisher feed(s);
        const feed_status st = feed.wait_for_first_attempt(5s);
        EXPECT_EQ(st.problem, feed_problem::tls) << st.problem_text;
        EXPECT_NE(st.problem_text.find("does not verify"), std::string::npos) << st.problem_text;
    }
    s.ca_file = certs.ca.string();
    feed_publisher feed(s);
    EXPECT_EQ(feed.wait_for_first_attempt(5s).state, feed_state::connected) << feed.status().problem_text;
}

// A host name that resolves to ::1 before 127.0.0.1 (as "localhost" does on a standard Debian) and a
// broker that listens on 127.0.0.1 only: the feed reaches it by the second address, and over TLS the
// certificate is still verified against the name.
TEST(publisher, a_broker_on_the_second_address_of_its_host_name_is_reached) {
    const test_certificates certs("ipv6-first.test");
    for (const bool tls : {false, true}) {
        broker_options o;
        if (tls) {
            o.cert_file = certs.cert;
            o.key_file = certs.key;
        }
        mqtt_broker broker(o);
        feed_settings s = settings_for(std::string(tls ? "mqtts" : "mqtt") +
                                       "://ipv6-first.test:" + std::to_string(broker.port()));
        s.ca_file = tls ? certs.ca.string() : std::string();
        feed_publisher feed(s);
        const feed_status first = feed.wait_for_first_attempt(5s);
        EXPECT_EQ(first.state, feed_state::connected) << "tls " << tls << ": " << first.problem_text;
        // At QoS 1 a message leaves the queue when the broker acknowledged it.
        feed.publish_meter("ZV10000", meter_topic_kind::reading, "1");
        EXPECT_TRUE(feed.wait_until_sent(5s)) << "tls " << tls;
    }
}

// Nothing listens: the refusal is named, over TLS as well (where the library would take it for a
// handshake under way and the feed would wait out its 5 s deadline, spinning).
TEST(publisher, a_refused_connection_is_named_with_and_without_tls) {
    const test_certificates certs;
    const int port = Brellan::test_support::free_loopback_port();
    for (const std::string scheme : {"mqtt", "mqtts"}) {
        feed_settings s = settings_for(scheme + "://localhost:" + std::to_string(port));
        s.ca_file = scheme == "mqtts" ? certs.ca.string() : std::string();
        feed_publisher feed(s);
        const feed_status st = feed.wait_for_first_attempt(10s);
        EXPECT_EQ(st.problem, feed_problem::unreachable) << scheme;
        const std::string start =
            "Cannot reach the MQTT broker at " + scheme + "://localhost:" + std::to_string(port);
        // Over TLS the handshake may have taken the socket's error before the feed could read it.
        const std::vector<std::string> named = {start + ": Connection refused.",
                                                start + ": the connection was refused or closed."};
        EXPECT_TRUE(st.problem_text == named[0] || (scheme == "mqtts" && st.problem_text == named[1]))
            << st.problem_text;
    }
}

// The prefixes at the edges that prefix_error allows still reach a real broker: the longest under the
// longest topic the feed makes (a serial number of one full reply line, every byte written as %XX:
// 65,535 bytes in all), and the deepest.
TEST(publisher, the_longest_and_the_deepest_prefix_allowed_are_delivered) {
    mqtt_broker broker;
    mqtt_subscriber sub(broker.port(), "#");
    std::string deepest = "a";
    for (int i = 1; i < 199; ++i) {
        deepest += "/a";
    }
    const std::string serial(199, '/');
    const struct {
        std::string prefix;
        std::size_t topic_bytes;
    } cases[] = {
        {std::string(64929, 'x'), 65535},
        {deepest, deepest.size() + 1 + 3 * serial.size() + 8},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(prefix_error(c.prefix)) << *prefix_error(c.prefix);
        feed_settings s = settings_for(broker.url());
        s.prefix = c.prefix;
        feed_publisher feed(s);
        feed.publish_meter(serial, meter_topic_kind::capture, "edge");
        ASSERT_TRUE(feed.wait_until_sent(5s)) << feed.status().problem_text;
        const std::string edge_topic = meter_topic(c.prefix, serial, meter_topic_kind::capture);
        EXPECT_EQ(edge_topic.size(), c.topic_bytes);
        EXPECT_TRUE(sub.wait_until([&](const auto& m) { return m.topic == edge_topic; }, 5s))
            << c.prefix.substr(0, 20) << ": no message";
    }
}

// A user name the library refuses never turns into an anonymous connection, even past settings_error:
// the broker here takes anonymous clients, and the feed must not reach it.
TEST(publisher, a_user_name_the_library_refuses_is_not_dropped_for_an_anonymous_connection) {
    mqtt_broker broker;
    feed_settings s = settings_for(broker.url());
    s.user = "\xFFstation";
    ASSERT_TRUE(settings_error(s));
    feed_publisher feed(s);
    const feed_status st = feed.wait_for_first_attempt(5s);
    EXPECT_NE(st.state, feed_state::connected);
    EXPECT_EQ(st.problem, feed_problem::settings) << st.problem_text;
    EXPECT_NE(st.problem_text.find("The user name cannot be sent"), std::string::npos) << st.problem_text;
}

} // namespace
