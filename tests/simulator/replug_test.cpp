// Unplugging and replugging: the program's open line hangs up, the stable name follows the meter to
// its new line, and the meter comes back as at power-up; a wireless meter falls silent and returns.
#include "raw_client.h"
#include "simulator/simulator.h"

#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace zsim_test;

namespace {

// A scratch folder that lasts as long as the object. The process id keeps parallel runs apart, but
// objects within one process share the path, so only one may exist at a time. Tests declare it
// first so that it is removed last, after the simulator and the clients.
struct link_dir {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("zsim-replug-" + std::to_string(getpid()));
    link_dir() {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~link_dir() { std::filesystem::remove_all(path); }
};

TEST(Replug, SerialMeterHangsUpAndReturnsBehindItsStableName) {
    link_dir dir;
    zsim::simulator sim;
    zsim::meter_config config = zsim::default_meter_config(1);
    config.id.friendly_name = "Bench";
    const int m = sim.add_serial_meter(config);
    const auto link = dir.path / "usb-zorvik_ZV000001-if00";
    // The link has to be set before the lists are written, because the list entry is expected to
    // carry its path.
    sim.set_stable_link(m, link);
    sim.write_inventory_lists(dir.path / "Inventory");
    std::ifstream list(dir.path / "Inventory" / "serial port list.csv");
    std::string line;
    std::getline(list, line);
    EXPECT_EQ(line, "1," + link.string()) << "the list names the stable link, not the line";

    {
        raw_serial before(link);
        // Moves the range away from its power-up value of 0, so that the loss of the setting can
        // be seen after the replug.
        EXPECT_EQ(before.ask("usefeedbackrestemp 3"), "0");
        EXPECT_EQ(before.ask("getfeedbackresnumber"), "3");
        sim.unplug(m);
        EXPECT_FALSE(sim.plugged(m));
        // symlink_status looks at the link itself; plain exists() would follow it and also report
        // a dangling link as gone.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)))
            << "the name vanishes with the device";
        // The open line reports the hang-up: a read fails or ends.
        EXPECT_LE(before.read_result(500ms), 0) << "read gives an error or end of file";
        EXPECT_TRUE(sim.received_commands(m).empty()) << "an unplugged meter has nothing to show";
        sim.unplug(m); // a second unplug changes nothing
    }
    // The old client has gone out of scope by now, so its descriptor on the former line is closed
    // before the meter returns.
    sim.replug(m);
    EXPECT_TRUE(sim.plugged(m));
    // The path is asked for again after the replug, as the meter may be on a different line than
    // before.
    ASSERT_EQ(std::filesystem::read_symlink(link), sim.serial_path(m));
    raw_serial after(link, 1000ms);
    EXPECT_EQ(after.ask("getserialnumber"), "ZV000001");
    EXPECT_EQ(after.ask("getfriendlyname"), "Bench") << "the name is kept in the meter";
    EXPECT_EQ(after.ask("getfeedbackresnumber"), "0") << "the range set before is lost with the power";
}

// One client serves the whole test, since address and reply port outlast the unplugging; only the
// state inside the meter starts afresh.
TEST(Replug, WirelessMeterFallsSilentAndReturnsPoweredUpAgain) {
    zsim::simulator sim;
    const std::string ip = test_address(7);
    const int port = zsim::free_udp_port();
    const int m = sim.add_wireless_meter(zsim::default_meter_config(2), ip, port);
    raw_udp client(ip, port);
    EXPECT_EQ(client.ask("usefeedbackrestemp 2"), "0");
    sim.unplug(m);
    EXPECT_FALSE(sim.plugged(m));
    // This waits out the full receive time of one second before it gives the empty reply.
    EXPECT_EQ(client.ask("getserialnumber"), "") << "nothing answers while it is away";
    sim.replug(m);
    EXPECT_EQ(client.ask("getserialnumber"), "ZV000002");
    EXPECT_EQ(client.ask("getfeedbackresnumber"), "0");
}

TEST(Replug, ControlCommandsAreCheckedBeforeTheyAct) {
    zsim::simulator sim;
    sim.add_serial_meter(zsim::default_meter_config(1));
    struct row {
        const char* line;
        const char* said;
    };
    // Commands count meters from 1 while the simulator's index starts at 0, so "unplug 1" acts on
    // index 0. The refused lines come first, while the meter is still plugged in.
    for (const row& r : {row{"unplug 2", "zorvik-sim: no meter 2"},
                         row{"unplug", "zorvik-sim: not a command (unplug K, replug K): unplug"},
                         row{"pull 1", "zorvik-sim: not a command (unplug K, replug K): pull 1"},
                         row{"unplug 1 now", "zorvik-sim: not a command (unplug K, replug K): unplug 1 now"},
                         row{"unplug 1", "zorvik-sim: meter 1 unplugged"}}) {
        EXPECT_EQ(zsim::control_pipe::run_command(sim, r.line), r.said) << r.line;
    }
    EXPECT_FALSE(sim.plugged(0));
    // Only the beginning is compared, because the number of the new terminal differs from run to
    // run.
    EXPECT_EQ(zsim::control_pipe::run_command(sim, "replug 1")
                  .rfind("zorvik-sim: meter 1 replugged on /dev/pts/", 0),
              0u);
}

// Collects output in `seen` across calls and searches it before waiting, so text that came along
// with an earlier read is still found. The 5 seconds apply to each wait, not to the whole call. A
// time-out or end of file is not reported, so the caller has to check `seen`.
std::string read_until(int fd, const std::string& wanted, std::string& seen) {
    pollfd p{fd, POLLIN, 0};
    while (seen.find(wanted) == std::string::npos && poll(&p, 1, 5000) > 0) {
        char buf[512];
        const ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0)
            break;
        seen.append(buf, static_cast<std::size_t>(r));
    }
    return seen;
}

// zorvik-sim as a user drives it: stable names in a folder, a named pipe that unplugs and replugs.
TEST(Replug, ZorvikSimUnplugsAndReplugsThroughItsControlPipe) {
    link_dir dir;
    const auto fifo = dir.path / "control";
    std::vector<std::string> args = {ZORVIK_SIM_PATH,
                                     "--serial",
                                     "1",
                                     "--wireless",
                                     "0",
                                     "--inventory",
                                     (dir.path / "Inventory").string(),
                                     "--links",
                                     (dir.path / "by-id").string(),
                                     "--control",
                                     fifo.string()};
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        // From here the child's standard output goes into the pipe, where the parent follows its
        // messages.
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        // execv needs a null pointer at the end; the other pointers refer to the strings in args,
        // which must stay alive until then.
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit leaves without running the test program's exit
        // handlers or flushing its copied buffers.
        _exit(127);
    }
    // With the parent's write end closed, the read ends when the simulator exits; otherwise
    // read_until would sit out its time-out.
    close(out[1]);
    std::string seen;
    // The list and the link are looked at only after the ready message.
    read_until(out[0], "ready", seen);
    const auto link = dir.path / "by-id" / "usb-zorvik-sim_ZV000001-if00";
    std::ifstream list(dir.path / "Inventory" / "serial port list.csv");
    std::string line;
    std::getline(list, line);
    EXPECT_EQ(line, "1," + link.string());
    {
        raw_serial before(link);
        EXPECT_EQ(before.ask("getserialnumber"), "ZV000001");
        // Opening a named pipe for writing waits until someone reads it. The temporary stream
        // closes at the end of the statement, which flushes the command.
        std::ofstream(fifo) << "unplug 1\n";
        // Waiting for the confirmation makes sure the unplug has happened before the hang-up is
        // checked.
        read_until(out[0], "meter 1 unplugged", seen);
        EXPECT_LE(before.read_result(1000ms), 0) << seen;
    }
    std::ofstream(fifo) << "replug 1\n";
    read_until(out[0], "meter 1 replugged", seen);
    EXPECT_NE(seen.find("zorvik-sim: meter 1 replugged on /dev/pts/"), std::string::npos) << seen;
    // The wait allows for a line that is still busy when it is first opened.
    raw_serial after(link, 1000ms);
    EXPECT_EQ(after.ask("getserialnumber"), "ZV000001");

    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Closed only after the exit, since a simulator writing to a pipe without a reader would get
    // SIGPIPE.
    close(out[0]);
    EXPECT_FALSE(std::filesystem::exists(fifo)) << "the pipe goes with the simulator";
}

} // namespace
