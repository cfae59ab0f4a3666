// brellan-cli as a user runs it: a separate process, documents folder from HOME, personality from the
// executable's path, meters from the simulator.
#include "tests/cli/cli_process.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/meter_fixture.h"
#include "tests/support/zorvik_sim_process.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace Brellan {
namespace {

using test_support::default_meter_config;
using test_support::meter_fixture;
using test_support::temp_folder;

using run_result = test_support::cli_result;
using test_support::lines_of;
using test_support::quoted;
using test_support::read_all;

// What meter `index` received after discovery examined it (its last question is "getfriendlyname").
std::vector<std::string> after_discovery(meter_fixture& f, int index) {
    const std::vector<std::string> all = f.sim().received_commands(index);
    const auto last = std::find(all.rbegin(), all.rend(), "getfriendlyname");
    return {last.base(), all.end()};
}

// A meter with a calibration factor in use (light level = current x 1000), seeing a flash of 0.5 mA
// (50 % of the 1 mA range) at every capture.
zsim::meter_config flash_meter(int k, double flash_current = 5.0e-4) {
    auto c = default_meter_config(k);
    c.factors = {{"Visible", "1.0e+03", 1.0e3}};
    c.factor_in_use = 1;
    c.light.flash_peak_current = flash_current;
    c.light.trigger_delay_ms = 1; // Trigger In and Out fire by themselves
    return c;
}

zsim::faults refusing(const std::string& prefix, int code = -999) {
    zsim::faults f;
    f.refusals = {{prefix, code}};
    return f;
}

// A recording line's fields after its time stamp, which must have the form "dd-MMM-yyyy HH:mm:ss".
std::string without_time_stamp(const std::string& line) {
    return test_support::matches(line, R"(\d\d-[A-Z][a-z]{2}-\d{4} \d\d:\d\d:\d\d,.*)")
               ? line.substr(21)
               : "no time stamp: " + line;
}

// How often the meter received `command` (exactly) after discovery.
long times_received(meter_fixture& f, int index, const std::string& command) {
    const auto commands = after_discovery(f, index);
    return std::count(commands.begin(), commands.end(), command);
}

// A wrapper for cli_process::run that gives the program `redirections` of its own (the run's own
// files then stay empty), ending it after 60 s.
std::string redirected(const std::string& redirections) {
    return "timeout 60 sh -c 'exec \"$@\" " + redirections + "' sh";
}

// What a terminal shows after `bytes`, line by line: "\r" goes back to the line's start, "\x1b[K"
// erases to its end, "\n" starts the next line (as a terminal's output processing makes it), any
// other byte is written over what the line shows there. An empty last line is left out.
std::vector<std::string> screen_of(const std::string& bytes) {
    std::vector<std::string> screen{""};
    std::size_t column = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::string& line = screen.back();
        if (bytes[i] == '\r') {
            column = 0;
        } else if (bytes[i] == '\n') {
            screen.emplace_back();
            column = 0;
        } else if (bytes.compare(i, 3, "\x1b[K") == 0) {
            line.resize(std::min(line.size(), column));
            i += 2;
        } else if (column < line.size()) {
            line[column++] = bytes[i];
        } else {
            line.push_back(bytes[i]);
            ++column;
        }
    }
    if (screen.back().empty()) {
        screen.pop_back();
    }
    return screen;
}

// Seconds since 1970 of an ISO 8601 time stamp "yyyy-mm-ddThh:mm:ss.fff+hh:mm"; nullopt when it has
// another form.
std::optional<double> iso_seconds(const std::string& text) {
    if (!test_support::matches(text, R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)")) {
        return std::nullopt;
    }
    std::tm tm{};
    int ms = 0, offset_h = 0, offset_m = 0;
    char sign = '+';
    std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%d%c%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms, &sign, &offset_h, &offset_m);
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    const double offset = (sign == '-' ? -60.0 : 60.0) * (60 * offset_h + offset_m);
    return static_cast<double>(::timegm(&tm)) + ms / 1000.0 - offset;
}

// Width and height in points of a PDF's (first) page, from its /MediaBox; nothing without one.
std::optional<std::pair<double, double>> pdf_page_size(const std::string& pdf) {
    const QRegularExpression media_box(
        QStringLiteral(R"(/MediaBox\s*\[\s*0\s+0\s+([0-9.]+)\s+([0-9.]+)\s*\])"));
    const QRegularExpressionMatch m = media_box.match(QString::fromLatin1(pdf));
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    return std::pair{m.captured(1).toDouble(), m.captured(2).toDouble()};
}

double seconds_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The meters' documents folder becomes HOME/Documents of the child, with HOME private to the test.
class cli : public ::testing::Test {
protected:
    run_result run(const meter_fixture& f, const std::string& args,
                   const std::filesystem::path& exe = BRELLAN_CLI_PATH,
                   const std::string& wrapper = "timeout 60") {
        return process.run(f.documents(), args, exe, wrapper);
    }

    test_support::cli_process process;
    const temp_folder& home = process.home;
};

TEST_F(cli, list_prints_one_line_per_meter_in_record_order) {
    auto named = default_meter_config(1);
    named.id.friendly_name = "Bench B";
    meter_fixture f({default_meter_config(0), named}, {default_meter_config(2)}, "TVR/");
    auto r = run(f, "list --header");
    EXPECT_EQ(r.status, 0) << r.err;
    // The build folder's path names no personality: TVR, whose meters go by auxiliary serial number.
    // The last field is where the meter was reached.
    const std::string address = f.sim().wireless_address(2);
    const std::string port = std::to_string(f.sim().reply_port(2));
    EXPECT_EQ(r.out, "id\tport\tmodel\tfirmware\tserial number\tdevice\n"
                     "AUX20000\tCOM1\tZORVIK-0\t1.0.0\tAUX20000\t" +
                         f.sim().serial_path(0).string() +
                         "\n"
                         "Bench B\tCOM2\tZORVIK-1\t1.1.0\tAUX20001\t" +
                         f.sim().serial_path(1).string() + "\nAUX20002\tIP " + address + ":" + port +
                         "\tZORVIK-2\t1.2.0\tAUX20002\t" + address + ":2000\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(f.inventory_file("scannedportinfo.txt")); // discovery wrote where start-up writes

    r = run(f, "list --json");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string lines = r.out;
    EXPECT_EQ(lines.substr(0, lines.find('\n')),
              "{\"id\":\"AUX20000\",\"port\":\"COM1\",\"model\":\"ZORVIK-0\",\"firmware\":\"1.0.0\","
              "\"serial_number\":\"AUX20000\",\"device\":\"" +
                  f.sim().serial_path(0).string() + "\"}");
    EXPECT_NE(lines.find("{\"id\":\"Bench B\",\"port\":\"COM2\""), std::string::npos) << lines;
}

TEST_F(cli, list_says_on_standard_error_which_line_of_which_list_stopped_a_scan) {
    meter_fixture f(1, 2, "TVR/");
    const std::filesystem::path inventory = home.path() / "Documents" / "TVR" / "Inventory";
    const std::string a = f.sim().wireless_address(1) + "," + std::to_string(f.sim().reply_port(1));
    const std::string b = f.sim().wireless_address(2) + "," + std::to_string(f.sim().reply_port(2));
    const std::string serial_line =
        "AUX20000\tCOM1\tZORVIK-0\t1.0.0\tAUX20000\t" + f.sim().serial_path(0).string() + "\n";
    const std::string a_ip = a.substr(0, a.find(','));
    const std::string b_ip = b.substr(0, b.find(','));
    const std::string wireless_lines = "AUX20001\tIP " + a_ip + ":" + std::to_string(f.sim().reply_port(1)) +
                                       "\tZORVIK-1\t1.1.0\tAUX20001\t" + a_ip + ":2000\n" + "AUX20002\tIP " +
                                       b_ip + ":" + std::to_string(f.sim().reply_port(2)) +
                                       "\tZORVIK-2\t1.2.0\tAUX20002\t" + b_ip + ":2000\n";
    const std::string serial_list = "1," + f.sim().serial_path(0).string() + "\n";
    const struct {
        const char* what;
        std::string wireless_list;
        bool serial_list_is_random; // /dev/urandom in its place
        std::string out;
        std::string err;
    } cases[] = {
        {"empty lines at the end", a + "\n" + b + "\n\n\n", false, serial_line + wireless_lines, ""},
        {"empty line between meters", a + "\n\n" + b + "\n", false, serial_line,
         (inventory / "wireless device list.csv").string() +
             ": line 2: empty line before the end of the list; none of the list's meters is registered\n"},
        {"port not a number", a + "\n" + b + "x\n", false, serial_line,
         (inventory / "wireless device list.csv").string() + ": line 2: the reply port \"" +
             std::to_string(f.sim().reply_port(2)) +
             "x\" is not a whole number; none of the list's meters is registered\n"},
        {"serial list unreadable", a + "\n" + b + "\n", true, wireless_lines,
         (inventory / "serial port list.csv").string() +
             ": cannot be read (not a regular file); none of its port numbers is used\n"},
    };
    for (const auto& c : cases) {
        f.write_inventory_file("wireless device list.csv", c.wireless_list);
        std::filesystem::remove(f.inventory() / "serial port list.csv");
        if (c.serial_list_is_random) {
            std::filesystem::create_symlink("/dev/urandom", f.inventory() / "serial port list.csv");
        } else {
            f.write_inventory_file("serial port list.csv", serial_list);
        }
        const auto r = run(f, "list");
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
}

// Texts a meter sends reach the terminal escaped: no escape sequence is obeyed, no tab makes a column.
TEST_F(cli, meter_texts_are_printed_with_their_control_characters_escaped) {
    auto odd = default_meter_config(0);
    odd.id.model_name = "ZORVIK\x1b]0;owned\x07";
    odd.id.firmware_version = "1.0\t2";
    odd.id.friendly_name = "Lab\x1b[2J";
    meter_fixture f({odd}, {}, "TVR/");
    auto r = run(f, "list");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Lab\\x1b[2J\tCOM1\tZORVIK\\x1b]0;owned\\x07\t1.0\\t2\tAUX20000\t" +
                         f.sim().serial_path(0).string() + "\n");
    r = run(f, "send --meter " + quoted("Lab\x1b[2J") + " getmodelname");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\tZORVIK\\x1b]0;owned\\x07\n");
}

