// The whole meter link against simulated meters: discovery and its inventory file, the registry's
// lookups, and the UDP transport's attempts, final answers and sender check.
#include "meter_link/locale_number.h"
#include "meter_link/zorvik_interface.h"
#include "tests/support/meter_fixture.h"

#include <arpa/inet.h>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace Brellan {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;
using test_support::default_meter_config;
using test_support::meter_fixture;

std::vector<std::string> ids(std::initializer_list<const char*> list) {
    return {list.begin(), list.end()};
}

std::string wireless_line(zsim::simulator& sim, int index, const std::string& port_text = "") {
    return sim.wireless_address(index) + "," +
           (port_text.empty() ? std::to_string(sim.reply_port(index)) : port_text);
}

TEST(discovery, serial_then_wireless_in_record_order_with_their_identities) {
    meter_fixture f(2, 1);
    const auto found = f.link().get_device_list(false);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, ids({"ZV10000", "ZV10001", "ZV10002"}));
    EXPECT_EQ(f.link().number_of_ZORVIKs, 3);

    const auto& w = f.link().zorvik[2];
    EXPECT_TRUE(w.defined);
    EXPECT_EQ(w.ip_address, f.sim().wireless_address(2));
    EXPECT_EQ(w.UDP_port_number, f.sim().reply_port(2));
    EXPECT_EQ(w.com_port_number, 0);
    EXPECT_EQ(w.com_port_handle, nullptr);
    for (int i = 0; i < 2; ++i) {
        const auto& s = f.link().zorvik[static_cast<std::size_t>(i)];
        EXPECT_EQ(s.com_port_number, i + 1);
        EXPECT_NE(s.com_port_handle, nullptr);
        EXPECT_FALSE(s.ip_address);
        EXPECT_FALSE(f.link().ZORVIKBusy[static_cast<std::size_t>(i + 1)]);
    }
    EXPECT_EQ(f.link().getmodelname("ZV10001"), "ZORVIK-1");
    EXPECT_EQ(f.link().getfwversion("ZV10002"), "1.2.0");
    EXPECT_EQ(f.link().get_com_port("ZV10001"), 2);
    EXPECT_EQ(f.link().get_udp_port("ZV10002"), f.sim().reply_port(2));
    EXPECT_EQ(f.link().get_ip_address("ZV10002"), f.sim().wireless_address(2));
    EXPECT_EQ(f.link().get_ip_address("ZV10000"), std::nullopt);

    // The inventory file holds one line, that of the last meter examined, its reply port grouped as
    // the user's locale groups digits (this test runs in a German locale: "54.321").
    const std::string port = group_thousands(w.UDP_port_number);
    ASSERT_NE(port.find('.'), std::string::npos) << "locale not pinned for this test";
    EXPECT_EQ(
        f.inventory_file("scannedportinfo.txt"),
        "IP:" + *w.ip_address + "." + port +
            ", Model:ZORVIK-2, Firmware Version:1.2.0, Serial Number:ZV10002, Friendly Name:NOT-DEFINED\r\n");
}

TEST(discovery, serial_number_command_follows_the_personality) {
    for (const std::string root : {"TVR/", "Morvell/"}) {
        meter_fixture f({default_meter_config(0)}, {}, root);
        const auto found = f.link().get_device_list(false);
        ASSERT_TRUE(found);
        const std::string expected = root == "TVR/" ? "AUX20000" : "ZV10000";
        EXPECT_EQ(*found, std::vector<std::string>{expected});
        const auto sent = f.sim().received_commands(0);
        EXPECT_EQ(sent, ids({"badcmd", "echooff", "getmodelname", "getfwversion",
                             root == "TVR/" ? "getauxserialno" : "getserialnumber", "getfriendlyname"}));
        EXPECT_EQ(f.inventory_file("scannedportinfo.txt"),
                  "COM:1, Model:ZORVIK-0, Firmware Version:1.0.0, Serial Number:" + expected +
                      ", Friendly Name:NOT-DEFINED\r\n");
    }
}

