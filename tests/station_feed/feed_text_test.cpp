// The feed's texts: broker URLs, topic segments made from meter texts, JSON numbers, and the queue's
// bound.
#include "station_feed/broker_address.h"
#include "station_feed/feed_publisher.h"
#include "station_feed/json_line.h"
#include "station_feed/message_queue.h"
#include "station_feed/payloads.h"
#include "station_feed/topics.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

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
        {"\xC2\x85", "%C2%85"},               // a C1 control character
        {"\xFF", "%FF"},                      // not UTF-8
        {"\xEF\xBF\xBF", "%EF%BF%BF"},        // U+FFFF, a non-character a broker refuses in a topic
        {"\xEF\xB7\x90", "%EF%B7%90"},        // U+FDD0
        {"\xF0\x9F\xBF\xBE", "%F0%9F%BF%BE"}, // U+1FFFE
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},     // U+FFFD is a character like any other
        {"", "%00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(topic_segment(c.text), c.segment) << c.text;
    }
    EXPECT_EQ(meter_topic("lab/b4", "ZV/1", meter_topic_kind::capture), "lab/b4/ZV%2F1/capture");
    EXPECT_EQ(status_topic("lab/b4"), "lab/b4/status");
    EXPECT_TRUE(default_prefix().starts_with("brellan/"));
    EXPECT_EQ(default_prefix().find_first_of("+#", 8), std::string::npos);
}

// A levels-deep prefix "a/a/.../a".
std::string prefix_of_levels(std::size_t levels) {
    std::string p = "a";
    for (std::size_t i = 1; i < levels; ++i) {
        p += "/a";
    }
    return p;
}

// A prefix whose topics a broker would not deliver is refused, with the cause named; the feed's
// longest topic under it is "/" + 199 bytes of a meter's text written as %XX + "/capture", so the
// longest prefix allowed is 65,535 - 606 = 64,929 bytes. Brokers drop topics deeper than 201 levels.
TEST(feed_text, prefixes_that_no_broker_delivers_are_refused_with_their_cause) {
    const struct {
        std::string prefix;
        const char* cause; // nullptr: accepted
    } cases[] = {
        {"lab2/bench4", nullptr},
        {"B\xC3\xBCro/\xEF\xBF\xBD", nullptr}, // U+00FC and U+FFFD
        {"lab/$x", nullptr},                   // only a leading '$' is the brokers'
        {std::string(64929, 'x'), nullptr},
        {prefix_of_levels(199), nullptr},
        {"", "is empty"},
        {"lab/#", "wildcards"},
        {"lab/+/x", "wildcards"},
        {"/lab", "empty level"},
        {"lab/", "empty level"},
        {"a//b", "empty level"},
        {"a\tb", "control characters (it holds U+0009)"},
        {"a\x7f", "control characters (it holds U+007F)"},
        {"lab\xC2\x85", "control characters (it holds U+0085)"},
        {"lab\xC2\x9F/x", "control characters (it holds U+009F)"},
        {"lab/\xEF\xBF\xBF", "non-character U+FFFF"},
        {"lab/\xEF\xBF\xBE", "non-character U+FFFE"},
        {"lab/\xEF\xB7\xAF", "non-character U+FDEF"},
        {"lab/\xF4\x8F\xBF\xBF", "non-character U+10FFFF"},
        {"lab\xFF", "not valid UTF-8"},
        {"lab\xC0\xAF", "not valid UTF-8"}, // an overlong '/'
        {"$SYS/x", "may not begin with '$'"},
        {"$lab", "may not begin with '$'"},
        {std::string(64930, 'x'), "64930 bytes long; a topic may have at most 65535"},
        {std::string(70000, 'x'), "the prefix may have at most 64929"},
        {prefix_of_levels(200), "has 200 levels; brokers deliver topics of at most 201"},
    };
    for (const auto& c : cases) {
        const auto why = prefix_error(c.prefix);
        const std::string shown = c.prefix.substr(0, 40);
        if (c.cause == nullptr) {
            EXPECT_FALSE(why) << shown << ": " << *why;
        } else {
            ASSERT_TRUE(why) << shown;
            EXPECT_NE(why->find(c.cause), std::string::npos) << shown << ": " << *why;
            EXPECT_TRUE(why->starts_with("The topic prefix ")) << *why;
        }
    }
}