// A fake /dev whose USB serial devices are the meters' pseudo-terminals, under their kernel names and
// their stable serial/by-id names: a meter keeps its COM number whichever kernel name it got, and a
// stable name in the serial port list pins it.
TEST_F(cli, meters_keep_their_com_numbers_by_their_stable_names) {
    meter_fixture f(2, 0, "TVR/");
    std::filesystem::remove(f.inventory() / "serial port list.csv");
    const auto by_id = process.devices / "serial" / "by-id";
    std::filesystem::create_directories(by_id);
    const auto a = by_id / "usb-ZORVIK_Light_Meter_AUX20000-if00";
    const auto b = by_id / "usb-ZORVIK_Light_Meter_AUX20001-if00";
    const auto line = [&](const std::string& id, int com, const std::filesystem::path& device) {
        return id + "\tCOM" + std::to_string(com) + "\tZORVIK-" + id.substr(7) + "\t1." + id.substr(7) +
               ".0\t" + id + "\t" + device.string() + "\n";
    };
    const struct {
        const char* what;
        int first_on_acm0; // which meter the kernel named first
        std::string list;
        std::string out;
    } cases[] = {
        {"meter 0 plugged in first", 0, "", line("AUX20000", 1, a) + line("AUX20001", 2, b)},
        {"meter 1 plugged in first", 1, "", line("AUX20000", 1, a) + line("AUX20001", 2, b)},
        {"meter 1 pinned to COM4", 1, "4," + b.string() + "\n",
         line("AUX20000", 1, a) + line("AUX20001", 4, b)},
    };
    for (const auto& c : cases) {
        for (const auto& p : {a, b, process.devices / "ttyACM0", process.devices / "ttyACM1"}) {
            std::filesystem::remove(p);
        }
        std::filesystem::create_symlink(f.sim().serial_path(0), a);
        std::filesystem::create_symlink(f.sim().serial_path(1), b);
        std::filesystem::create_symlink(f.sim().serial_path(c.first_on_acm0), process.devices / "ttyACM0");
        std::filesystem::create_symlink(f.sim().serial_path(1 - c.first_on_acm0),
                                        process.devices / "ttyACM1");
        f.write_inventory_file("serial port list.csv", c.list);
        const auto r = run(f, "list");
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.what;
    }
}

TEST_F(cli, list_without_meters_says_so_and_fails) {
    meter_fixture f(0, 0, "TVR/");
    const auto r = run(f, "list");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "No Devices Detected.\n");
}

