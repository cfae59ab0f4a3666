// The serial transport against a scripted device on a pseudo-terminal, where the test writes every
// byte the "meter" sends: framing and the pause after the first character, the reply rules, busy
// flags, hang-ups, and the port probe's answer rules.
#include "meter_link/zorvik_interface.h"
#include "tests/support/meter_fixture.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace Brellan {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;
using test_support::scripted_serial_device;
using test_support::temp_folder;

constexpr int com = 7; // any port number; the exchange only uses it to pick the busy flag

// A zorvik_interface that reaches the scripted device directly through an open serial_port.
class scripted_exchange : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(serial_port::open(device.path(), port), serial_port::open_result::ok); }
    double send(std::string_view cmd, std::string& reply, int first_char = whole_command,
                bool read_only = false, bool wait = true) {
        std::unique_ptr<udp_socket> unused_send;
        std::unique_ptr<udp_socket> unused_receive;
        return link.sendZORVIKcmd(unused_send, unused_receive, std::nullopt, 0, false, port.get(), com,
                                  first_char, read_only, wait, cmd, reply);
    }
    // Answers the next command with `reply` on a thread of its own; the command seen lands in `seen`.
    std::thread answer(std::string reply, std::string* seen = nullptr,
                       std::vector<steady::time_point>* arrivals = nullptr) {
        return std::thread([this, reply = std::move(reply), seen, arrivals] {
            const auto command = device.read_command(3s, arrivals);
            if (seen != nullptr) {
                *seen = command.value_or("<none>");
            }
            device.write(reply);
        });
    }

    scripted_serial_device device;
    zorvik_interface link{"Morvell/"};
    std::unique_ptr<serial_port> port;
};

TEST_F(scripted_exchange, first_character_then_fifty_ms_then_the_rest_and_a_carriage_return) {
    std::string seen;
    std::vector<steady::time_point> arrivals;
    auto meter = answer("ZORVIK-1\r\n", &seen, &arrivals);
    std::string reply;
    const auto start = steady::now();
    const double value = send("getmodelname", reply);
    meter.join();
    EXPECT_EQ(seen, "getmodelname");
    ASSERT_EQ(arrivals.size(), std::string("getmodelname\r").size());
    // The first byte comes alone; the rest follows 50 ms after it was written (the device's own
    // time stamps of the first byte may lag a little behind the write).
    EXPECT_GE(arrivals[1] - start, 50ms);
    EXPECT_GE(arrivals[1] - arrivals[0], 30ms);
    EXPECT_LT(arrivals.back() - start, 200ms); // the rest goes without further pauses
    EXPECT_EQ(reply, "ZORVIK-1\r\n");
    EXPECT_EQ(value, 0.0);
    EXPECT_FALSE(link.ZORVIKBusy[com]);
}

TEST_F(scripted_exchange, reply_value_and_text) {
    const struct {
        std::string sent;
        double value;
        std::string text;
    } cases[] = {
        {"1.25e-3\r\n", 1.25e-3, "1.25e-3\r\n"},
        {"ZV10001\r\n", 0.0, "ZV10001\r\n"},
        {"-999 unknown command\r\n", -999, "-999 unknown command\r\n"},
        {std::string("\0\0-5\0\r\n", 7), -5, "-5\r\n"}, // a zero byte is no data
        {"\n", 0.0, "\n"},
    };
    for (const auto& c : cases) {
        auto meter = answer(c.sent);
        std::string reply = "previous";
        EXPECT_EQ(send("gc", reply), c.value) << c.text;
        meter.join();
        EXPECT_EQ(reply, c.text);
    }
}

TEST_F(scripted_exchange, stale_input_is_drained_and_bytes_after_the_line_feed_wait_for_the_next_read) {
    device.write("stale reply\r\n");
    std::this_thread::sleep_for(20ms);
    auto meter = answer("12\r\n34\r\n");
    std::string reply;
    EXPECT_EQ(send("getlogdata", reply), 12);
    meter.join();
    EXPECT_EQ(reply, "12\r\n");
    // A read-only call writes nothing and takes the next line as it stands.
    EXPECT_EQ(send("", reply, whole_command, true), 34);
    EXPECT_EQ(reply, "34\r\n");
    EXPECT_EQ(device.read_command(100ms), std::nullopt);
}