// A user name the library would refuse (and the connection go out anonymously) is named, as is a
// password longer than MQTT allows or one that would be cut at a NUL byte.
TEST(feed_text, user_names_and_passwords_that_cannot_be_sent_are_refused) {
    const struct {
        std::string user, password;
        const char* cause; // nullptr: accepted
    } cases[] = {
        {"station", "s3cret", nullptr},
        {"B\xC3\xBCro 4", "", nullptr},
        {std::string(65535, 'u'), std::string(65535, 'p'), nullptr},
        {"station", "\xFF\x01 any bytes", nullptr},
        {"\xFFstation", "", "The user name is not valid UTF-8."},
        {"sta\ntion", "", "The user name may not hold control characters (it holds U+000A)."},
        {"station\xC2\x80", "", "The user name may not hold control characters (it holds U+0080)."},
        {"station\xEF\xBF\xBF", "", "The user name may not hold the non-character U+FFFF."},
        {std::string(65536, 'u'), "", "The user name is 65536 bytes long; MQTT allows at most 65535."},
        {"station", std::string(65536, 'p'), "The password is 65536 bytes long; MQTT allows at most 65535."},
        {"station", std::string("s3\0cret", 7), "The password holds a NUL byte, which cannot be sent."},
        {"", "s3cret", "A password needs a user name."},
    };
    for (const auto& c : cases) {
        feed_settings s;
        s.broker = std::get<broker_address>(parse_broker_url("mqtt://127.0.0.1"));
        s.user = c.user;
        s.password = c.password;
        const auto why = settings_error(s);
        const std::string shown = c.user.substr(0, 20) + " / " + c.password.substr(0, 20);
        if (c.cause == nullptr) {
            EXPECT_FALSE(why) << shown << ": " << *why;
        } else {
            ASSERT_TRUE(why) << shown;
            EXPECT_EQ(*why, c.cause) << shown;
        }
    }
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

// Every payload begins with the time, the meter and its serial number, so that a consumer that takes
// "time" as the time stamp takes every message, and names the unit of what it measured.
TEST(feed_text, every_payload_begins_with_time_meter_and_serial_number_and_names_its_unit) {
    const auto t = std::chrono::system_clock::from_time_t(1'800'000'000) + std::chrono::milliseconds(5);
    const std::string time = iso_time_stamp(t);
    const capture_row_values row{t,
                                 "Bench A",
                                 "AUX20000",
                                 "1.234e-1",
                                 "5.000e-1",
                                 "2.468e-3",
                                 "1.20e-3",
                                 "50.0",
                                 "(1) 1 mA",
                                 "Low",
                                 flash_figures{0.1234, 0.5, 2.468e-3, 1.2e-3, 50},
                                 0};
    const std::vector<std::string> capture_keys = {"time",
                                                   "meter",
                                                   "serial_number",
                                                   "unit",
                                                   "average",
                                                   "average_value",
                                                   "peak",
                                                   "peak_value",
                                                   "integral",
                                                   "integral_value",
                                                   "time_over_10_percent",
                                                   "time_over_10_percent_value",
                                                   "percent_of_range",
                                                   "percent_of_range_value",
                                                   "range",
                                                   "sensitivity",
                                                   "result"};
    const struct {
        const char* what;
        std::string payload;
        std::vector<std::string> keys;
        const char* unit;
    } cases[] = {
        {"a current",
         reading_payload({t, "Bench A", "AUX20000", false, "1.000e-6", 1e-6}),
         {"time", "meter", "serial_number", "reading", "unit", "text", "value", "result"},
         "A"},
        {"a light level",
         reading_payload({t, "Bench A", "AUX20000", true, "2.500e-3", 2.5e-3}),
         {"time", "meter", "serial_number", "reading", "unit", "text", "value", "result"},
         "Light Level"},
        {"a light level the meter cannot give",
         reading_payload({t, "Bench A", "AUX20000", true, "Need Factor", -500}),
         {"time", "meter", "serial_number", "reading", "unit", "text", "value", "result"},
         "Light Level"},
        {"a capture row", capture_payload(row), capture_keys, "Light Level"},
        {"a failed capture row",
         capture_payload(
             {t, "Bench A", "AUX20000", "Timeout", "", "", "", "", "(1) 1 mA", "Low", std::nullopt, -995}),
         capture_keys, "Light Level"},
        {"a peaks run",
         peaks_payload({t, "Bench A", "AUX20000", "1.234e-4", 1.234e-4, 3, "2", 2.0}),
         {"time", "meter", "serial_number", "unit", "integral", "integral_value", "peaks", "frequency",
          "frequency_value"},
         "Light Level"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.payload);
        const json object = json::parse(c.payload);
        std::vector<std::string> keys;
        for (const auto& member : object.items()) {
            keys.push_back(member.key());
        }
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(object["time"], time);
        EXPECT_EQ(object["meter"], "Bench A");
        EXPECT_EQ(object["serial_number"], "AUX20000");
        EXPECT_EQ(object["unit"], c.unit);
    }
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