TEST_F(cli, personality_follows_the_executable_path) {
    meter_fixture f(1, 0, "Morvell/");
    const auto folder = home.path() / "Tavrosa" / "Morvell" / "bin";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(BRELLAN_CLI_PATH, folder / "brellan-cli");
    std::filesystem::permissions(folder / "brellan-cli", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    const auto r = run(f, "list", folder / "brellan-cli");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ZV10000\tCOM1\tZORVIK-0\t1.0.0\tZV10000\t" + f.sim().serial_path(0).string() + "\n");
}

TEST_F(cli, send_joins_the_words_and_prints_result_and_reply) {
    meter_fixture f(1, 1, "TVR/");
    const struct {
        std::string args;
        int status;
        std::string out; // the whole output, or its start when it ends in "..."
    } cases[] = {
        {"send --meter AUX20000 getmodelname", 0, "0\tZORVIK-0\n"},
        {"send --meter AUX20001 getfwversion", 0, "1.1\t1.1.0\n"}, // the wireless meter
        {"send --meter AUX20000 no such   command", 0, "-999\t-999..."},
        {"send --meter AUX29999 gc", 1, ""},
        {"send gc", 2, ""},
    };
    for (const auto& c : cases) {
        const auto r = run(f, c.args);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
        if (c.out.ends_with("...")) {
            const std::string start = c.out.substr(0, c.out.size() - 3);
            EXPECT_EQ(r.out.substr(0, start.size()), start) << c.args;
            EXPECT_TRUE(r.out.ends_with("\n") && r.out.find('\r') == std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out, c.out) << c.args;
        }
    }
    run(f, "send --meter AUX20000 getcalfactor   1");
    EXPECT_EQ(f.sim().received_commands(0).back(), "getcalfactor 1");
}

// Usage errors give 2 before any meter is looked for; help and version print and end, scanning nothing.
TEST_F(cli, usage_errors_exit_2_and_help_and_version_touch_no_meter) {
    meter_fixture f(1, 0, "TVR/");
    const struct {
        std::string args;
        int status;
        std::string out_start;
    } cases[] = {
        {"", 2, ""},
        {"bogus", 2, ""},
        {"list --no-such-option", 2, ""},
        {"send getmodelname", 2, ""}, // --meter is required
        {"send --meter AUX20000", 2, ""},
        {"range", 2, ""},
        {"range 13", 2, ""},
        {"factor 101", 2, ""},
        {"bias maybe", 2, ""},
        {"name", 2, ""},
        {"name Lab --clear", 2, ""},
        {"read --decimals 4", 2, ""},
        {"read --count -1", 2, ""},
        {"capture --trigger sideways", 2, ""},
        {"capture --duration-ms 40001", 2, ""},
        {"capture --min-level abc", 2, ""},
        {"capture --range 0", 2, ""},
        {"profile", 2, ""}, // --csv is required
        {"peaks --csv x.csv --factor 1", 2, ""},
        {"peaks --csv x.csv --preset dim", 2, ""},
        {"--help", 0, "Brellan's command-line front end"},
        {"--version", 0, "brellan-cli 1.0.0.0\n"},
        {"capture --help", 0, "flash captures"},
    };
    f.sim().clear_received_commands(0);
    for (const auto& c : cases) {
        const auto r = run(f, c.args);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
        EXPECT_EQ(r.out.substr(0, c.out_start.size()), c.out_start) << c.args;
        if (c.status == 2) {
            EXPECT_EQ(r.out, "") << c.args;
            EXPECT_NE(r.err, "") << c.args;
        }
    }
    EXPECT_EQ(f.sim().received_commands(0), std::vector<std::string>{});
}

// The device panels' actions: the window's commands in its order, its messages on standard error,
// status 1 when the meter refused. One meter is the selected meter, several --meter the checked ones.
TEST_F(cli, panel_actions_send_the_windows_commands_and_report_its_messages) {
    meter_fixture f({flash_meter(0), flash_meter(1)}, {}, "TVR/");
    using list = std::vector<std::string>;
    const struct {
        std::string args;
        std::vector<zsim::faults> faults; // per meter
        int status;
        list commands0, commands1;
        std::string out, err;
    } cases[] = {
        {"range 5", {}, 0, {"usefeedbackres", "usefeedbackrestemp 2"}, {}, "", ""},
        {"range 0", {}, 0, {}, {}, "", ""}, // "(0) Auto-Range Next" sends nothing
        {"range 7",
         {refusing("usefeedbackrestemp")},
         1,
         {"usefeedbackres", "usefeedbackrestemp 3"},
         {},
         "",
         "Error setting range.\n"},
        {"range 10 --meter AUX20001 --meter AUX20000",
         {{}, refusing("usefeedbackrestemp")},
         1,
         {"usefeedbackres", "usefeedbackrestemp 4"},
         {"usefeedbackres", "usefeedbackrestemp 4"},
         "",
         "Error setting range on one or more devices.\n"},
        {"bias on", {}, 0, {"set5vbias"}, {}, "", ""},
        {"bias off",
         {refusing("set0vbias")},
         1,
         {"set0vbias"},
         {},
         "",
         "Error setting bias.  \r\nVerify that bias is supported on this device.\n"},
        {"bias on --meter AUX20000 --meter AUX20001",
         {refusing("set5vbias")},
         1,
         {"set5vbias"},
         {"set5vbias"},
         "",
         "Error setting bias on one or more units.  \r\nVerify that bias is supported on desired devices.\n"},
        {"factor 1 --meter AUX20001",
         {},
         0,
         {},
         {"usecalfactortemp  1", "getcalfactor", "getcalfactor  1"},
         "Visible\t1.0e+03\n",
         ""},
        {"erase", {}, 0, {"eraselogdata"}, {}, "", "Data erased\n"},
        {"erase", {refusing("eraselogdata")}, 1, {"eraselogdata"}, {}, "", "Error erasing data\n"},
        {"erase --meter AUX20000 --meter AUX20001",
         {{}, refusing("eraselogdata")},
         1,
         {"eraselogdata"},
         {"eraselogdata"},
         "",
         "Error erasing data on: AUX20001\n"},
        {"name " + quoted("Bench A"), {}, 0, {"setfriendlyname Bench A"}, {}, "Bench A\n", ""},
        {"name --clear --meter " + quoted("Bench A"),
         {},
         0,
         {"setfriendlyname NOT-DEFINED"},
         {},
         "AUX20000\n",
         ""},
        {"name Lab",
         {refusing("setfriendlyname")},
         1,
         {"setfriendlyname Lab"},
         {},
         "",
         "Error setting Friendly Name\n"},
        {"name --clear",
         {refusing("setfriendlyname")},
         1,
         {"setfriendlyname NOT-DEFINED"},
         {},
         "",
         "Error clearing Friendly Name\n"},
        {"bias on --meter AUX29999", {}, 1, {}, {}, "", "No meter with the id \"AUX29999\" is registered.\n"},
    };
    for (const auto& c : cases) {
        for (int i = 0; i < 2; ++i) {
            f.sim().set_faults(i, i < static_cast<int>(c.faults.size()) ? c.faults[i] : zsim::faults{});
            f.sim().clear_received_commands(i);
        }
        const auto r = run(f, c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.out, c.out) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
        EXPECT_EQ(after_discovery(f, 0), c.commands0) << c.args;
        EXPECT_EQ(after_discovery(f, 1), c.commands1) << c.args;
    }
    // A factor the meter does not have: "N/A" for both texts, as the window's labels show.
    const auto r = run(f, "factor 7");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "N/A\tN/A\n");
}

// Zero takes the meter off its range for the settling time and back onto it afterwards: the resistor
// the meter was on, which a command started afresh has to ask the meter for.
TEST_F(cli, zero_sets_the_meter_back_on_its_own_resistor) {
    auto c = flash_meter(0);
    c.feedback_resistor = 2;
    meter_fixture f({c}, {}, "TVR/");
    f.sim().set_faults(0, refusing("setambientlevel"));
    f.sim().clear_received_commands(0);
    const auto start = std::chrono::steady_clock::now();
    const auto r = run(f, "zero");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(after_discovery(f, 0),
              (std::vector<std::string>{"usefeedbackres", "usefeedbackres", "usefeedbackres",
                                        "usefeedbackrestemp 0", "setambientlevel", "setuserdark",
                                        "useuserdark", "usefeedbackres", "usefeedbackrestemp 2"}));
    EXPECT_EQ(f.sim().feedback_resistor(0), 2);
}

// Live readings: a time stamp with milliseconds, the window's display text, the raw value.
TEST_F(cli, read_prints_the_windows_display_text_with_time_stamp_and_raw_value) {
    auto low = flash_meter(0);
    low.feedback_resistor = 1; // 40 nA and below read "Low" on the 1 mA range
    low.light.steady_current = 2e-9;
    auto no_factor = default_meter_config(1);
    no_factor.light.steady_current = 1.25e-6;
    meter_fixture f({low, no_factor}, {}, "TVR/");
    const std::string stamp = R"(\d\d-[A-Z][a-z]{2}-\d{4} \d\d:\d\d:\d\d\.\d{3})";
    const struct {
        std::string args;
        std::string line; // a regular expression, the time stamp left out
    } cases[] = {
        {"read", "\tLow\t2e-09"},
        {"read --light", "\tLow\t2e-06"}, // "Low" is decided on the current whichever is shown
        {"read --meter AUX20001 --decimals 1", "\t1\\.3e-6\t1\\.25e-06"},
        {"read --meter AUX20001 --light", "\tNeed Factor\t-500"},
        {"read --meter AUX20001 --json",
         R"(\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d","meter":"AUX20001",)"
         R"("serial_number":"AUX20001","reading":"current","unit":"A","text":"1\.250e-6","value":1\.25e-06,)"
         R"("result":0\})"},
    };
    for (const auto& c : cases) {
        const auto r = run(f, c.args + " --count 2 --interval-ms 0");
        EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
        const auto lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), 2u) << c.args << ": " << r.out;
        const std::string pattern = c.args.find("--json") != std::string::npos ? c.line : stamp + c.line;
        for (const auto& line : lines) {
            EXPECT_TRUE(test_support::matches(line, pattern)) << c.args << ": " << line;
        }
    }

    // --csv adds the same fields, comma-separated, to what the file holds; --count 0 reads until a
    // signal, after which the file is closed with every line whole.
    const auto csv = home.path() / "readings.csv";
    std::ofstream(csv, std::ios::binary) << "earlier\r\n";
    auto r = run(f, "read --meter AUX20001 --count 2 --csv " + quoted(csv.string()));
    EXPECT_EQ(r.status, 0) << r.err;
    r = run(f, "read --meter AUX20001 --count 0 --interval-ms 50 --csv " + quoted(csv.string()),
            BRELLAN_CLI_PATH, "timeout --preserve-status -s TERM 2");
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = lines_of(read_all(csv), "\r\n");
    ASSERT_GT(lines.size(), 4u);
    EXPECT_EQ(lines[0], "earlier");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_TRUE(test_support::matches(lines[i], stamp + ",1\\.250e-6,1\\.25e-06")) << lines[i];
    }
    EXPECT_EQ(lines_of(r.out).size(), lines.size() - 3); // the second run's lines, on both
}

