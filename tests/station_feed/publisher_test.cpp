// The publisher against a real Mosquitto broker started by each test: order, the retained status and
// last will, a broker that comes late, restarts or never answers, the queue's bound, refused
// credentials and TLS; and against fake brokers that misbehave on purpose: cut TLS handshakes,
// refusals, no acknowledgements, a packet too large, and the waits between attempts.
#include "station_feed/feed_publisher.h"
#include "tests/support/mqtt_broker.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

using namespace Brellan::feed;
using namespace std::chrono_literals;
using Brellan::test_support::broker_options;
using Brellan::test_support::fake_answer;
using Brellan::test_support::fake_broker;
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

// Whether the feed gives up (its thread ends) within `timeout`.
bool stops_within(const feed_publisher& feed, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (feed.status().state != feed_state::stopped) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The problems a feed reported, as its listener heard them.
struct reported_problems {
    mutable std::mutex mutex;
    std::vector<std::string> texts;
    void listen_to(feed_settings& s) {
        s.on_problem = [this](feed_problem, const std::string& text) {
            const std::lock_guard lock(mutex);
            texts.push_back(text);
        };
    }
    std::vector<std::string> heard() const {
        const std::lock_guard lock(mutex);
        return texts;
    }
};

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
    EXPECT_EQ(feed.status().problem_text, ""); // the broker takes messages: the problem is over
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

// Certificates served by a real broker, each signed for the test: one that does not verify is named by
// what is wrong with it, and the feed stops, since trying again cannot mend it.
TEST(publisher, a_certificate_that_does_not_verify_is_named_by_its_fault_and_stops_the_feed) {
    const test_certificates certs;
    const struct {
        std::filesystem::path cert, ca;
        std::string why;
    } cases[] = {
        {certs.expired_cert, certs.ca, "expired."},
        {certs.other_host_cert, certs.ca, "issued for another host name than localhost."},
        {certs.cert, certs.other_ca, "unknown CA (not the CA file \"" + certs.other_ca.string() + "\")."},
    };
    for (const auto& c : cases) {
        broker_options o;
        o.cert_file = c.cert;
        o.key_file = certs.key;
        mqtt_broker broker(o);
        feed_settings s = settings_for(broker.url());
        s.ca_file = c.ca.string();
        feed_publisher feed(s);
        const feed_status st = feed.wait_for_first_attempt(5s);
        EXPECT_EQ(st.problem, feed_problem::tls) << c.why;
        EXPECT_EQ(st.problem_text, "The TLS connection to the MQTT broker at " + broker.url() +
                                       " failed: its certificate does not verify: " + c.why);
        EXPECT_TRUE(stops_within(feed, 2s)) << c.why;
    }
}

// A CA file that can be read but holds no certificate cannot work: named, and the feed stops.
TEST(publisher, a_ca_file_without_a_certificate_is_named_and_stops_the_feed) {
    const temp_folder folder("brellan-tls");
    const auto not_pem = folder.path() / "ca.txt";
    std::ofstream(not_pem) << "not a certificate\n";
    feed_settings s =
        settings_for("mqtts://localhost:" + std::to_string(Brellan::test_support::free_loopback_port()));
    s.ca_file = not_pem.string();
    feed_publisher feed(s);
    const feed_status st = feed.wait_for_first_attempt(5s);
    EXPECT_EQ(st.problem, feed_problem::settings);
    EXPECT_EQ(st.problem_text, "The CA file \"" + not_pem.string() + "\" holds no certificate in PEM form.");
    EXPECT_TRUE(stops_within(feed, 2s));
}

// Without a CA file the broker's certificate is verified against the system's CAs where OpenSSL finds
// them: the file SSL_CERT_FILE names, the hashed folder SSL_CERT_DIR names (else its own defaults). A
// CA made by the test stands in for the system's, through those variables.
TEST(publisher, without_a_ca_file_the_certificate_is_verified_against_the_systems_cas) {
    const test_certificates certs;
    const temp_folder hashed("brellan-cadir");
    const temp_folder empty("brellan-cadir");
    std::filesystem::copy_file(certs.ca, hashed.path() / "test-ca.pem");
    ASSERT_EQ(std::system(("openssl rehash " + hashed.path().string() + " >/dev/null 2>&1").c_str()), 0);
    broker_options o;
    o.cert_file = certs.cert;
    o.key_file = certs.key;
    mqtt_broker broker(o);
    const struct {
        std::string file, dir;
        bool verifies;
    } cases[] = {
        {certs.ca.string(), empty.path().string(), true},
        {"/nonexistent/ca.pem", hashed.path().string(), true},
        {certs.other_ca.string(), empty.path().string(), false},
    };
    for (const auto& c : cases) {
        ::setenv("SSL_CERT_FILE", c.file.c_str(), 1);
        ::setenv("SSL_CERT_DIR", c.dir.c_str(), 1);
        {
            feed_publisher feed(settings_for(broker.url()));
            const feed_status st = feed.wait_for_first_attempt(5s);
            if (c.verifies) {
                EXPECT_EQ(st.state, feed_state::connected)
                    << c.file << " " << c.dir << ": " << st.problem_text;
            } else {
                EXPECT_EQ(st.problem_text, "The TLS connection to the MQTT broker at " + broker.url() +
                                               " failed: its certificate does not verify: unknown CA (none "
                                               "of the system's CAs).");
            }
        }
        ::unsetenv("SSL_CERT_FILE");
        ::unsetenv("SSL_CERT_DIR");
    }
}

// A broker that cuts the TLS handshake (restarting, or a load balancer in front of it) is tried again
// like an unreachable one, the cut named for what it is; a real broker on that port is then reached.
TEST(publisher, a_tls_handshake_cut_by_the_broker_is_named_and_tried_again) {
    const test_certificates certs;
    const struct {
        fake_answer::kind_t cut;
        std::string text; // after "... the MQTT broker at <url>"
    } cases[] = {
        {fake_answer::close_after_hello, " closed the connection during the TLS handshake."},
        {fake_answer::reset_after_hello, " was reset during the TLS handshake."},
    };
    for (const auto& c : cases) {
        auto fake = std::make_unique<fake_broker>([&](std::size_t) { return fake_answer{c.cut}; });
        const int port = fake->port();
        const std::string url = "mqtts://localhost:" + std::to_string(port);
        feed_settings s = settings_for(url);
        s.ca_file = certs.ca.string();
        feed_publisher feed(s);
        const feed_status st = feed.wait_for_first_attempt(5s);
        EXPECT_EQ(st.problem, feed_problem::unreachable) << st.problem_text;
        const std::string start = c.cut == fake_answer::close_after_hello
                                      ? "The MQTT broker at "
                                      : "The connection to the MQTT broker at ";
        EXPECT_EQ(st.problem_text, start + url + c.text);

        fake.reset();
        broker_options o;
        o.port = port;
        o.cert_file = certs.cert;
        o.key_file = certs.key;
        mqtt_broker broker(o);
        feed.publish_meter("ZV10000", meter_topic_kind::reading, "1");
        EXPECT_TRUE(feed.wait_until_sent(5s)) << feed.status().problem_text;
        EXPECT_EQ(feed.status().state, feed_state::connected);
    }
}

// While the broker is away the feed tries again at least once a second, the waits growing from a
// quarter of a second and differing at random (stations that lost the same broker do not all come
// back at once); after a good connection they start again from the shortest, so that a broker back
// after a short cut is reached at once.
TEST(publisher, tries_again_at_least_every_second_and_from_the_shortest_wait_after_a_good_connection) {
    constexpr std::size_t good = 9; // the connection that is answered
    fake_broker fake([](std::size_t i) {
        return i == good ? fake_answer{fake_answer::connack} : fake_answer{fake_answer::close_after_hello};
    });
    feed_publisher feed(settings_for(fake.url()));
    ASSERT_TRUE(fake.wait_for_connections(good + 1, 15s));
    feed.publish_meter("ZV10000", meter_topic_kind::reading, "1");
    ASSERT_TRUE(feed.wait_until_sent(2s)) << feed.status().problem_text;
    const auto t = fake.accepted();
    for (std::size_t i = 1; i <= good; ++i) {
        EXPECT_LT(t[i] - t[i - 1], 1100ms) << "wait " << i;
    }
    EXPECT_LT(t[1] - t[0], 350ms);
    // From the third wait on, the longest: a second less up to a quarter at random. Seven of them
    // all within 30 ms of each other would be a chance of about one in 10,000.
    std::vector<std::chrono::steady_clock::duration> longest;
    for (std::size_t i = 3; i <= good; ++i) {
        EXPECT_GT(t[i] - t[i - 1], 600ms) << "wait " << i;
        longest.push_back(t[i] - t[i - 1]);
    }
    EXPECT_GT(*std::max_element(longest.begin(), longest.end()) -
                  *std::min_element(longest.begin(), longest.end()),
              30ms);

    const auto cut = std::chrono::steady_clock::now();
    fake.cut_connections();
    ASSERT_TRUE(fake.wait_for_connections(good + 2, 5s));
    EXPECT_LT(fake.accepted()[good + 1] - cut, 400ms);
}

// Brokers that refuse for a reason other than credentials, or that misbehave once connected: each is
// named, reported once however often the feed tries again, and tried again.
TEST(publisher, refusals_and_misbehaving_brokers_are_named_once_and_tried_again) {
    const std::string b = "The MQTT broker at ";
    const struct {
        fake_answer answer;
        std::string text; // after "The MQTT broker at <url>"
        std::size_t connections;
    } cases[] = {
        {{fake_answer::connack, 1},
         " refused the connection: it does not take MQTT 3.1.1 (CONNACK 1, unacceptable protocol version).",
         3},
        {{fake_answer::connack, 2},
         " refused the connection: it rejected the client identifier (CONNACK 2).",
         3},
        {{fake_answer::connack, 3}, " refused the connection: it is unavailable for now (CONNACK 3).", 3},
        {{fake_answer::connack, 6},
         " refused the connection with an answer that MQTT 3.1.1 does not define (CONNACK 6).",
         3},
        {{fake_answer::oversize_packet, 0, 1 << 20},
         " sent a packet larger than the feed accepts (64 KiB).",
         3},
        {{fake_answer::never_acknowledge}, " took messages but acknowledged none of them in 10 s.", 2},
    };
    for (const auto& c : cases) {
        fake_broker fake([&](std::size_t) { return c.answer; });
        feed_settings s = settings_for(fake.url());
        reported_problems reported;
        reported.listen_to(s);
        feed_publisher feed(s);
        feed.publish_meter("ZV10000", meter_topic_kind::reading, "1");
        const std::string text = b + fake.url() + c.text;
        ASSERT_TRUE(fake.wait_for_connections(c.connections, 20s)) << text;
        // The feed tried again: what it reported then was the same.
        const feed_status st = feed.status();
        EXPECT_EQ(st.problem, feed_problem::unreachable) << text;
        EXPECT_EQ(st.problem_text, text);
        EXPECT_EQ(reported.heard(), std::vector<std::string>{text});
        EXPECT_EQ(st.waiting, 1u) << text;
    }
}

} // namespace