TEST(discovery, meter_id_from_the_friendly_name) {
    const struct {
        const char* friendly;
        const char* id;
    } cases[] = {
        {"Bench A", "Bench A"},
        {"", "ZV10000"},                // the meter answers NOT-DEFINED
        {"42 lab", "ZV10000"},          // begins with a number: its value is not 0
        {"not-defined", "not-defined"}, // only the exact text means "none"
    };
    for (const auto& c : cases) {
        auto config = default_meter_config(0);
        config.id.friendly_name = c.friendly;
        meter_fixture f({config}, {});
        const auto found = f.link().get_device_list(false);
        ASSERT_TRUE(found) << c.friendly;
        EXPECT_EQ(*found, std::vector<std::string>{c.id});
        EXPECT_EQ(f.link().getfriendlyname(c.id), c.id);
        EXPECT_EQ(f.link().getserialnumber(c.id), "ZV10000");
    }
}

// A meter keeps its texts in the 8-bit character set in which the program sends a friendly name:
// "Büro" is the bytes 42 fc 72 6f on the wire. The serial side reads them back as the UTF-8 text
// the user typed; a datagram's bytes above 127 become '?'.
TEST(discovery, eight_bit_meter_texts_become_utf8_on_serial_and_question_marks_over_udp) {
    auto serial = default_meter_config(0);
    serial.id.friendly_name = "B\xFCro";
    serial.id.model_name = "ZORVIK-\xB5";
    auto wireless = default_meter_config(1);
    wireless.id.friendly_name = "B\xFCro \xFF";
    meter_fixture f({serial}, {wireless});
    const auto found = f.link().get_device_list(false);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, ids({"B\xC3\xBCro", "B?ro ?"}));
    EXPECT_EQ(f.link().getmodelname("B\xC3\xBCro"), "ZORVIK-\xC2\xB5");

    EXPECT_EQ(f.link().find_meter("B\xC3\xBCro"), 0);
    EXPECT_EQ(f.link().find_meter("B?ro ?"), 1);

    // The inventory file stays UTF-8: a serial meter's line, as the last one written.
    f.write_inventory_file("wireless device list.csv", "");
    f.recreate_link();
    ASSERT_EQ(f.link().get_device_list(false), ids({"B\xC3\xBCro"}));
    EXPECT_EQ(f.inventory_file("scannedportinfo.txt"),
              "COM:1, Model:ZORVIK-\xC2\xB5, Firmware Version:1.0.0, Serial Number:ZV10000, Friendly "
              "Name:B\xC3\xBCro\r\n");
}

TEST(discovery, no_meter_gives_no_list) {
    meter_fixture f(0, 0);
    EXPECT_EQ(f.link().get_device_list(false), std::nullopt);
    EXPECT_TRUE(f.link().refresh_device_names().empty());
    EXPECT_EQ(f.link().open_all_USB_ZORVIKs_found(), 1);
}

TEST(discovery, rescan_closes_and_finds_the_same_meters_again) {
    meter_fixture f(2, 1);
    ASSERT_TRUE(f.link().get_device_list(false));
    const auto again = f.link().get_device_list(true);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, ids({"ZV10000", "ZV10001", "ZV10002"}));
    std::string reply;
    EXPECT_EQ(f.link().sendZORVIKcmd(1, whole_command, false, true, "getserialnumber", reply), 0.0);
    EXPECT_EQ(reply.substr(0, 7), "ZV10001");

    // One serial meter gone: the wireless meter moves up a record, and the reply port that its old
    // record held must not keep the new probe from binding it.
    f.write_inventory_file("serial port list.csv", "1," + f.sim().serial_path(0).string() + "\n");
    EXPECT_EQ(f.link().get_device_list(true), ids({"ZV10000", "ZV10002"}));
    EXPECT_EQ(f.link().sendZORVIKcmd(1, whole_command, false, true, "getserialnumber", reply), 0.0);
    EXPECT_EQ(reply, "ZV10002");
}

TEST(discovery, meter_on_serial_and_wireless_is_registered_once_and_its_line_rewrites_the_inventory) {
    auto twin = default_meter_config(0);
    meter_fixture f({default_meter_config(0)}, {twin, default_meter_config(5)});
    const auto found = f.link().get_device_list(false);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, ids({"ZV10000", "ZV10005"}));
    EXPECT_FALSE(f.link().zorvik[0].ip_address);
    // The twin was examined (it rewrote the inventory file), then the next line refilled its record.
    EXPECT_EQ(f.link().zorvik[1].ip_address, f.sim().wireless_address(f.wireless_index(1)));
    EXPECT_EQ(f.sim().received_commands(f.wireless_index(0)).back(), "getfriendlyname");
    const auto inventory = f.inventory_file("scannedportinfo.txt");
    ASSERT_TRUE(inventory);
    EXPECT_NE(inventory->find("Serial Number:ZV10005"), std::string::npos);
}