// Captures: the window's command for the Flash Setup options, the results row as the recording line,
// and FILE growing by the lines the window's recording would write.
TEST_F(cli, capture_sends_the_setup_and_prints_and_records_the_results_rows) {
    meter_fixture f({flash_meter(0), flash_meter(1)}, {}, "TVR/");
    const std::string header =
        "Date-Time,Meter,Average,Peak,Integral,Time over 10% of Peak,Peak % of Range,Range,Sensitivity";
    const struct {
        std::string options;
        std::string command;
    } setups[] = {
        {"", "captureflash 3 low 0.000000e+00 2 1 0 80 0 0"},
        {"--trigger in --edge high-to-low --offset-ms 5 --timeout 1",
         "captureflash 0 high 0.000000e+00 1 1 5 80 0 0"},
        {"--trigger out --offset-ms 20", "captureflash 1 low 0.000000e+00 2 1 20 80 0 0"},
        {"--trigger out --edge low-to-high", "captureflash 1 high 0.000000e+00 2 1 0 80 0 0"},
        {"--trigger level --min-level 2.5e-3 --offset-ms 3 --only-above-min --duration-ms 120",
         "captureflash 2 low 2.500000e-03 2 1 3 120 0 1"},
        {"--trigger manual --edge high-to-low --offset-ms 7 --min-level 1 --range 6",
         "captureflash 3 low 0.000000e+00 2 3 0 80 0 0"},
    };
    for (const auto& c : setups) {
        f.sim().clear_received_commands(0);
        const auto r = run(f, "capture " + c.options);
        EXPECT_EQ(r.status, 0) << c.options << ": " << r.err;
        const auto commands = after_discovery(f, 0);
        EXPECT_NE(std::find(commands.begin(), commands.end(), c.command), commands.end())
            << c.options << ": " << ::testing::PrintToString(commands);
        const auto lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), 2u) << r.out;
        EXPECT_EQ(lines[0], header);
    }

    // The start range, then the capture, as Range Selection 1 and Capture Once send them.
    f.sim().clear_received_commands(0);
    const auto csv = home.path() / "capture.csv";
    auto r = run(f, "capture --csv " + quoted(csv.string()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(after_discovery(f, 0),
              (std::vector<std::string>{"usefeedbackres", "usefeedbackrestemp 1",
                                        "captureflash 3 low 0.000000e+00 2 1 0 80 0 0", "getflash"}));
    const std::string good = "AUX20000,4.788e-2,5.010e-1,3.830e-3,9.240e-3,50,1mA,Low";
    EXPECT_EQ(without_time_stamp(lines_of(r.out).at(1)), good);

    // A failed capture of one meter: its row is printed and not recorded, its label on standard error.
    f.sim().set_faults(0, refusing("captureflash", -512));
    r = run(f, "capture --csv " + quoted(csv.string()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Trigger not sensed within Timeout period.\n");
    EXPECT_EQ(without_time_stamp(lines_of(r.out).at(1)), "AUX20000,Trigger Timeout,,,,,1mA,Low");

    // Several meters: every row recorded, failed ones too, with the checked meters' texts.
    f.sim().set_faults(0, refusing("getflash", -999));
    r = run(f, "capture --meter AUX20001 --meter AUX20000 --json --csv " + quoted(csv.string()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Flash capture is not supported on this device.\n");
    const auto json = lines_of(r.out);
    ASSERT_EQ(json.size(), 2u) << r.out;
    EXPECT_TRUE(test_support::matches(
        json[0], R"(\{"time":"[^"]+","meter":"AUX20001","serial_number":"AUX20001","unit":"Light Level",)"
                 R"("average":"4\.788e-2",)"
                 R"("average_value":0\.047875,"peak":"5\.010e-1","peak_value":0\.501,)"
                 R"("integral":"3\.830e-3","integral_value":0\.00383,)"
                 R"("time_over_10_percent":"9\.240e-3","time_over_10_percent_value":0\.00924,)"
                 R"("percent_of_range":"50","percent_of_range_value":50\.1,)"
                 R"("range":"1mA","sensitivity":"Low","result":0\})"))
        << json[0];
    // A failed row's figures are no numbers: null beside the texts.
    EXPECT_NE(json[1].find(R"("meter":"AUX20000","serial_number":"AUX20000","unit":"Light Level",)"
                           R"("average":"Flash Not Supported","average_value":null,)"
                           R"("peak":"","peak_value":null,"integral":"","integral_value":null,)"),
              std::string::npos)
        << json[1];
    EXPECT_NE(json[1].find(R"("result":-999})"), std::string::npos) << json[1];

    const auto file = lines_of(read_all(csv), "\r\n");
    ASSERT_EQ(file.size(), 4u) << read_all(csv); // one header for all runs
    EXPECT_EQ(file[0], header);
    EXPECT_EQ(without_time_stamp(file[1]), good);
    EXPECT_EQ(without_time_stamp(file[2]), "AUX20001,4.788e-2,5.010e-1,3.830e-3,9.240e-3,50,1mA,Low");
    EXPECT_EQ(without_time_stamp(file[3]), "AUX20000,Flash Not Supported,,,,,1mA,Low");
}

// A disk that fills up in the middle of a line of --csv: the command says so and fails, and the file
// ends with its last whole line, ready for the next run to append to.
TEST_F(cli, a_full_disk_leaves_no_half_line_in_the_csv_file) {
    meter_fixture f({flash_meter(0)}, {}, "TVR/");
    std::string earlier;
    for (int i = 0; i < 40; ++i) {
        earlier += "an earlier line " + std::to_string(i) + "\r\n";
    }
    for (const auto& [args, after_reason] :
         {std::pair{std::string("capture --repeat 3"), std::string(".\r\nSaving to file has stopped.\n")},
          std::pair{std::string("read --count 3 --interval-ms 0"), std::string(".\n")}}) {
        const auto csv = home.path() / "full.csv";
        std::ofstream(csv, std::ios::binary) << earlier;
        run_result r;
        {
            // Whatever this process and its children write: the next line of FILE gets 20 bytes.
            const test_support::file_size_limit full(earlier.size() + 20);
            ASSERT_TRUE(full.set());
            r = run(f, args + " --csv " + quoted(csv.string()));
        }
        EXPECT_EQ(r.status, 1) << args << ": " << r.err;
        EXPECT_EQ(r.err, "Error writing to file \"" + csv.string() + "\": File too large" + after_reason)
            << args;
        EXPECT_EQ(read_all(csv), earlier) << args;
    }
}

// A meter that stops sending in the middle of a download of several meters' logs: the download ends
// at the first line that does not come, as a failed download with its message, and erases nothing.
// That line takes the long-running command's time-out (80 s) to count as missing, so this test lasts
// about 80 s; a download that waited on line by line is ended at 100 s by the wrapper's time-out.
TEST_F(cli, a_meter_falling_silent_mid_download_fails_it_after_one_line) {
    meter_fixture f({flash_meter(0), flash_meter(1)}, {}, "TVR/");
    zsim::faults silent;
    silent.log_lines_then_silent = 100;
    f.sim().set_faults(1, silent);
    const auto profile = home.path() / "profile.csv";
    const auto start = std::chrono::steady_clock::now();
    const auto r = run(f, "profile --meter AUX20000 --meter AUX20001 --csv " + quoted(profile.string()),
                       BRELLAN_CLI_PATH, "timeout 100");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "Error parsing data on one or more devices\n");
    EXPECT_FALSE(std::filesystem::exists(profile));
    EXPECT_GT(took, std::chrono::seconds(78));
    EXPECT_LT(took, std::chrono::seconds(90));
    for (const int k : {0, 1}) {
        const auto sent = after_discovery(f, k);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "eraselogdata"), 0) << k;
        EXPECT_TRUE(f.sim().log_holds_data(k)) << k;
    }
}

// A meter unplugged while its samples come (its serial line hung up part-way through the download,
// which the pacing of its replies stretches to a few seconds): the profile names the meter whose
// connection was lost, for one meter as for several, instead of saying it had no data.
TEST_F(cli, a_meter_unplugged_mid_download_is_named_lost) {
    for (const std::string meters : {"", "--meter AUX20000 --meter AUX20001 "}) {
        SCOPED_TRACE(meters);
        std::vector<zsim::meter_config> configs = {flash_meter(0), flash_meter(1)};
        configs[0].baud_pacing = 115200;
        meter_fixture f(configs, {}, "TVR/");
        std::atomic<bool> done = false;
        std::thread unplug([&] {
            const auto downloading = [&] {
                const auto sent = f.sim().received_commands(0);
                return std::find(sent.begin(), sent.end(), "getlogdata") != sent.end();
            };
            while (!done && !downloading()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            f.sim().hang_up(0);
        });
        const auto profile = home.path() / "profile.csv";
        const auto r = run(f, "profile --duration-ms 40 " + meters + "--csv " + quoted(profile.string()));
        done = true;
        unplug.join();
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, "AUX20000: connection lost\n");
        EXPECT_FALSE(std::filesystem::exists(profile));
    }
}

// README's examples against zorvik-sim as README starts it, with nothing but its defaults: a light
// level and a Light Level-triggered capture need a calibration factor in use, which the simulator's
// meters have unless told otherwise.
TEST_F(cli, readme_examples_work_against_the_simulators_default_meters) {
    const temp_folder documents("brellan-readme");
    const auto inventory = documents.path() / "TVR" / "Inventory";
    test_support::zorvik_sim_process sim({ZORVIK_SIM_PATH, "--serial", "2", "--wireless", "1", "--inventory",
                                          inventory.string(), "--first-ip",
                                          test_support::unique_loopback_address()});
    ASSERT_TRUE(sim.is_ready()) << sim.ready();
    const auto in_home = [&](const char* name) { return quoted((home.path() / name).string()); };

    auto r = process.run(documents.path(), "list --header");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).size(), 4u) << r.out;

    // "until Ctrl+C", given 6 s: under a sanitizer on a loaded machine the scan of three meters alone
    // can take most of 2 s.
    r = process.run(documents.path(), "read --light --count 0 --csv " + in_home("light.csv"),
                    BRELLAN_CLI_PATH, "timeout --preserve-status -s INT 6");
    EXPECT_EQ(r.status, 0) << r.err;
    const auto readings = lines_of(read_all(home.path() / "light.csv"), "\r\n");
    ASSERT_GE(readings.size(), 3u);
    for (const auto& line : readings) {
        // The default meter: 1 uA of steady light, factor 1 of 2.5e5 per ampere.
        EXPECT_TRUE(
            test_support::matches(line, R"(\d\d-[A-Z][a-z]{2}-\d{4} \d\d:\d\d:\d\d\.\d{3},2\.500e-1,0\.25)"))
            << line;
    }

    r = process.run(documents.path(),
                    "capture --trigger level --min-level 0.05 --auto-range --repeat 10 --csv " +
                        in_home("flashes.csv"));
    EXPECT_EQ(r.status, 0) << r.err;
    const auto flashes = lines_of(read_all(home.path() / "flashes.csv"), "\r\n");
    ASSERT_EQ(flashes.size(), 11u) << read_all(home.path() / "flashes.csv");
    for (std::size_t i = 1; i < flashes.size(); ++i) {
        // 0.5 mA peak, half the 1 mA range, seen as 125 light units.
        EXPECT_EQ(without_time_stamp(flashes[i]), "AUX000001,1.197e1,1.252e2,9.575e-1,9.240e-3,50,1mA,Low")
            << i;
    }
    EXPECT_EQ(sim.stop(SIGINT), 0);
}

