// The feed's texts: broker URLs, topic segments made from meter texts, JSON numbers, and the queue's
// bound.
#include "station_feed/broker_address.h"
#include "station_feed/json_line.h"
#include "station_feed/message_queue.h"
#include "station_feed/topics.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace Brellan::feed;

TEST(feed_text, broker_urls_parse_or_name_what_is_wrong) {
    const struct {
        const char* url;
        const char* host;
        int port;
        bool tls;
    } good[] = {
        {"mqtt://broker.lab", "broker.lab", 1883, false},
        {"mqtt://10.0.0.5:1884", "10.0.0.5", 1884, false},
        {"mqtts://broker.lab", "broker.lab", 8883, true},
        {"mqtts://broker.lab:9000/", "broker.lab", 9000, true},
        {"mqtt://[::1]:1883", "::1", 1883, false},
        {"mqtt://[fe80::1]", "fe80::1", 1883, false},
    };
    for (const auto& c : good) {
        const auto r = parse_broker_url(c.url);
        ASSERT_TRUE(std::holds_alternative<broker_address>(r)) << c.url << ": " << std::get<std::string>(r);
        const auto& a = std::get<broker_address>(r);
        EXPECT_EQ(a.host, c.host) << c.url;
        EXPECT_EQ(a.port, c.port) << c.url;
        EXPECT_EQ(a.tls, c.tls) << c.url;
    }
    const struct {
        const char* url;
        const char* says;
    } bad[] = {
        {"", "must begin with mqtt:// or mqtts://"},
        {"http://broker:1883", "must begin with mqtt:// or mqtts://"},
        {"broker.lab:1883", "must begin with mqtt:// or mqtts://"},
        {"mqtt://", "names no host"},
        {"mqtt://:1883", "names no host"},
        {"mqtt://broker:", "port is empty"},
        {"mqtt://broker:0", "port is not a number from 1 to 65535"},
        {"mqtt://broker:65536", "port is not a number from 1 to 65535"},
        {"mqtt://broker:99999999999999999999", "port is not a number from 1 to 65535"},
        {"mqtt://broker:18x3", "port is not a number from 1 to 65535"},
        {"mqtt://user:secret@broker", "only a host and a port"},
        {"mqtt://broker_a!", "host name may hold"},
        {"mqtt://broker/topic", "only a host and a port"},
        {"mqtt://[::1", "without its closing bracket"},
        {"mqtt://[::1]x", "not a port"},
    };
    for (const auto& c : bad) {
        const auto r = parse_broker_url(c.url);
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.url;
        EXPECT_NE(std::get<std::string>(r).find(c.says), std::string::npos)
            << c.url << ": " << std::get<std::string>(r);
    }
}

TEST(feed_text, topic_segments_hold_no_separator_wildcard_or_control_character) {
    const struct {
        std::string text;
        std::string segment;
    } cases[] = {
        {"ZV10001", "ZV10001"},
        {"a/b", "a%2Fb"},
        {"+#", "%2B%23"},
        {"50%", "50%25"}, // so that "a/b" and the text "a%2Fb" stay two topics
        {"x\ny\x7f", "x%0Ay%7F"},
        {std::string("a\0b", 3), "a%00b"},
        {"B\xC3\xBCro", "B\xC3\xBCro"},
        {"\xC2\x85", "%C2%85"}, // a C1 control character
        {"\xFF", "%FF"},        // not UTF-8
        {"", "%00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(topic_segment(c.text), c.segment) << c.text;
    }
    EXPECT_EQ(meter_topic("lab/b4", "ZV/1", meter_topic_kind::capture), "lab/b4/ZV%2F1/capture");
    EXPECT_EQ(status_topic("lab/b4"), "lab/b4/status");
    EXPECT_TRUE(default_prefix().starts_with("brellan/"));
    EXPECT_EQ(default_prefix().find_first_of("+#", 8), std::string::npos);

    for (const char* prefix : {"", "lab/#", "lab/+/x", "/lab", "lab/", "a//b", "a\tb"}) {
        EXPECT_TRUE(prefix_error(prefix)) << prefix;
    }
    EXPECT_FALSE(prefix_error("lab2/bench4"));
}

TEST(feed_text, measured_values_are_json_numbers_with_15_digits) {
    const struct {
        double value;
        const char* json;
    } cases[] = {
        {0.1, "0.1"},
        {100, "100"},
        {-999, "-999"},
        {1.25e-06, "1.25e-06"},
        {1.2345678901234567, "1.23456789012346"},
        {0.0001, "0.0001"},
        {1e15, "1e+15"},
        {123456789012345.6, "123456789012346"},
        {std::nan(""), "null"},
        {-INFINITY, "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_number(c.value).dump(), c.json) << c.value;
    }
    json o;
    o["text"] = json_text("a\x7f\xFF");
    o["n"] = json_number(2.5);
    EXPECT_EQ(json_line(o), "{\"text\":\"a\\u007f\xEF\xBF\xBD\",\"n\":2.5}");
}

TEST(feed_text, the_queue_keeps_order_drops_the_oldest_and_counts_them) {
    message_queue q(3);
    for (int i = 0; i < 5; ++i) {
        q.push({"t", std::to_string(i)});
    }
    EXPECT_EQ(q.size(), 3u);
    EXPECT_EQ(q.dropped(), 2u);
    EXPECT_EQ(q.front_seq(), 2u);
    EXPECT_EQ(q.at(1), nullptr);
    EXPECT_EQ(q.at(2)->payload, "2");
    // Acknowledgements out of order: the front leaves only once it is taken itself.
    q.taken(3);
    EXPECT_EQ(q.size(), 3u);
    q.taken(2);
    EXPECT_EQ(q.size(), 1u);
    EXPECT_EQ(q.at(4)->payload, "4");
    q.taken(1); // already dropped: nothing happens
    q.taken(4);
    EXPECT_EQ(q.size(), 0u);
    EXPECT_EQ(q.front_seq(), 5u);
}

} // namespace