TEST_F(scripted_exchange, reply_without_line_feed_waits_out_the_whole_second_deadline) {
    auto meter = answer("123");
    std::string reply;
    const auto start = steady::now();
    EXPECT_EQ(send("gc", reply), -995);
    const auto took = steady::now() - start;
    meter.join();
    EXPECT_EQ(reply, "123");
    // 2001 ms is a deadline of 2 whole seconds: more than 1 s and at most 2 s after the command.
    EXPECT_GT(took, 1s);
    EXPECT_LT(took, 2s + 100ms);
    EXPECT_FALSE(link.ZORVIKBusy[com]);
}

// The read that completes the line is also the one after which the deadline has passed: the line is
// whole, but the call still gives -995. The deadline's clock moves one second per look at it, from the
// moment the exchange takes its start time, so that the look after the reading of the line feed (the
// third) is the one that reaches the 2-second deadline.
TEST_F(scripted_exchange, line_completed_by_the_read_that_reaches_the_deadline_is_still_a_timeout) {
    int looks = 0;
    steady::time_point first_look;
    link.set_clock([&] {
        if (looks++ == 0) {
            first_look = steady::now();
        }
        return first_look + std::chrono::seconds(looks - 1);
    });
    std::thread meter([this] {
        device.read_command(3s);
        // Long enough for the exchange to find nothing yet and wait for the reply.
        std::this_thread::sleep_for(300ms);
        device.write("\n");
    });
    std::string reply;
    EXPECT_EQ(send("gc", reply), -995);
    meter.join();
    EXPECT_EQ(reply, "\n");
    EXPECT_EQ(looks, 3);
    EXPECT_FALSE(link.ZORVIKBusy[com]);
}

TEST_F(scripted_exchange, over_long_reply_keeps_199_characters_and_its_line_feed_does_not_end_it) {
    const std::string long_reply = "1" + std::string(250, '0') + "\r\n";
    auto meter = answer(long_reply);
    std::string reply;
    EXPECT_EQ(send("gc", reply), -995);
    meter.join();
    EXPECT_EQ(reply, long_reply.substr(0, 199));
}

TEST_F(scripted_exchange, first_char_only_and_no_wait_leave_the_flag_set_and_rest_of_command_completes) {
    std::string reply = "untouched";
    EXPECT_EQ(send("gc", reply, first_char_only), -996);
    EXPECT_TRUE(link.ZORVIKBusy[com]);
    EXPECT_EQ(reply, "untouched");
    // Busy: a whole command touches nothing.
    EXPECT_EQ(send("getfwversion", reply), -998);
    EXPECT_EQ(reply, "untouched");

    std::string seen;
    std::vector<steady::time_point> arrivals;
    auto meter = answer("2.5e-6\r\n", &seen, &arrivals);
    const auto start = steady::now();
    EXPECT_EQ(send("gc", reply, rest_of_command), 2.5e-6);
    meter.join();
    EXPECT_EQ(seen, "gc"); // "g" from the first call, "c\r" from the second, and nothing of the refused one
    EXPECT_LT(arrivals.back() - start, 40ms); // the rest goes without the pause
    EXPECT_FALSE(link.ZORVIKBusy[com]);

    EXPECT_EQ(send("stoppeak", reply, whole_command, false, false), -993);
    EXPECT_TRUE(link.ZORVIKBusy[com]);
    EXPECT_EQ(device.read_command(1s), "stoppeak");
}

TEST_F(scripted_exchange, over_long_command_is_refused_before_anything_is_sent) {
    std::string reply = "untouched";
    EXPECT_EQ(send(std::string(199, 'x'), reply), -997);
    EXPECT_EQ(reply, "untouched");
    EXPECT_FALSE(link.ZORVIKBusy[com]);
    EXPECT_EQ(device.read_command(100ms), std::nullopt);

    auto meter = answer("0\r\n");
    EXPECT_EQ(send(std::string(198, 'x'), reply), 0.0); // the longest command that fits
    meter.join();
}

TEST_F(scripted_exchange, hang_up_while_waiting_is_a_read_failure_not_a_hang) {
    std::thread unplug([this] {
        device.read_command(3s);
        device.write("1.0");
        std::this_thread::sleep_for(100ms); // a hang-up flushes what the port has not read yet
        device.hang_up();
    });
    std::string reply;
    const auto start = steady::now();
    EXPECT_EQ(send("gc", reply), -997);
    unplug.join();
    EXPECT_LT(steady::now() - start, 1s);
    EXPECT_EQ(reply, "1.0");
    EXPECT_FALSE(link.ZORVIKBusy[com]);

    // Later commands on the dead port fail at once too.
    EXPECT_EQ(send("gc", reply), -997);
    EXPECT_EQ(reply, "");
}