// Every brellan-cli example of README against zorvik-sim started with README's options for them: the
// examples' meter names, and a steady light with a pulse twice a second within the 3 uA range.
TEST_F(cli, every_readme_example_works_against_the_simulator_started_as_readme_says) {
    const temp_folder documents("brellan-readme-all");
    const auto inventory = documents.path() / "TVR" / "Inventory";
    test_support::zorvik_sim_process sim({ZORVIK_SIM_PATH,
                                          "--serial",
                                          "2",
                                          "--wireless",
                                          "1",
                                          "--inventory",
                                          inventory.string(),
                                          "--meter",
                                          "1",
                                          "name=Bench A",
                                          "--meter",
                                          "2",
                                          "name=Bench B",
                                          "--all",
                                          "current=2e-7",
                                          "--all",
                                          "pulse-hz=2",
                                          "--all",
                                          "pulse=2e-6",
                                          "--all",
                                          "pulse-ms=10",
                                          "--first-ip",
                                          test_support::unique_loopback_address()});
    ASSERT_TRUE(sim.is_ready()) << sim.ready();
    const auto in_home = [&](const char* name) { return quoted((home.path() / name).string()); };

    auto r = process.run(documents.path(), "list --header");
    EXPECT_EQ(r.status, 0) << r.err;
    const auto meters = lines_of(r.out);
    ASSERT_EQ(meters.size(), 4u) << r.out;
    EXPECT_TRUE(meters[1].starts_with("Bench A\tCOM1\t")) << meters[1];
    EXPECT_TRUE(meters[2].starts_with("Bench B\tCOM2\t")) << meters[2];

    r = process.run(documents.path(), "read --light --count 0 --csv " + in_home("light.csv"),
                    BRELLAN_CLI_PATH, "timeout --preserve-status -s INT 6");
    EXPECT_EQ(r.status, 0) << r.err;
    const auto readings = lines_of(read_all(home.path() / "light.csv"), "\r\n");
    ASSERT_GE(readings.size(), 3u);
    // 0.2 uA of steady light, factor 1 of 2.5e5 per ampere; a reading may meet a pulse.
    EXPECT_TRUE(std::any_of(readings.begin(), readings.end(), [](const std::string& line) {
        return line.ends_with(",5.000e-2,0.05");
    })) << readings.front();

    r = process.run(documents.path(),
                    "capture --trigger level --min-level 0.05 --auto-range --repeat 10 --csv " +
                        in_home("flashes.csv"));
    EXPECT_EQ(r.status, 0) << r.err;
    const auto flashes = lines_of(read_all(home.path() / "flashes.csv"), "\r\n");
    ASSERT_EQ(flashes.size(), 11u);
    for (std::size_t i = 1; i < flashes.size(); ++i) {
        // The 0.5 mA flash: half the 1 mA range, and the range stays.
        EXPECT_TRUE(test_support::matches(without_time_stamp(flashes[i]),
                                          R"(Bench A,[^,]+,1\.25\de2,[^,]+,[^,]+,50,1mA,Low)"))
            << flashes[i];
    }

    r = process.run(documents.path(),
                    "profile --meter \"Bench A\" --meter \"Bench B\" --csv " + in_home("profile.csv"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_all(home.path() / "profile.csv").starts_with("Time (secs),Bench A,Bench B\r\n"));

    r = process.run(documents.path(), "peaks --count 20 --preset medium --csv " + in_home("peaks.csv"));
    EXPECT_EQ(r.status, 0) << r.err;
    // Integral, 20 peaks, two a second.
    EXPECT_TRUE(test_support::matches(r.out, "[0-9.]+\t20\t2\n")) << r.out;
    EXPECT_EQ(sim.stop(SIGINT), 0);
}

// --auto-range is Range Selection 0: after every capture the meter takes one step along the ladder.
TEST_F(cli, auto_range_steps_along_the_ladder_between_repeated_captures) {
    auto dim = flash_meter(0, 5.0e-6); // 0.5 % of the 1 mA range at Low
    dim.light.steady_current = 0;
    meter_fixture f({dim}, {}, "TVR/");
    const auto r = run(f, "capture --auto-range --repeat 4");
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 5u) << r.out;
    // Med and High divide the 1 mA range by 3 and 9 (4.5 %); the next resistor starts at Low.
    const char* ranges[] = {",1mA,Low", ",1mA,Med", ",1mA,High", ",3uA,Low"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(lines[i + 1].ends_with(ranges[i])) << lines[i + 1];
    }
    EXPECT_NE(
        r.err.find("Peak percent of range is below 5%.  Next capture will auto-increase Range Selection "
                   "if possible.\n"),
        std::string::npos)
        << r.err;
}