TEST(discovery, unusable_wireless_lists_drop_every_wireless_meter_but_keep_the_serial_ones) {
    meter_fixture f(1, 1);
    const int w = f.wireless_index(0);
    const std::string good = wireless_line(f.sim(), w);
    const std::string ip = f.sim().wireless_address(w);
    const struct {
        const char* what;
        std::string list;
    } cases[] = {
        {"header line", "address,reply port\r\n" + good + "\r\n"},
        {"line without comma", good + "\r\n\r\nfoo\r\n"},
        {"empty second field", good + "\n" + ip + ",\n"},
        {"port not an integer", good + "\n" + ip + ",12.5\n"},
        {"address not numeric", good + "\nmeter.local," + std::to_string(zsim::free_udp_port()) + "\n"},
        {"address with a blank", good + "\n " + good + "\n"},
        // The first line's meter answered on this port; the second cannot open it.
        {"two lines share a reply port", good + "\n" + good + "\n"},
        {"port out of range", ip + ",70000\n"},
    };
    for (const auto& c : cases) {
        f.write_inventory_file("wireless device list.csv", c.list);
        f.recreate_link();
        EXPECT_EQ(f.link().open_all_USB_ZORVIKs_found(), 0) << c.what;
        EXPECT_EQ(f.link().open_all_wireless_ZORVIKs_found(), 1) << c.what;
        EXPECT_EQ(f.link().refresh_device_names(), ids({"ZV10000"})) << c.what;
        EXPECT_FALSE(f.link().IP_port_busy) << c.what;
    }
}

TEST(discovery, port_field_allows_blanks_and_a_sign_and_a_missing_list_is_not_an_error) {
    meter_fixture f(1, 1);
    const int w = f.wireless_index(0);
    f.write_inventory_file(
        "wireless device list.csv",
        wireless_line(f.sim(), w, " +" + std::to_string(f.sim().reply_port(w)) + " ,extra"));
    EXPECT_EQ(f.link().open_all_USB_ZORVIKs_found(), 0);
    EXPECT_EQ(f.link().open_all_wireless_ZORVIKs_found(), 0);
    EXPECT_EQ(f.link().refresh_device_names(), ids({"ZV10000", "ZV10001"}));

    std::filesystem::remove(f.inventory() / "wireless device list.csv");
    f.recreate_link();
    EXPECT_EQ(f.link().open_all_USB_ZORVIKs_found(), 0);
    EXPECT_EQ(f.link().open_all_wireless_ZORVIKs_found(), 1);
    EXPECT_EQ(f.link().refresh_device_names(), ids({"ZV10000"}));
}

TEST(discovery, wireless_list_line_ends_byte_order_mark_and_the_empty_lines_that_end_it) {
    meter_fixture f(1, 2);
    const std::string a = wireless_line(f.sim(), f.wireless_index(0));
    const std::string b = wireless_line(f.sim(), f.wireless_index(1));
    const auto all = ids({"ZV10000", "ZV10001", "ZV10002"});
    const auto serial_only = ids({"ZV10000"});
    const struct {
        const char* what;
        std::string list;
        int result;
        std::vector<std::string> registered;
        int stopped_at; // line that stopped the scan, 0 for none
    } cases[] = {
        {"LF", a + "\n" + b + "\n", 0, all, 0},
        {"CR only", a + "\r" + b + "\r", 0, all, 0},
        {"byte-order mark", "\xEF\xBB\xBF" + a + "\r\n" + b + "\r\n", 0, all, 0},
        // Editors leave empty or blank lines at the end: they end the list, not the scan.
        {"empty lines at the end", a + "\n" + b + "\n\n\n", 0, all, 0},
        {"blank lines at the end", a + "\r\n" + b + "\r\n \r\n\t\r\n", 0, all, 0},
        {"only blank lines", "\n  \n", 0, serial_only, 0},
        // Between meter lines an empty line still ends the scan, and the list's meters are dropped.
        {"empty line between meters", a + "\n\n" + b + "\n", 1, serial_only, 2},
        {"blank line between meters", a + "\n \n" + b + "\n\n", 1, serial_only, 2},
        {"port not an integer", a + "\n" + b + "x\n", 1, serial_only, 2},
    };
    for (const auto& c : cases) {
        f.write_inventory_file("wireless device list.csv", c.list);
        f.recreate_link();
        ASSERT_EQ(f.link().open_all_USB_ZORVIKs_found(), 0) << c.what;
        EXPECT_EQ(f.link().open_all_wireless_ZORVIKs_found(), c.result) << c.what;
        EXPECT_EQ(f.link().refresh_device_names(), c.registered) << c.what;
        const std::vector<list_problem> problems = f.link().list_problems();
        if (c.stopped_at == 0) {
            EXPECT_TRUE(problems.empty()) << c.what << ": " << problems.front().reason;
        } else {
            ASSERT_EQ(problems.size(), 1u) << c.what;
            EXPECT_EQ(problems[0].file, f.inventory() / "wireless device list.csv") << c.what;
            EXPECT_EQ(problems[0].line, c.stopped_at) << c.what;
            EXPECT_FALSE(problems[0].reason.empty()) << c.what;
        }
    }
}

