// brellan-cli as a user runs it: a separate process, documents folder from HOME, personality from the
// executable's path, meters from the simulator.
#include "tests/support/meter_fixture.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>

namespace Brellan {
namespace {

using test_support::default_meter_config;
using test_support::meter_fixture;
using test_support::temp_folder;

struct run_result {
    int status = -1;
    std::string out;
    std::string err;
};

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (const char c : s) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

// The meters' documents folder becomes HOME/Documents of the child, with HOME private to the test.
class cli : public ::testing::Test {
protected:
    run_result run(const meter_fixture& f, const std::string& args,
                   const std::filesystem::path& exe = BRELLAN_CLI_PATH) {
        const auto documents = home.path() / "Documents";
        std::filesystem::remove(documents);
        std::filesystem::create_directory_symlink(f.documents(), documents);
        std::filesystem::create_directories(devices);
        const auto out = home.path() / "out.txt";
        const auto err = home.path() / "err.txt";
        // A run that hangs is a failure of its own (exit status 124), not a stalled suite.
        const std::string command = "timeout 60 env HOME=" + quoted(home.path().string()) +
                                    " XDG_CONFIG_HOME=" + quoted((home.path() / ".config").string()) + " " +
                                    quoted(exe.string()) + " --device-directory " + quoted(devices.string()) +
                                    " " + args + " >" + quoted(out.string()) + " 2>" + quoted(err.string());
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_all(out), read_all(err)};
    }

    temp_folder home{"brellan-cli-home"};
    std::filesystem::path devices = home.path() / "dev";
};

TEST_F(cli, list_prints_one_line_per_meter_in_record_order) {
    auto named = default_meter_config(1);
    named.id.friendly_name = "Bench B";
    meter_fixture f({default_meter_config(0), named}, {default_meter_config(2)}, "TVR/");
    const auto r = run(f, "list");
    EXPECT_EQ(r.status, 0) << r.err;
    // The build folder's path names no personality: TVR, whose meters go by auxiliary serial number.
    EXPECT_EQ(r.out, "AUX20000\tCOM1\tZORVIK-0\t1.0.0\tAUX20000\n"
                     "Bench B\tCOM2\tZORVIK-1\t1.1.0\tAUX20001\n"
                     "AUX20002\tIP " +
                         f.sim().wireless_address(2) + ":" + std::to_string(f.sim().reply_port(2)) +
                         "\tZORVIK-2\t1.2.0\tAUX20002\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(f.inventory_file("scannedportinfo.txt")); // discovery wrote where start-up writes
}

TEST_F(cli, list_says_on_standard_error_which_line_of_which_list_stopped_a_scan) {
    meter_fixture f(1, 2, "TVR/");
    const std::filesystem::path inventory = home.path() / "Documents" / "TVR" / "Inventory";
    const std::string a = f.sim().wireless_address(1) + "," + std::to_string(f.sim().reply_port(1));
    const std::string b = f.sim().wireless_address(2) + "," + std::to_string(f.sim().reply_port(2));
    const std::string serial_line = "AUX20000\tCOM1\tZORVIK-0\t1.0.0\tAUX20000\n";
    const std::string wireless_lines =
        "AUX20001\tIP " + a.substr(0, a.find(',')) + ":" + std::to_string(f.sim().reply_port(1)) +
        "\tZORVIK-1\t1.1.0\tAUX20001\n" + "AUX20002\tIP " + b.substr(0, b.find(',')) + ":" +
        std::to_string(f.sim().reply_port(2)) + "\tZORVIK-2\t1.2.0\tAUX20002\n";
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
    EXPECT_EQ(r.out, "Lab\\x1b[2J\tCOM1\tZORVIK\\x1b]0;owned\\x07\t1.0\\t2\tAUX20000\n");
    r = run(f, "send --meter " + quoted("Lab\x1b[2J") + " getmodelname");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\tZORVIK\\x1b]0;owned\\x07\n");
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
    EXPECT_EQ(r.out, "ZV10000\tCOM1\tZORVIK-0\t1.0.0\tZV10000\n");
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

} // namespace
} // namespace Brellan