// A repeating-profile run that sees no pulse says so, saves the table's header and puts the meter
// back on its own resistor; Capture + Profile that cannot capture writes no profile.
TEST_F(cli, peaks_and_profile_report_their_failures) {
    auto no_factor = default_meter_config(0);
    no_factor.feedback_resistor = 2;
    meter_fixture f({no_factor}, {}, "TVR/");
    const auto peaks = home.path() / "peaks.csv";
    for (
        const auto& [args, resistor, message, out] :
        {std::tuple{"", "1", "Rise Timeout.  Rise multiplier may be too high for range.\n", "0\t0\tN/A\n"},
         std::tuple{
             "--fall --preset low --json", "3", "Fall Timeout.\n",
             R"(\{"time":"[^"]+","meter":"AUX20000","serial_number":"AUX20000","unit":"Light Level",)"
             R"("integral":"0","integral_value":0,"peaks":0,"frequency":"N/A","frequency_value":null\}\n)"}}) {
        f.sim().clear_received_commands(0);
        const auto r = run(f, std::string("peaks --timeout 1 ") + args + " --csv " + quoted(peaks.string()));
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(r.err, message) << args;
        EXPECT_TRUE(test_support::matches(r.out, out)) << args << ": " << r.out;
        EXPECT_EQ(read_all(peaks), "Time (secs),AUX20000\r\n") << args;
        const auto commands = after_discovery(f, 0);
        ASSERT_GE(commands.size(), 3u);
        EXPECT_EQ(commands[0], "getfeedbackresnumber") << args;
        EXPECT_EQ(commands[2], std::string("usefeedbackrestemp ") + resistor) << args;
        EXPECT_EQ(commands.back(), "usefeedbackrestemp 2") << args;
        EXPECT_EQ(f.sim().feedback_resistor(0), 2) << args;
    }

    const auto profile = home.path() / "profile.csv";
    const auto r = run(f, "profile --csv " + quoted(profile.string()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "A valid Factor must be selected to detect flash light level.\n");
    EXPECT_FALSE(std::filesystem::exists(profile));
}

// --plot FILE that cannot be written (no such folder, a file where the folder should be, a folder it
// may not write): the message names the file and why, the run fails, and FILE's folder holds no
// picture, whole or half, while the CSV file is written as its own path allows. Each file stands on
// its own: a CSV file that cannot be written leaves the picture to be drawn all the same.
TEST_F(cli, plot_files_that_cannot_be_written_are_reported_and_the_csv_stands_on_its_own) {
    auto pulsing = default_meter_config(1);
    pulsing.factors = {{"Visible", "1.0e+03", 1.0e3}};
    pulsing.factor_in_use = 1;
    pulsing.light.steady_current = 1e-8;
    pulsing.light.pulse_rate_hz = 4;
    pulsing.light.pulse_peak_current = 1e-6;
    pulsing.light.pulse_width_ms = 5;
    meter_fixture f({flash_meter(0), pulsing}, {}, "TVR/");
    namespace fs = std::filesystem;
    const fs::path out = home.path() / "out";
    const fs::path a_file = home.path() / "a file";
    const fs::path locked = home.path() / "locked";
    fs::create_directory(out);
    std::ofstream(a_file) << "not a folder";
    fs::create_directory(locked);
    std::ofstream(locked / "chart.png") << "an earlier picture";
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    const bool root = ::geteuid() == 0; // root may write anywhere

    const struct {
        std::string command, csv_header;
        std::pair<double, double> chart_size; // in pixels, and in points on a PDF page
    } commands[] = {{"profile", "Time (secs),AUX20000", {648, 336}},
                    {"peaks --meter AUX20001 --count 1", "Time (secs),AUX20001", {537, 336}}};
    const struct {
        fs::path csv, plot;
        std::string message; // on standard error, after the path
        bool csv_written, plot_written;
    } cases[] = {
        {out / "run.csv", home.path() / "missing" / "chart.png",
         "Error saving chart picture \"" + (home.path() / "missing" / "chart.png").string() +
             "\": No such file or directory.\n",
         true, false},
        {out / "run.csv", a_file / "chart.svg",
         "Error saving chart picture \"" + (a_file / "chart.svg").string() + "\": Not a directory.\n", true,
         false},
        {out / "run.csv", locked / "chart.png",
         "Error saving chart picture \"" + (locked / "chart.png").string() + "\": Permission denied.\n", true,
         false},
        {home.path() / "missing" / "run.csv", out / "chart.pdf", "Error saving file.\n", false, true},
        // A file name is shown, not obeyed: its control characters escaped.
        {out / "run.csv", home.path() / "lab\x1b[2J\tplots" / "chart.png",
         "Error saving chart picture \"" + home.path().string() +
             "/lab\\x1b[2J\\tplots/chart.png\": No such file or directory.\n",
         true, false},
    };
    for (const auto& command : commands) {
        for (const auto& c : cases) {
            if (root && c.plot.parent_path() == locked) {
                continue;
            }
            fs::remove_all(out);
            fs::create_directory(out);
            const std::string args =
                command.command + " --csv " + quoted(c.csv.string()) + " --plot " + quoted(c.plot.string());
            const auto r = run(f, args);
            EXPECT_EQ(r.status, 1) << args << ": " << r.err;
            EXPECT_EQ(r.err, c.message) << args;
            EXPECT_EQ(fs::exists(c.csv), c.csv_written) << args;
            if (c.csv_written) {
                EXPECT_EQ(lines_of(read_all(c.csv), "\r\n").front(), command.csv_header) << args;
            }
            if (c.plot_written) {
                const std::string pdf = read_all(c.plot);
                EXPECT_EQ(pdf.substr(0, 5), "%PDF-") << args;
                EXPECT_EQ(pdf_page_size(pdf), command.chart_size) << args;
            }
            // Nothing else in the folders: no half picture, no temporary file left behind.
            std::vector<fs::path> expected_out;
            for (const fs::path& p : {c.csv, c.plot}) {
                if (p.parent_path() == out && fs::exists(p)) {
                    expected_out.push_back(p);
                }
            }
            std::sort(expected_out.begin(), expected_out.end());
            EXPECT_EQ(test_support::files_in(out), expected_out) << args;
            EXPECT_FALSE(fs::exists(home.path() / "missing")) << args;
            EXPECT_EQ(read_all(a_file), "not a folder") << args;
            EXPECT_EQ(test_support::files_in(locked), std::vector<fs::path>{locked / "chart.png"}) << args;
            EXPECT_EQ(read_all(locked / "chart.png"), "an earlier picture") << args;
        }
    }
    fs::permissions(locked, fs::perms::owner_all);
}

// A wrong command line names what is wrong, before any meter is looked for: the unknown option or
// command, or the numeric option and its bounds. Every numeric option is checked in whole numbers.
TEST_F(cli, usage_errors_name_the_unknown_argument_or_the_bounds_of_the_number) {
    meter_fixture f(1, 0, "TVR/");
    const struct {
        std::string args;
        std::string message; // the first line on standard error
    } cases[] = {
        {"--bogus", "brellan-cli: unknown option --bogus"},
        {"--bogus=3 list", "brellan-cli: unknown option --bogus=3"},
        {"frobnicate", "brellan-cli: unknown command frobnicate"},
        {"", "brellan-cli: a COMMAND is required"},
        {"read --bogus", "brellan-cli read: unknown option --bogus"},
        {"-x", "brellan-cli: unknown option -x"},
        {"read -x", "brellan-cli read: unknown option -x"},
        {"list extra", "brellan-cli list: unexpected argument extra"},
        {"read --count -1", "--count: \"-1\" is not a whole number from 0 to 2147483647"},
        {"read --count 1.5", "--count: \"1.5\" is not a whole number from 0 to 2147483647"},
        {"read --count 99999999999", "--count: \"99999999999\" is not a whole number from 0 to 2147483647"},
        {"read --interval-ms 3600001", "--interval-ms: \"3600001\" is not a whole number from 0 to 3600000"},
        {"read --decimals x", "--decimals: \"x\" is not a whole number from 1 to 3"},
        {"range -1", "N: \"-1\" is not a whole number from 0 to 12"},
        {"factor 101", "N: \"101\" is not a whole number from 0 to 100"},
        {"capture --offset-ms 21", "--offset-ms: \"21\" is not a whole number from 0 to 20"},
        {"capture --timeout 0", "--timeout: \"0\" is not a whole number from 1 to 300"},
        {"capture --duration-ms 1e3", "--duration-ms: \"1e3\" is not a whole number from 1 to 40000"},
        {"capture --range 13", "--range: \"13\" is not a whole number from 1 to 12"},
        {"capture --repeat 0", "--repeat: \"0\" is not a whole number from 1 to 1000000"},
        {"profile --csv p.csv --range 0", "--range: \"0\" is not a whole number from 1 to 12"},
        {"peaks --csv x.csv --factor 101", "--factor: \"101\" is not a whole number from 2 to 100"},
        {"peaks --csv x.csv --timeout -1", "--timeout: \"-1\" is not a whole number from 0 to 100"},
        {"peaks --csv x.csv --count 1001", "--count: \"1001\" is not a whole number from 1 to 1000"},
        {"peaks --csv x.csv --capture-ms 4", "--capture-ms: \"4\" is not a whole number from 5 to 1000"},
        {"profile --csv p.csv --plot p.gif", "--plot: \"p.gif\" does not end in .png, .svg or .pdf"},
        {"peaks --csv x.csv --plot png", "--plot: \"png\" does not end in .png, .svg or .pdf"},
        {"peaks --csv x.csv --plot x.png/y", "--plot: \"x.png/y\" does not end in .png, .svg or .pdf"},
    };
    f.sim().clear_received_commands(0);
    for (const auto& c : cases) {
        const auto r = run(f, c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
        EXPECT_EQ(r.err, c.message + "\nRun with --help for more information.\n") << c.args;
    }
    EXPECT_EQ(f.sim().received_commands(0), std::vector<std::string>{});
}

// Each numeric option at both ends of its range: the smallest and the largest value are taken (the
// command goes on to look for meters, of which there are none here), one past either end is refused.
TEST_F(cli, numeric_options_take_both_ends_of_their_range_and_refuse_one_past_them) {
    const temp_folder no_meters("brellan-no-meters");
    const struct {
        std::string command; // the words before the number
        std::string name;    // as the message names it: the option, or N for the command's number
        long long smallest, largest;
    } cases[] = {
        {"read --count", "--count", 0, 2147483647},
        {"read --interval-ms", "--interval-ms", 0, 3600000},
        {"read --decimals", "--decimals", 1, 3},
        {"read --mqtt-qos", "--mqtt-qos", 0, 1},
        {"range", "N", 0, 12},
        {"factor", "N", 0, 100},
        {"capture --offset-ms", "--offset-ms", 0, 20},
        {"capture --timeout", "--timeout", 1, 300},
        {"capture --duration-ms", "--duration-ms", 1, 40000},
        {"capture --range", "--range", 1, 12},
        {"capture --repeat", "--repeat", 1, 1000000},
        {"profile --csv p.csv --range", "--range", 1, 12},
        {"peaks --csv x.csv --factor", "--factor", 2, 100},
        {"peaks --csv x.csv --timeout", "--timeout", 0, 100},
        {"peaks --csv x.csv --count", "--count", 1, 1000},
        {"peaks --csv x.csv --capture-ms", "--capture-ms", 5, 1000},
    };
    for (const auto& c : cases) {
        const std::string bounds = std::to_string(c.smallest) + " to " + std::to_string(c.largest);
        for (const long long inside : {c.smallest, c.largest}) {
            const std::string args = c.command + " " + std::to_string(inside);
            const auto r = process.run(no_meters.path(), args);
            EXPECT_EQ(r.status, 1) << args << ": " << r.err;
            EXPECT_EQ(r.err, "No Devices Detected.\n") << args;
        }
        for (const long long outside : {c.smallest - 1, c.largest + 1}) {
            const std::string args = c.command + " " + std::to_string(outside);
            const auto r = process.run(no_meters.path(), args);
            EXPECT_EQ(r.status, 2) << args;
            EXPECT_EQ(r.err, c.name + ": \"" + std::to_string(outside) + "\" is not a whole number from " +
                                 bounds + "\nRun with --help for more information.\n")
                << args;
        }
    }
}

// Standard output that takes nothing (a full disk) is said on standard error and fails, as in other
// Unix tools; a reading or capture loop stops at the first line that does not go out. A reader that
// goes away ends the program by SIGPIPE, silently, as before.
TEST_F(cli, write_errors_on_standard_output_are_reported_and_stop_the_command) {
    meter_fixture f({flash_meter(0)}, {}, "TVR/");
    const struct {
        std::string args;
        std::string command; // what the meter received once only, when not empty
    } cases[] = {
        {"list", ""},
        {"list --json --header", ""},
        {"--help", ""},
        {"read --help", ""},
        {"send --meter AUX20000 getmodelname", ""},
        {"read --count 3 --interval-ms 0", "gc"},
        {"read --count 0 --interval-ms 0", "gc"},
        {"read --count 0 --interval-ms 0 --json", "gc"},
        {"capture --repeat 3", "getflash"},
        {"capture --repeat 3 --json", "getflash"},
    };
    for (const auto& c : cases) {
        f.sim().clear_received_commands(0);
        const auto r = run(f, c.args, BRELLAN_CLI_PATH, redirected(">/dev/full"));
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.err, "brellan-cli: write error: No space left on device\n") << c.args;
        if (!c.command.empty()) {
            EXPECT_EQ(times_received(f, 0, c.command), 1) << c.args;
        }
    }
    const auto r = run(f, "read --count 0 --interval-ms 10", BRELLAN_CLI_PATH,
                       "timeout 60 bash -c 'set -o pipefail; \"$@\" | head -c 1 >/dev/null' bash");
    EXPECT_EQ(r.status, 128 + SIGPIPE);
    EXPECT_EQ(r.err, "");
}

// --json names the meter (id and serial number) and the reading; a result code is no reading: its
// value is null and the code stands in a field of its own. "Low" is a reading too small to show.
TEST_F(cli, read_json_names_the_meter_and_keeps_result_codes_out_of_the_value) {
    auto low = flash_meter(0);
    low.feedback_resistor = 1; // 40 nA and below read "Low" on the 1 mA range
    low.light.steady_current = 2e-9;
    auto bench = default_meter_config(1); // no calibration factor
    bench.id.friendly_name = "Bench B";
    bench.light.steady_current = 1.25e-6;
    meter_fixture f({low, bench}, {}, "TVR/");
    const std::string bench_b = R"("meter":"Bench B","serial_number":"AUX20001",)";
    const struct {
        std::string args;
        int meter;
        zsim::faults faults;
        std::string fields; // a regular expression: everything after the time
    } cases[] = {
        {"--meter 'Bench B'",
         1,
         {},
         bench_b + R"("reading":"current","unit":"A","text":"1\.250e-6","value":1\.25e-06,"result":0)"},
        {"--meter 'Bench B' --light",
         1,
         {},
         bench_b + R"("reading":"light_level","unit":"Light Level","text":"Need Factor","value":null,)"
                   R"("result":-500)"},
        {"--meter 'Bench B'", 1, refusing("gc", -500),
         bench_b + R"("reading":"current","unit":"A","text":"Saturated","value":null,"result":-500)"},
        {"--meter 'Bench B' --light", 1, refusing("getirradiance", -502),
         bench_b + R"("reading":"light_level","unit":"Light Level","text":"Saturated","value":null,)"
                   R"("result":-502)"},
        {"--meter 'Bench B'", 1, refusing("gc", -999),
         bench_b + R"("reading":"current","unit":"A","text":"","value":null,"result":-999)"},
        {"",
         0,
         {},
         R"("meter":"AUX20000","serial_number":"AUX20000","reading":"current","unit":"A","text":"Low",)"
         R"("value":2e-09,"result":0)"},
    };
    for (const auto& c : cases) {
        f.sim().set_faults(c.meter, c.faults);
        const auto r = run(f, "read --json --count 2 --interval-ms 0 " + c.args);
        f.sim().set_faults(c.meter, {});
        EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
        const auto lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), 2u) << c.args << ": " << r.out;
        for (const auto& line : lines) {
            EXPECT_TRUE(test_support::matches(line, R"(\{"time":"[^"]+",)" + c.fields + R"(\})"))
                << c.args << ": " << line;
        }
    }
}