TEST(discovery, wireless_list_that_cannot_be_read_registers_none_of_its_meters_and_says_why) {
    meter_fixture f(1, 1);
    const std::string good = wireless_line(f.sim(), f.wireless_index(0));
    const auto list = f.inventory() / "wireless device list.csv";
    // A FIFO without a writer would block the reader; the devices would feed it for ever; the long
    // file's one meter line (its third field is ignored) would be registered were the bound not kept.
    const struct {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0); }},
        {"/dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", list); }},
        {"/dev/urandom", [&] { std::filesystem::create_symlink("/dev/urandom", list); }},
        {"over 1 MiB",
         [&] { f.write_inventory_file(list.filename(), good + "," + std::string(1 << 20, 'x') + "\n"); }},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(list);
        c.make();
        f.recreate_link();
        const auto start = steady::now();
        EXPECT_EQ(f.link().get_device_list(false), ids({"ZV10000"})) << c.what;
        EXPECT_LT(steady::now() - start, 3s) << c.what;
        const std::vector<list_problem> problems = f.link().list_problems();
        ASSERT_EQ(problems.size(), 1u) << c.what;
        EXPECT_EQ(problems[0].file, list);
        EXPECT_EQ(problems[0].line, 0);
    }
}

// The probe answer -500 is a saturated meter: a meter all the same. Below it nothing answered.
TEST(discovery, wireless_probe_registers_an_answer_of_minus_500_and_not_below) {
    meter_fixture f(0, 1);
    const struct {
        int answer;
        bool registered;
    } cases[] = {{-500, true}, {-501, false}, {-502, false}};
    for (const auto& c : cases) {
        zsim::faults saturated;
        saturated.refusals.push_back({"getcurrent", c.answer});
        f.sim().set_faults(0, saturated);
        f.recreate_link();
        EXPECT_EQ(f.link().open_all_wireless_ZORVIKs_found(), 0) << c.answer;
        EXPECT_EQ(f.link().refresh_device_names(), c.registered ? ids({"ZV10000"}) : ids({})) << c.answer;
    }
}

TEST(discovery, wireless_line_without_a_meter_is_skipped_after_the_fail_fast_attempts) {
    meter_fixture f(0, 2);
    const std::string nobody = test_support::unique_loopback_address();
    f.write_inventory_file("wireless device list.csv",
                           wireless_line(f.sim(), f.wireless_index(0)) + "\n" + nobody + "," +
                               std::to_string(zsim::free_udp_port()) + "\n" +
                               wireless_line(f.sim(), f.wireless_index(1)) + "\n");
    const auto start = steady::now();
    EXPECT_EQ(f.link().get_device_list(false), ids({"ZV10000", "ZV10001"}));
    const auto took = steady::now() - start;
    // 50 attempts of 1 + 50 + 50 ms and five extra 100 ms pauses: about 5.5 s for the silent line.
    EXPECT_GT(took, 5s);
    EXPECT_LT(took, 8s);
    EXPECT_EQ(f.link().zorvik[1].ip_address, f.sim().wireless_address(f.wireless_index(1)));
}

TEST(discovery, entries_beyond_the_table_are_never_registered) {
    meter_fixture f(0, 2);
    // As if 254 meters had been found already: the list's first meter takes the last record.
    f.link().number_of_ZORVIKs = zorvik_interface::max_meters - 1;
    EXPECT_EQ(f.link().open_all_wireless_ZORVIKs_found(), 0);
    EXPECT_EQ(f.link().number_of_ZORVIKs, zorvik_interface::max_meters);
    EXPECT_EQ(f.link().zorvik[254].serial_number, "ZV10000");
    EXPECT_TRUE(f.sim().received_commands(f.wireless_index(1)).empty());
}

