// zorvik-sim as the demo runs it: a separate process, its ready line, its lists, its stop signal.
#include "raw_client.h"
#include "tests/support/zorvik_sim_process.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace zsim_test;
using Brellan::test_support::zorvik_sim_process;

namespace {

// Returns the bytes unchanged, so lists can be compared exactly. A missing file gives an empty
// string, which fails the prefix checks instead of throwing.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Meters are numbered across both kinds: 1 and 2 are serial and 3 is the wireless one. The options
// for all meters combine with those for a single meter, so meter 1 has generation 2 and also
// refuses a command.
TEST(ZorvikSim, ServesConfiguredMetersUntilTerminated) {
    auto dir = std::filesystem::temp_directory_path() / ("zsim-proc-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::string ip = test_address(0);
    // clang-format off
    std::vector<std::string> args = {
        ZORVIK_SIM_PATH, "--serial", "2", "--wireless", "1", "--inventory", dir.string(),
        "--first-ip", ip, "--first-com", "5",
        "--all", "generation=2",
        "--meter", "2", "serial=LAB-7",
        "--meter", "3", "name=Roof",
        "--meter", "3", "refuse=getcurrent:-513",
        "--meter", "1", "refuse=getmodel"};
    // clang-format on
    zorvik_sim_process sim(args);
    const std::string& ready = sim.ready();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(ready.rfind("zorvik-sim ready:", 0), 0u) << ready;
    EXPECT_EQ(std::count(ready.begin(), ready.end(), '\n'), 1);

    // COM5 and COM6 for the serial meters, the wireless meter on the first address.
    std::string serial_list = read_file(dir / "serial port list.csv");
    std::istringstream lines(serial_list);
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    ASSERT_EQ(first.rfind("5,/dev/pts/", 0), 0u) << serial_list;
    ASSERT_EQ(second.rfind("6,/dev/pts/", 0), 0u) << serial_list;
    std::string wireless = read_file(dir / "wireless device list.csv");
    ASSERT_EQ(wireless.rfind(ip + ",", 0), 0u) << wireless;
    // The simulator was given no reply port, so the one it chose is read from the list; stoi stops
    // at the line end.
    int reply_port = std::stoi(wireless.substr(ip.size() + 1));

    {
        // Dropping two characters removes "5," and leaves the device path. This holds only while
        // the port number has one digit.
        raw_serial one(first.substr(2));
        EXPECT_EQ(one.ask("getserialnumber", 0ms), "ZV000001");
        EXPECT_EQ(one.ask("getgeneration", 0ms), "2");
        // The refusal was configured as getmodel, yet it also covers the longer getmodelname.
        EXPECT_EQ(one.ask("getmodelname", 0ms), "-999") << "refused, -999 by default";
        raw_serial two(second.substr(2));
        EXPECT_EQ(two.ask("getserialnumber", 0ms), "LAB-7");
        raw_udp three(ip, reply_port);
        EXPECT_EQ(three.ask("getfriendlyname"), "Roof");
        EXPECT_EQ(three.ask("getserialnumber"), "ZV000003");
        EXPECT_EQ(three.ask("getcurrent"), "-513") << "refused with its chosen code";
        // The refusal of getcurrent does not extend to gc, although both ask for the current.
        EXPECT_EQ(three.ask("gc"), "1.000000e-06");
    }

    // The clients are closed by the end of the block above, so the simulator stops with no test
    // connection open.
    const int status = sim.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::filesystem::remove_all(dir);
}

// The lists name pseudo-terminals that close with the simulator, and the system gives those numbers to
// the next terminals a user opens: whichever way it is stopped, it puts back the lists it replaced and
// removes those that were not there.
TEST(ZorvikSim, PutsTheInventoryListsBackWhenStopped) {
    auto dir = std::filesystem::temp_directory_path() / ("zsim-lists-" + std::to_string(getpid()));
    const auto serial = dir / "serial port list.csv";
    const auto wireless = dir / "wireless device list.csv";
    const std::string users_serial = "3,/dev/ttyACM0\n";
    const std::string users_wireless = "192.168.1.40,50123\n";
    // Three signals with two starting states make six runs, each with its own simulator process.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        for (const bool lists_before : {true, false}) {
            // Starts every run from an empty folder; a list left by the previous run would
            // otherwise count as one that was there before.
            std::filesystem::remove_all(dir);
            std::filesystem::create_directories(dir);
            if (lists_before) {
                // The temporary stream closes at the end of the statement, so the list is complete
                // on disk before the simulator starts.
                std::ofstream(serial, std::ios::binary) << users_serial;
                std::ofstream(wireless, std::ios::binary) << users_wireless;
            }
            zorvik_sim_process sim({ZORVIK_SIM_PATH, "--serial", "2", "--wireless", "1", "--inventory",
                                    dir.string(), "--first-ip", test_address(0)});
            ASSERT_TRUE(sim.is_ready()) << sim.ready();
            // Shows that the lists really were replaced. Without this, a simulator that never
            // touched them would pass the checks after the stop.
            ASSERT_EQ(read_file(serial).rfind("1,/dev/pts/", 0), 0u) << read_file(serial);
            ASSERT_EQ(read_file(wireless).rfind(test_address(0) + ",", 0), 0u) << read_file(wireless);

            const int status = sim.stop(signal);
            // WIFEXITED is false for a process killed by a signal, so this demands that the
            // simulator handles each signal and ends by itself with 0.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << signal << ": " << status;
            if (lists_before) {
                EXPECT_EQ(read_file(serial), users_serial) << signal;
                EXPECT_EQ(read_file(wireless), users_wireless) << signal;
            } else {
                EXPECT_FALSE(std::filesystem::exists(serial)) << signal;
                EXPECT_FALSE(std::filesystem::exists(wireless)) << signal;
            }
        }
    }