// The time of a --json line says one moment wherever it is read: ISO 8601 with milliseconds and the
// UTC offset, in any time zone and locale; the --csv file keeps the window's "dd-MMM-yyyy" stamps.
TEST_F(cli, json_times_are_iso_8601_with_the_utc_offset_and_csv_keeps_the_windows_stamps) {
    meter_fixture f({flash_meter(0)}, {}, "TVR/");
    const auto csv = home.path() / "readings.csv";
    const std::string commands[] = {"read --count 2 --interval-ms 0 --json --csv " + quoted(csv.string()),
                                    "capture --json"};
    const struct {
        const char* tz;
        const char* offset;
    } zones[] = {{"UTC0", "+00:00"}, {"IST-5:30", "+05:30"}, {"<-0330>3:30", "-03:30"}};
    for (const auto& zone : zones) {
        for (const auto& args : commands) {
            const double before = seconds_now();
            const auto r =
                run(f, args, BRELLAN_CLI_PATH,
                    std::string("timeout 60 env TZ='") + zone.tz + "' LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8");
            const double after = seconds_now();
            EXPECT_EQ(r.status, 0) << args << ": " << r.err;
            const auto lines = lines_of(r.out);
            EXPECT_FALSE(lines.empty()) << args;
            for (const auto& line : lines) {
                const std::string start = "{\"time\":\"";
                ASSERT_TRUE(line.starts_with(start)) << line;
                const std::string time =
                    line.substr(start.size(), line.find('"', start.size()) - start.size());
                const auto seconds = iso_seconds(time);
                ASSERT_TRUE(seconds) << zone.tz << ": " << time;
                EXPECT_TRUE(time.ends_with(zone.offset)) << zone.tz << ": " << time;
                EXPECT_GE(*seconds, before - 1) << zone.tz << ": " << time;
                EXPECT_LE(*seconds, after + 1) << zone.tz << ": " << time;
            }
        }
    }
    // The file of read --csv: the window's time stamps, with the user's month names.
    const auto lines = lines_of(read_all(csv), "\r\n");
    EXPECT_EQ(lines.size(), 6u);
    for (const auto& line : lines) {
        EXPECT_TRUE(test_support::matches(line, R"(\d\d-[^-,]+-\d{4} \d\d:\d\d:\d\d\.\d{3},[^,]+,[^,]+)"))
            << line;
    }
}