TEST(registry, unknown_and_duplicate_ids) {
    auto twin = default_meter_config(1);
    twin.id.serial_number = "ZV10000";
    meter_fixture f({default_meter_config(0), twin}, {});
    ASSERT_EQ(f.link().get_device_list(false), ids({"ZV10000", "ZV10000"}));
    // Every lookup finds the earlier record.
    EXPECT_EQ(f.link().find_meter("ZV10000"), 0);
    EXPECT_EQ(f.link().get_com_port("ZV10000"), 1);
    EXPECT_EQ(f.link().getmodelname("ZV10000"), "ZORVIK-0");
    EXPECT_EQ(f.link().find_meter("zv10000"), -1); // exact, case-sensitive

    zorvik_interface& link = f.link();
    EXPECT_EQ(link.getserialnumber("nobody"), "Error");
    EXPECT_EQ(link.getfwversion("nobody"), "Error");
    EXPECT_EQ(link.getfriendlyname("nobody"), "Error");
    EXPECT_EQ(link.getmodelname("nobody"), "Error");
    EXPECT_EQ(link.get_ip_address("nobody"), "Error");
    EXPECT_EQ(link.get_udp_port("nobody"), -1);
    EXPECT_EQ(link.get_com_port("nobody"), -1);
    EXPECT_EQ(link.get_flash_voltage_sensitivity("nobody"), -994);
    EXPECT_EQ(link.get_flash_feedback_resistor_number("nobody"), -994);
    EXPECT_EQ(link.set_flash_voltage_sensitivity("nobody", 2), -994.0);

    f.sim().clear_received_commands(0);
    EXPECT_EQ(link.set_flash_voltage_sensitivity("ZV10000", 2), 0.0);
    EXPECT_EQ(link.get_flash_voltage_sensitivity("ZV10000"), 2);
    EXPECT_TRUE(f.sim().received_commands(0).empty()); // the meter learns it with the next capture
}

TEST(serial_link, meter_answering_998_is_asked_again_until_it_answers) {
    meter_fixture f(1, 0);
    ASSERT_TRUE(f.link().get_device_list(false));
    zsim::faults faults;
    faults.answer_998_count = 3;
    f.sim().set_faults(0, faults);
    f.sim().clear_received_commands(0);
    std::string reply;
    EXPECT_EQ(f.link().sendZORVIKcmd(0, whole_command, false, true, "getserialnumber", reply), 0.0);
    EXPECT_EQ(reply, "ZV10000\r\n");
    EXPECT_EQ(f.sim().received_commands(0).size(), 4u);
}

TEST(serial_link, meter_on_com255_has_a_busy_flag_of_its_own) {
    meter_fixture f(1, 0);
    f.write_inventory_file("serial port list.csv", "255," + f.sim().serial_path(0).string() + "\n");
    ASSERT_EQ(f.link().get_device_list(false), ids({"ZV10000"}));
    EXPECT_EQ(f.link().zorvik[0].com_port_number, 255);
    std::string reply;
    f.link().ZORVIKBusy[0] = true;
    f.link().ZORVIKBusy[254] = true;
    EXPECT_EQ(f.link().sendZORVIKcmd(0, whole_command, false, false, "gc", reply), -993);
    EXPECT_TRUE(f.link().ZORVIKBusy[255]);
    f.link().clear_all_busy_flags();
    EXPECT_FALSE(f.link().ZORVIKBusy[255]);
    EXPECT_TRUE(f.link().ZORVIKBusy[254]); // no registered meter on it
}

TEST(serial_link, unplugged_meter_gives_transport_failure) {
    meter_fixture f(1, 0);
    ASSERT_TRUE(f.link().get_device_list(false));
    f.sim().hang_up(0);
    std::string reply;
    const auto start = steady::now();
    EXPECT_EQ(f.link().sendZORVIKcmd(0, whole_command, false, true, "gc", reply), -997);
    EXPECT_LT(steady::now() - start, 1s);
    EXPECT_FALSE(f.link().ZORVIKBusy[1]);
}