// The port probe through configZORVIKCommPort, with the scripted device as COM1.
class scripted_probe : public ::testing::Test {
protected:
    void SetUp() override {
        link.set_documents_folder(docs.path());
        link.set_device_directory(devices.path());
        std::filesystem::create_directories(link.inventory_folder());
        std::ofstream(link.inventory_folder() / "serial port list.csv")
            << "1," << device.path().string() << "\n2,/nonexistent/ttyACM9\n";
    }
    int probe(int p, std::unique_ptr<serial_port>& handle) {
        int retval = -1;
        link.configZORVIKCommPort(p, retval, handle);
        return retval;
    }

    temp_folder docs{"brellan-probe"};
    temp_folder devices{"brellan-probe-dev"};
    scripted_serial_device device;
    zorvik_interface link{"Morvell/"};
};

TEST_F(scripted_probe, answer_rules) {
    const struct {
        std::string answer;
        int retval;
    } cases[] = {
        {"-999\r\n", 0},
        {"Unknown command: badcmd -999\r\n", 0},
        {"unk\r\n", 0},
        {"err 99 9 -99\r\n", 4}, // at most two nines in a row
        {std::string("9\0\0"
                     "99\r\n",
                     7),
         0},                                    // zero bytes are no data: the nines join up
        {"", 4},                                // nothing connected answers
        {std::string(120, 'x') + "999\r\n", 4}, // only the first 99 characters are looked at
    };
    for (const auto& c : cases) {
        std::string seen;
        std::thread meter([&] {
            seen = device.read_command(3s).value_or("<none>");
            device.write(c.answer);
        });
        link.ZORVIKBusy[1] = true;
        std::unique_ptr<serial_port> handle;
        EXPECT_EQ(probe(1, handle), c.retval) << c.answer;
        meter.join();
        EXPECT_EQ(seen, "badcmd");
        EXPECT_EQ(handle != nullptr, c.retval == 0);
        EXPECT_EQ(link.ZORVIKBusy[1].load(), c.retval != 0); // cleared for a meter only
    }
}

TEST_F(scripted_probe, silent_port_ends_about_55_ms_after_the_probe_was_written) {
    std::thread meter([&] { device.read_command(3s); });
    std::unique_ptr<serial_port> handle;
    const auto start = steady::now();
    EXPECT_EQ(probe(1, handle), 4);
    const auto took = steady::now() - start;
    meter.join();
    // 50 ms after the first character, then eleven empty 5 ms polls.
    EXPECT_GE(took, 100ms);
    EXPECT_LT(took, 250ms);
}

TEST_F(scripted_probe, device_that_never_stops_talking_neither_overruns_nor_holds_the_scan) {
    std::atomic<bool> stop{false};
    std::thread chatter([&] {
        while (!stop) {
            device.write("chatter ");
            std::this_thread::sleep_for(2ms);
        }
    });
    std::unique_ptr<serial_port> handle;
    const auto start = steady::now();
    EXPECT_EQ(probe(1, handle), 4);
    EXPECT_LT(steady::now() - start, 2s);
    stop = true;
    chatter.join();
}

TEST_F(scripted_probe, ports_that_cannot_be_opened) {
    std::unique_ptr<serial_port> handle;
    EXPECT_EQ(probe(2, handle), 1); // listed, but no such device
    EXPECT_EQ(probe(3, handle), 1); // no device carries the number
    EXPECT_EQ(probe(0, handle), 1);
    EXPECT_EQ(probe(256, handle), 1);

    // Another program holds the port.
    const int other = ::open(device.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(probe(1, handle), 1);
    EXPECT_EQ(handle, nullptr);
    ::close(other);
}

TEST_F(scripted_probe, a_found_port_is_held_exclusively) {
    std::thread meter([&] {
        device.read_command(3s);
        device.write("-999\r\n");
    });
    std::unique_ptr<serial_port> handle;
    ASSERT_EQ(probe(1, handle), 0);
    meter.join();
    const int other = ::open(device.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (other >= 0) { // root may open past TIOCEXCL; the lock still says the port is taken
        EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
        ::close(other);
    }
}

} // namespace
} // namespace Brellan