// Progress on a terminal (standard error) is one line, erased before a results row or a message is
// printed to the same terminal: no line starts behind "capture 1 of 3".
TEST_F(cli, progress_lines_are_erased_before_the_next_line_is_printed) {
    meter_fixture f({flash_meter(0), flash_meter(1)}, {}, "TVR/");
    const std::string header =
        "Date-Time,Meter,Average,Peak,Integral,Time over 10% of Peak,Peak % of Range,Range,Sensitivity";
    const std::string stamp = R"(\d\d-[A-Z][a-z]{2}-\d{4} \d\d:\d\d:\d\d)";
    const std::string good = stamp + R"(,AUX20000,4\.788e-2,5\.010e-1,3\.830e-3,9\.240e-3,50,1mA,Low)";
    const std::string timeout = stamp + ",AUX20000,Trigger Timeout,,,,,1mA,Low";
    const std::string timeout_label = "Trigger not sensed within Timeout period\\.";
    const struct {
        std::string args;
        std::vector<zsim::faults> faults;
        std::vector<std::string> screen; // regular expressions, line by line
    } cases[] = {
        {"capture --repeat 3", {}, {header, good, good, good}},
        {"capture --repeat 2",
         {refusing("captureflash", -512)},
         {header, timeout, timeout_label, timeout, timeout_label}},
        {"erase --meter AUX20000 --meter AUX20001",
         {{}, refusing("eraselogdata")},
         {"Error erasing data on: AUX20001"}},
    };
    for (const auto& c : cases) {
        for (int i = 0; i < 2; ++i) {
            f.sim().set_faults(i, i < static_cast<int>(c.faults.size()) ? c.faults[i] : zsim::faults{});
        }
        const test_support::raw_pty terminal = test_support::open_raw_pty();
        const auto r = run(f, c.args, BRELLAN_CLI_PATH, redirected(">" + terminal.path.string() + " 2>&1"));
        std::string bytes;
        std::array<char, 4096> buffer{};
        for (ssize_t n = 0; (n = ::read(terminal.master, buffer.data(), buffer.size())) > 0;) {
            bytes.append(buffer.data(), static_cast<std::size_t>(n));
        }
        ::close(terminal.master);
        ::close(terminal.held_slave);
        EXPECT_EQ(r.status, c.faults.empty() ? 0 : 1) << c.args;
        const auto screen = screen_of(bytes);
        ASSERT_EQ(screen.size(), c.screen.size()) << c.args << ": " << ::testing::PrintToString(screen);
        for (std::size_t i = 0; i < screen.size(); ++i) {
            EXPECT_TRUE(test_support::matches(screen[i], c.screen[i])) << c.args << ": " << screen[i];
        }
        EXPECT_NE(bytes.find(" of "), std::string::npos) << c.args << ": no progress was shown";
    }
}

// capture --repeat ends on SIGTERM and SIGINT as read does: after the capture under way, every row
// printed and recorded, the file whole, exit status 0.
TEST_F(cli, capture_repeat_ends_on_sigterm_and_sigint_with_every_line_recorded) {
    meter_fixture f({flash_meter(0)}, {}, "TVR/");
    const std::string header =
        "Date-Time,Meter,Average,Peak,Integral,Time over 10% of Peak,Peak % of Range,Range,Sensitivity";
    for (const std::string signal : {"TERM", "INT"}) {
        const auto csv = home.path() / (signal + ".csv");
        // The signal once two rows are recorded, however long discovery took; then once more, as
        // timeout(1) sends its signal to the process and to its group.
        const std::string send_signal_after_two_rows =
            "timeout 60 sh -c 'file=$1; shift; \"$@\" & pid=$!; "
            "until [ \"$(cat \"$file\" 2>/dev/null | grep -c AUX20000)\" -ge 2 ]; do sleep 0.05; done; "
            "kill -" +
            signal + " $pid; kill -" + signal + " $pid; wait $pid' sh " + quoted(csv.string());
        const auto r = run(f, "capture --repeat 100000 --csv " + quoted(csv.string()), BRELLAN_CLI_PATH,
                           send_signal_after_two_rows);
        EXPECT_EQ(r.status, 0) << signal << ": " << r.err;
        EXPECT_EQ(r.err, "") << signal;
        const std::string file = read_all(csv);
        EXPECT_TRUE(file.ends_with("\r\n")) << signal;
        const auto lines = lines_of(file, "\r\n");
        ASSERT_GE(lines.size(), 3u) << signal << ": " << file;
        EXPECT_EQ(lines[0], header);
        for (std::size_t i = 1; i < lines.size(); ++i) {
            EXPECT_EQ(without_time_stamp(lines[i]), "AUX20000,4.788e-2,5.010e-1,3.830e-3,9.240e-3,50,1mA,Low")
                << signal;
        }
        EXPECT_EQ(lines_of(r.out), lines) << signal; // what was printed is what was recorded
    }
}

// timeout(1) and other supervisors send a second SIGTERM while the first is still being acted on:
// it must not end capture --repeat by the default action. Each capture here waits 1.5 s for its
// trigger, so that both signals come while the same capture is under way.
TEST_F(cli, a_second_sigterm_during_the_capture_under_way_does_not_kill_capture_repeat) {
    auto slow = flash_meter(0);
    slow.light.trigger_delay_ms = 1500;
    meter_fixture f({slow}, {}, "TVR/");
    const auto csv = home.path() / "slow.csv";
    const std::string second_signal_later =
        "timeout 60 sh -c 'file=$1; shift; \"$@\" & pid=$!; "
        "until [ \"$(cat \"$file\" 2>/dev/null | grep -c AUX20000)\" -ge 1 ]; do sleep 0.05; done; "
        "kill -TERM $pid; sleep 0.5; kill -TERM $pid; wait $pid' sh " +
        quoted(csv.string());
    const auto r = run(f, "capture --trigger in --timeout 10 --repeat 100000 --csv " + quoted(csv.string()),
                       BRELLAN_CLI_PATH, second_signal_later);
    EXPECT_EQ(r.status, 0) << r.err; // 143 when the second signal killed it
    EXPECT_EQ(r.err, "");
    const auto lines = lines_of(read_all(csv), "\r\n");
    ASSERT_EQ(lines.size(), 3u) << read_all(csv); // the header and both captures, the second one whole
    for (const std::size_t i : {1u, 2u}) {
        EXPECT_EQ(without_time_stamp(lines[i]), "AUX20000,4.788e-2,5.010e-1,3.830e-3,9.240e-3,50,1mA,Low");
    }
}

} // namespace
} // namespace Brellan