// The wireless meter's record after discovery, and a socket on another loopback address that plays
// an intruder on the meter's reply port.
class wireless_link : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(f.link().get_device_list(false), ids({"ZV10000"}));
        f.sim().clear_received_commands(0);
    }
    double send(std::string_view cmd, std::string& reply, int first_char = whole_command, bool wait = true) {
        return f.link().sendZORVIKcmd(0, first_char, false, wait, cmd, reply);
    }
    void set_faults(const zsim::faults& faults) { f.sim().set_faults(0, faults); }
    meter_fixture f{0, 1};
};

TEST_F(wireless_link, final_answers_and_retries) {
    std::string reply;
    EXPECT_EQ(send("getserialnumber", reply), 0.0);
    EXPECT_EQ(reply, "ZV10000"); // a datagram needs no line end

    zsim::faults faults;
    faults.answer_999 = true;
    set_faults(faults);
    f.sim().clear_received_commands(0);
    EXPECT_EQ(send("gc", reply), -999);
    EXPECT_EQ(f.sim().received_commands(0).size(), 1u); // -999 is final at the first attempt

    faults = {};
    faults.answer_998_count = 3; // below -599: sent again
    set_faults(faults);
    f.sim().clear_received_commands(0);
    EXPECT_EQ(send("getmodelname", reply), 0.0);
    EXPECT_EQ(reply, "ZORVIK-0");
    EXPECT_EQ(f.sim().received_commands(0).size(), 4u);

    faults = {};
    faults.drop_datagrams = 2; // lost on the way: the attempts time out and the command goes again
    set_faults(faults);
    f.sim().clear_received_commands(0);
    EXPECT_EQ(send("getfwversion", reply), 1.0); // "1.0.0" begins with the number 1
    EXPECT_EQ(reply, "1.0.0");
    EXPECT_EQ(f.sim().received_commands(0).size(), 1u);
    EXPECT_FALSE(f.link().IP_port_busy);

    // Answered below -599 on every one of the 50 fail-fast attempts: -997 with the last datagram's
    // text, after a 100 ms pause behind each of the last five attempts.
    faults = {};
    faults.answer_998_count = 60;
    set_faults(faults);
    f.sim().clear_received_commands(0);
    auto& record = f.link().zorvik[0];
    const auto start = steady::now();
    EXPECT_EQ(f.link().sendZORVIK_udp_cmd(record.sendingUdpClient, record.receivingUdpClient,
                                          *record.ip_address, record.UDP_port_number, true, 100,
                                          whole_command, false, true, "gc", reply),
              -997);
    EXPECT_GE(steady::now() - start, 50 * 50ms + 5 * 100ms);
    EXPECT_EQ(reply, "-998");
    EXPECT_EQ(f.sim().received_commands(0).size(), 50u);
    EXPECT_FALSE(f.link().IP_port_busy);
}

TEST_F(wireless_link, over_long_reply_is_cut_to_199_characters) {
    zsim::faults faults;
    faults.over_long_reply = true;
    set_faults(faults);
    std::string reply;
    EXPECT_EQ(send("getmodelname", reply), 0.0);
    EXPECT_EQ(reply.size(), 199u);
    EXPECT_EQ(reply.substr(0, 8), "ZORVIK-0");
}

// A meter played by a bare socket on its own loopback address: it takes the command's two datagrams
// and answers with a number longer than the reply buffer.
TEST(wireless_reply, value_comes_from_the_whole_datagram_while_the_text_is_cut_to_199) {
    const std::string meter_ip = test_support::unique_loopback_address();
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in meter{};
    meter.sin_family = AF_INET;
    meter.sin_port = htons(zorvik_interface::meter_udp_port);
    ASSERT_EQ(::inet_pton(AF_INET, meter_ip.c_str(), &meter.sin_addr), 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&meter), sizeof meter), 0);
    const timeval wait_at_most{3, 0}; // a link that sends nothing must not hang the test
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait_at_most, sizeof wait_at_most), 0);
    const int reply_port = zsim::free_udp_port();
    const std::string long_number = "1" + std::string(250, '0'); // 1e250; its first 199 digits read 1e198
    std::thread answer([&] {
        char buf[256];
        for (int datagrams = 0; datagrams < 2; ++datagrams) {
            if (::recv(fd, buf, sizeof buf, 0) <= 0) {
                return;
            }
        }
        sockaddr_in to = meter;
        to.sin_port = htons(static_cast<uint16_t>(reply_port));
        ::sendto(fd, long_number.data(), long_number.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    });
    zorvik_interface link{"Morvell/"};
    std::unique_ptr<udp_socket> sender;
    std::unique_ptr<udp_socket> receiver;
    std::string reply;
    EXPECT_EQ(link.sendZORVIK_udp_cmd(sender, receiver, meter_ip, reply_port, false, 1000, whole_command,
                                      false, true, "gc", reply),
              1e250);
    EXPECT_EQ(reply, long_number.substr(0, 199));
    answer.join();
    ::close(fd);
}

