// Framing on both wires, identity and link commands, and the fault switches.
#include "raw_client.h"
#include "simulator/simulator.h"

#include <arpa/inet.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>

using namespace zsim_test;

namespace {

TEST(SerialFraming, CommandInTwoPiecesGetsOneLineWithoutEcho) {
    zsim::simulator sim;
    int m = sim.add_serial_meter(zsim::default_meter_config(7));
    raw_serial port(sim.serial_path(m));

    port.send("getserialnumber");
    // The whole of what came back: exactly one line, no echo of the command.
    EXPECT_EQ(port.read_for(300ms), "ZV000007\r\n");

    // The order matters: each getfriendlyname reads back what the row before it has set. An empty
    // name is accepted and is not the same as NOT-DEFINED.
    struct {
        std::string command, reply;
    } cases[] = {
        {"getmodelname", "ZORVIK-107"},
        {"getfwversion", "2.4.7"},
        {"getauxserialno", "AUX000007"},
        {"getfriendlyname", "NOT-DEFINED"},
        {"setfriendlyname Lab bench 2", "0"},
        {"getfriendlyname", "Lab bench 2"},
        {"setfriendlyname NOT-DEFINED", "0"},
        {"getfriendlyname", "NOT-DEFINED"},
        {"setfriendlyname ", "0"},
        {"getfriendlyname", ""},
        {"echooff", "0"},
        {"getgeneration", "3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(port.ask(c.command), c.reply) << c.command;
    // The code may stand anywhere in this reply, so it is searched for, not compared.
    EXPECT_NE(port.ask("badcmd").find("-999"), std::string::npos);
    EXPECT_EQ(port.ask("frobnicate 3").substr(0, 4), "-999");
    EXPECT_EQ(port.ask(std::string("setfriendlyname ") + std::string(50, 'x')), "-1") << "longer than 49";

    auto got = sim.received_commands(m);
    // One command before the table and three after it make the extra four. Refused commands are
    // recorded like the others.
    ASSERT_EQ(got.size(), 2 + std::size(cases) + 2);
    EXPECT_EQ(got[0], "getserialnumber");
    // Index 5 is the fifth row of the table, because getserialnumber holds index 0.
    EXPECT_EQ(got[5], "setfriendlyname Lab bench 2");
    EXPECT_EQ(got[got.size() - 3], "badcmd");
    sim.clear_received_commands(m);
    EXPECT_TRUE(sim.received_commands(m).empty());
}

TEST(SerialFraming, LineStaysRawAndAnswersAcrossReopens) {
    zsim::simulator sim;
    int m = sim.add_serial_meter(zsim::default_meter_config(1));
    for (int round = 0; round < 3; ++round) {
        // Unprivileged, a reopen is refused until the meter has seen the close and ended the line's
        // exclusive mode; that takes the meter thread a moment.
        raw_serial port(sim.serial_path(m), 1000ms);
        termios t{};
        ASSERT_EQ(tcgetattr(port.fd(), &t), 0);
        // ECHO would send received bytes back down the line, and ICANON would hold input until a
        // line is complete.
        EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0u) << "round " << round;
        // The program opens its ports exclusively; the mode must end with its close, as on a real line.
        // (As root the exclusive mode binds no one, so there this part checks nothing.)
        ASSERT_EQ(ioctl(port.fd(), TIOCEXCL), 0);
        EXPECT_EQ(port.ask("getserialnumber"), "ZV000001") << "round " << round;
    }
    // A port closed with a reply unread leaves the meter working for the next open.
    {
        raw_serial port(sim.serial_path(m), 1000ms);
        // The port closes at the end of this block, before the reply has been read.
        port.send("getmodelname", 0ms);
    }
    raw_serial port(sim.serial_path(m), 1000ms);
    // Without this a leftover "ZORVIK-101" could be taken for the firmware version below.
    port.read_for(100ms); // whatever of the old reply is left on the line
    EXPECT_EQ(port.ask("getfwversion"), "2.4.1");
}

TEST(SerialFraming, BytesArrivingInAnyPiecesMakeOneCommand) {
    zsim::simulator sim;
    int m = sim.add_serial_meter(zsim::default_meter_config(1));
    raw_serial port(sim.serial_path(m));
    // Nothing is answered until the carriage return arrives; the sizes of the writes do not
    // matter.
    port.write_raw("g");
    port.write_raw("etmo");
    port.write_raw("delname\r");
    EXPECT_EQ(port.read_line().value_or(""), "ZORVIK-101\r\n");
    // The meter has to keep what follows the first carriage return, and answer both commands in
    // order.
    port.write_raw("getfwversion\rgetgeneration\r"); // two commands in one write
    EXPECT_EQ(port.read_line().value_or(""), "2.4.1\r\n");
    EXPECT_EQ(port.read_line().value_or(""), "3\r\n");
}

TEST(WirelessFraming, TwoDatagramsOneReplyFromTheMetersAddress) {
    zsim::simulator sim;
    std::string ip = test_address(0);
    int reply_port = zsim::free_udp_port();
    int m = sim.add_wireless_meter(zsim::default_meter_config(3), ip, reply_port);
    // The client listens on reply_port, the port the meter was told to send its replies to.
    raw_udp link(ip, reply_port);

    link.send("getserialnumber");
    auto d = link.receive();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->text, "ZV000003"); // no line end in a datagram
    char from[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &d->from.sin_addr, from, sizeof from);
    EXPECT_EQ(from, ip);
    // Replies leave from the meter's own port 2000, not from the port they are sent to.
    EXPECT_EQ(ntohs(d->from.sin_port), 2000);

    // A repeated first character starts the command again instead of corrupting it.
    link.send_datagram("g");
    // If both characters were kept, the command would read "ggetmodelname" and be unknown.
    link.send_datagram("g");
    link.send_datagram("etmodelname\r");
    EXPECT_EQ(link.receive().value_or(datagram{}).text, "ZORVIK-103");
    // A command in a single datagram is accepted too.
    link.send_datagram("getfwversion\r");
    EXPECT_EQ(link.receive().value_or(datagram{}).text, "2.4.3");
    EXPECT_EQ(link.ask("getcurrent"), "1.000000e-06");
    // A one-character command: its rest is the carriage return alone.
    EXPECT_EQ(link.ask("?").substr(0, 4), "-999");
    // The restarted command is listed once and whole, without its stray first character.
    EXPECT_EQ(sim.received_commands(m), (std::vector<std::string>{"getserialnumber", "getmodelname",
                                                                  "getfwversion", "getcurrent", "?"}));
    EXPECT_FALSE(link.receive(100ms)) << "exactly one datagram per reply";
}

TEST(WirelessFraming, BindFailureIsAnError) {
    zsim::simulator sim;
    std::string ip = test_address(1);
    sim.add_wireless_meter(zsim::default_meter_config(1), ip, zsim::free_udp_port());
    // The reply port differs, so the clash is over the address itself, which the first meter
    // holds.
    EXPECT_THROW(sim.add_wireless_meter(zsim::default_meter_config(2), ip, zsim::free_udp_port()),
                 std::runtime_error);
    // A host name is refused; the meter needs a numeric address.
    EXPECT_THROW(sim.add_wireless_meter(zsim::default_meter_config(2), "meter.local", 5000),
                 std::runtime_error);
}

struct serial_fault_case {
    const char* name;
    zsim::faults f;
    std::string expected; // everything that arrives within 400 ms of the command
};

TEST(SerialFaults, EachSwitchChangesWhatTheLineCarries) {
    // Builds a fault set from the defaults with one switch changed, so each row shows the effect
    // of that switch alone.
    auto with = [](auto set) {
        zsim::faults f;
        set(f);
        return f;
    };
    // The over-long reply is filled with blanks to 250 characters, 8 + 242, before its line end.
    // The "-998 twice" row has to stay last: the loop uses up one of its two answers, and the code
    // after the loop expects the other.
    serial_fault_case cases[] = {
        {"none", {}, "ZV000001\r\n"},
        {"no reply", with([](auto& f) { f.no_reply = true; }), ""},
        {"no line feed", with([](auto& f) { f.no_line_feed = true; }), "ZV000001"},
        {"over-long", with([](auto& f) { f.over_long_reply = true; }),
         "ZV000001" + std::string(242, ' ') + "\r\n"},
        {"-999", with([](auto& f) { f.answer_999 = true; }), "-999\r\n"},
        {"-998 twice", with([](auto& f) { f.answer_998_count = 2; }), "-998\r\n"},
    };
    zsim::simulator sim;
    int m = sim.add_serial_meter(zsim::default_meter_config(1));
    raw_serial port(sim.serial_path(m));
    for (const auto& c : cases) {
        // The whole set is replaced, so nothing of the row before remains in force.
        sim.set_faults(m, c.f);
        port.send("getserialnumber", 0ms);
        // Waits out the full time, which is what proves the empty reply of the first fault.
        EXPECT_EQ(port.read_for(400ms), c.expected) << c.name;
    }
    // The -998 count runs down: one more "-998", then the meter answers again.
    port.send("getserialnumber", 0ms);
    EXPECT_EQ(port.read_line().value_or(""), "-998\r\n");
    port.send("getserialnumber", 0ms);
    EXPECT_EQ(port.read_line().value_or(""), "ZV000001\r\n");
    // Every command was received, whatever was answered.
    EXPECT_EQ(sim.received_commands(m).size(), std::size(cases) + 2);
}

TEST(SerialFaults, RefusalAnswersOnlyCommandsBeginningWithItsPrefix) {
    zsim::simulator sim;
    int m = sim.add_serial_meter(zsim::default_meter_config(1));
    raw_serial port(sim.serial_path(m));
    zsim::faults f;
    // The blank at the end of the third prefix is part of the match: "getcalfactor  1" is refused,
    // while the bare "getcalfactor" gets its normal answer. In the same way "usefeedbackres" is
    // shorter than the first prefix and passes.
    f.refusals = {{"usefeedbackrestemp", -999}, {"set5vbias", -513}, {"getcalfactor ", -500}};
    sim.set_faults(m, f);
    struct {
        std::string command, reply;
    } cases[] = {
        {"usefeedbackrestemp 2", "-999"},
        {"usefeedbackres", "0"},
        {"usefeedbackres 3", "0"},
        {"set5vbias", "-513"},
        {"set0vbias", "0"},
        {"getcalfactor  1", "-500"},
        {"getcalfactor", "0"},
        {"getserialnumber", "ZV000001"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(port.ask(c.command, 0ms), c.reply) << c.command;
    EXPECT_EQ(sim.status(m).feedback_resistor, 3) << "the refused temporary setting changed nothing";
    EXPECT_EQ(sim.status(m).bias_volts, 0.0);
    // An empty set lifts the refusals, and the same command succeeds on the same open port.
    sim.set_faults(m, {});
    EXPECT_EQ(port.ask("set5vbias", 0ms), "0");
}

TEST(SerialFaults, LateReplyComesAfterItsDelay) {
    zsim::simulator sim;
    auto c = zsim::default_meter_config(1);
    // Here the fault is part of the meter's configuration, so it is in force from the first
    // command without set_faults().
    c.fault.late_reply_ms = 300;
    int m = sim.add_serial_meter(c);
    raw_serial port(sim.serial_path(m));
    port.send("gc", 0ms);
    auto start = std::chrono::steady_clock::now();
    // This read gives up 50 ms before the reply is due, and the next one has to pick it up. A
    // reply sent too early would be caught here.
    EXPECT_FALSE(port.read_line(250ms)) << "not before its delay";
    EXPECT_TRUE(port.read_line(1000ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST(SerialFaults, HangUpMakesTheProgramsReadsFail) {
    zsim::simulator sim;
    int m = sim.add_serial_meter(zsim::default_meter_config(1));
    auto path = sim.serial_path(m);
    raw_serial port(path);
    EXPECT_EQ(port.ask("getserialnumber"), "ZV000001");
    sim.hang_up(m);
    // read() gives -1 for an error and 0 for end of file; either one tells the program that the
    // line is gone.
    EXPECT_LE(port.read_result(500ms), 0) << "read gives an error or end of file";
    // The path disappears too, so a later open finds no port there.
    EXPECT_FALSE(std::filesystem::exists(path));
    // The switch in `faults` does the same.
    int m2 = sim.add_serial_meter(zsim::default_meter_config(2));
    raw_serial port2(sim.serial_path(m2));
    zsim::faults f;
    f.hang_up = true;
    sim.set_faults(m2, f);
    EXPECT_LE(port2.read_result(500ms), 0);
}

// The drop counter counts commands, not datagrams. The first command goes out in two pieces and
// the second in one; if pieces were counted, the first would use up both drops and the second
// would be answered.
TEST(WirelessFaults, DroppedCommandsAreLostWholeAndFaultsApply) {
    zsim::simulator sim;
    std::string ip = test_address(2);
    int reply_port = zsim::free_udp_port();
    auto c = zsim::default_meter_config(4);
    c.fault.drop_datagrams = 2;
    int m = sim.add_wireless_meter(c, ip, reply_port);
    raw_udp link(ip, reply_port);
    link.send("getserialnumber");
    EXPECT_FALSE(link.receive(150ms));
    link.send_datagram("getserialnumber\r"); // a one-datagram command counts as one
    EXPECT_FALSE(link.receive(150ms));
    EXPECT_EQ(link.ask("getserialnumber"), "ZV000004");
    EXPECT_EQ(sim.received_commands(m).size(), 1u) << "lost commands never reached the meter";

    zsim::faults f;
    f.over_long_reply = true;
    sim.set_faults(m, f);
    // The filled reply has the same 250 characters as on the serial line, without a line end.
    EXPECT_EQ(link.ask("getserialnumber").size(), 250u);
    // Clears the over-long switch, which would otherwise go out again with the next set.
    f = {};
    f.answer_998_count = 1;
    sim.set_faults(m, f);
    EXPECT_EQ(link.ask("gc"), "-998");
    EXPECT_EQ(link.ask("gc"), "1.000000e-06");
    sim.hang_up(m);
    link.send("gc");
    EXPECT_FALSE(link.receive(150ms)) << "a hung-up wireless meter is out of reach";
}

// The wireless meter is added between the two serial ones to show that the serial numbering passes
// over it: the list starts at the given 3 and goes on with 4.
TEST(Inventory, ListsNameEveryMeterInOrder) {
    zsim::simulator sim;
    int s1 = sim.add_serial_meter(zsim::default_meter_config(1));
    int w = sim.add_wireless_meter(zsim::default_meter_config(2), test_address(3), 40001);
    int s2 = sim.add_serial_meter(zsim::default_meter_config(3));
    // The process id in the name keeps test runs at the same time out of each other's directories.
    auto dir =
        std::filesystem::temp_directory_path() / ("zsim-inv-" + std::to_string(getpid())) / "Inventory";
    sim.write_inventory_lists(dir, 3);
    auto read = [](const std::filesystem::path& p) {
        // Binary mode leaves the line ends as they were written, so the comparison covers them as
        // well.
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    EXPECT_EQ(read(dir / "serial port list.csv"),
              "3," + sim.serial_path(s1).string() + "\n4," + sim.serial_path(s2).string() + "\n");
    EXPECT_EQ(read(dir / "wireless device list.csv"), sim.wireless_address(w) + ",40001\n");
    // Removes the directory named after this process, and with it the Inventory directory inside.
    std::filesystem::remove_all(dir.parent_path());
}

} // namespace