    // A list someone changed while the simulator ran is theirs and stays.
    std::filesystem::remove_all(dir);
    {
        zorvik_sim_process sim(
            {ZORVIK_SIM_PATH, "--serial", "1", "--wireless", "0", "--inventory", dir.string()});
        ASSERT_TRUE(sim.is_ready()) << sim.ready();
        // Overwrites the list after the simulator has written its own, so at the stop its content
        // is no longer what the simulator put there.
        std::ofstream(serial, std::ios::binary) << users_serial;
        const int status = sim.stop(SIGTERM);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // There was no list before the start, so removing it would be the normal outcome; the
        // changed content is what keeps it.
        EXPECT_EQ(read_file(serial), users_serial);
        EXPECT_FALSE(std::filesystem::exists(wireless));
    }
    std::filesystem::remove_all(dir);
}

// Each line breaks one rule: missing options, a meter number beyond the count, an unknown key, a
// generation or resistor out of range, a refusal without a command, and one whose code is not a
// number.
TEST(ZorvikSim, RefusesBadArguments) {
    for (const char* bad : {"--serial 1", "--serial 1 --wireless 0 --inventory /tmp/x --meter 3 model=A",
                            "--serial 1 --wireless 0 --inventory /tmp/x --all colour=red",
                            "--serial 1 --wireless 0 --inventory /tmp/x --all generation=4",
                            "--serial 1 --wireless 0 --inventory /tmp/x --all resistor=5",
                            "--serial 1 --wireless 0 --inventory /tmp/x --all refuse=:-513",
                            "--serial 1 --wireless 0 --inventory /tmp/x --all refuse=gc:x"}) {
        std::string cmd = std::string(ZORVIK_SIM_PATH) + " " + bad + " >/dev/null 2>&1";
        // system() gives a wait status, which is why the macros are needed below. If a bad line
        // were accepted, the simulator would keep serving and this call would not return.
        int status = std::system(cmd.c_str());
        // The shell reports 127 for a program it cannot find, so 2 shows that the simulator itself
        // turned the arguments down.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << bad;
    }
}

} // namespace