TEST_F(wireless_link, first_char_only_rest_of_command_and_no_wait) {
    std::string reply = "untouched";
    EXPECT_EQ(send("getserialnumber", reply, first_char_only), -996);
    EXPECT_TRUE(f.link().IP_port_busy);
    EXPECT_EQ(reply, "untouched");
    // Busy for everyone else, serial or wireless, until the rest comes.
    std::unique_ptr<udp_socket> s, r;
    EXPECT_EQ(f.link().sendZORVIK_udp_cmd(s, r, "127.0.0.9", 1, false, 100, whole_command, false, true, "gc",
                                          reply),
              -998);
    // Over UDP the rest of the command repeats the first character.
    EXPECT_EQ(send("getserialnumber", reply, rest_of_command), 0.0);
    EXPECT_EQ(reply, "ZV10000");
    EXPECT_FALSE(f.link().IP_port_busy);
    EXPECT_EQ(f.sim().received_commands(0), ids({"getserialnumber"}));

    EXPECT_EQ(send("gc", reply, whole_command, false), -993);
    EXPECT_FALSE(f.link().IP_port_busy); // unlike the serial port, cleared
}

TEST_F(wireless_link, commands_that_do_not_fit_are_refused) {
    std::string reply = "untouched";
    EXPECT_EQ(send(std::string(100, 'g'), reply), -997);
    EXPECT_EQ(send("", reply), -997);
    EXPECT_EQ(reply, "untouched");
    EXPECT_FALSE(f.link().IP_port_busy);
    EXPECT_TRUE(f.sim().received_commands(0).empty());
}

TEST_F(wireless_link, reply_from_another_address_is_dropped_and_the_meter_is_still_heard) {
    // An intruder on another loopback address floods the reply port with answers that would be
    // accepted as final if any sender were believed.
    const std::string intruder_ip = test_support::unique_loopback_address();
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ASSERT_EQ(::inet_pton(AF_INET, intruder_ip.c_str(), &from.sin_addr), 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(f.sim().reply_port(0)));
    to.sin_addr = from.sin_addr; // the reply port listens on every local address

    std::atomic<bool> stop{false};
    std::thread intruder([&] {
        while (!stop) {
            ::sendto(fd, "777 forged", 10, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            std::this_thread::sleep_for(2ms);
        }
    });
    zsim::faults faults;
    faults.late_reply_ms = 40; // the forged answers arrive first
    set_faults(faults);
    std::string reply;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(send("getserialnumber", reply), 0.0);
        EXPECT_EQ(reply, "ZV10000");
    }
    // With the meter silent, the forged datagrams keep none of the attempts from waiting its time.
    faults.no_reply = true;
    set_faults(faults);
    std::unique_ptr<udp_socket>& sender = f.link().zorvik[0].sendingUdpClient;
    std::unique_ptr<udp_socket>& receiver = f.link().zorvik[0].receivingUdpClient;
    const auto start = steady::now();
    EXPECT_EQ(f.link().sendZORVIK_udp_cmd(sender, receiver, *f.link().zorvik[0].ip_address,
                                          f.link().zorvik[0].UDP_port_number, true, 100, whole_command, false,
                                          true, "gc", reply),
              -997);
    EXPECT_GT(steady::now() - start, 5s);
    EXPECT_EQ(reply, "ZV10000");
    stop = true;
    intruder.join();
    ::close(fd);
}

TEST_F(wireless_link, closed_endpoints_are_made_again_on_the_next_command) {
    f.link().close_all_UPD_clients();
    EXPECT_FALSE(f.link().zorvik[0].receivingUdpClient->is_open());
    std::string reply;
    EXPECT_EQ(send("getserialnumber", reply), 0.0);
    EXPECT_EQ(reply, "ZV10000");
    EXPECT_TRUE(f.link().zorvik[0].receivingUdpClient->is_open());
}

} // namespace
} // namespace Brellan
