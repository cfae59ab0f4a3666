// The program `brellan` started as a user starts it, a separate process with a private HOME: what
// it does with its arguments and without a display, before any window or meter link exists.
#include "tests/support/meter_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

using Brellan::test_support::read_file;
using Brellan::test_support::temp_folder;

struct program_result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs brellan with `environment` (words for env(1), its -u first) and `args`, ended after 20 s: a window
// that opened instead of an answer fails the test with status 124, not the suite.
program_result run_brellan(const temp_folder& home, const std::string& environment, const std::string& args) {
    const auto out = home.path() / "out.txt";
    const auto err = home.path() / "err.txt";
    const std::string command = "timeout 20 env " + environment + " HOME='" + home.path().string() +
                                "' XDG_CONFIG_HOME='" + (home.path() / ".config").string() + "' '" +
                                BRELLAN_PATH + "' " + args + " >'" + out.string() + "' 2>'" + err.string() +
                                "'";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
}

TEST(program_arguments, wrong_arguments_give_usage_and_a_missing_display_one_line) {
    const temp_folder home("brellan-program-home");
    const std::string offscreen = "QT_QPA_PLATFORM=offscreen";
    const std::string no_display = "-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM";
    const std::string usage = "Usage: brellan [OPTION]\nRun 'brellan --help' for more information.\n";
    const struct {
        std::string environment;
        std::string args;
        int status;
        std::string out_start;
        std::string err; // the whole of it, or its start when it ends in "..."
    } cases[] = {
        {offscreen, "--bogus", 2, "", "brellan: unknown argument '--bogus'\n" + usage},
        {offscreen, "extra words", 2, "", "brellan: unknown argument 'extra'\n" + usage},
        {no_display, "--bogus", 2, "", "brellan: unknown argument '--bogus'\n" + usage},
        // --reconnect is an option of the window: taken, so the missing display is what is said.
        {no_display, "--reconnect --bogus", 2, "", "brellan: unknown argument '--bogus'\n" + usage},
        // --mqtt and --mqtt-prefix take a value each; without one they are usage errors.
        {no_display, "--mqtt mqtt://127.0.0.1:1 --mqtt-prefix lab/bench4 --reconnect", 1, "",
         "brellan: no display: start it in a desktop session, or set DISPLAY, WAYLAND_DISPLAY or "
         "QT_QPA_PLATFORM\n"},
        {no_display, "--mqtt", 2, "", "brellan: option '--mqtt' needs a value\n" + usage},
        {no_display, "--mqtt mqtt://127.0.0.1:1 --mqtt-prefix", 2, "",
         "brellan: option '--mqtt-prefix' needs a value\n" + usage},
        {no_display, "--mqtt-prefix lab/bench4", 2, "", "brellan: --mqtt-prefix needs --mqtt\n" + usage},
        // An empty value is none, not a silent fall-back to the remembered settings.
        {no_display, "--mqtt ''", 2, "", "brellan: option '--mqtt' needs a value\n" + usage},
        {no_display, "--mqtt '' --mqtt-prefix lab/bench4", 2, "",
         "brellan: option '--mqtt' needs a value\n" + usage},
        {no_display, "--mqtt mqtt://127.0.0.1:1 --mqtt-prefix ''", 2, "",
         "brellan: option '--mqtt-prefix' needs a value\n" + usage},
        {no_display, "--mqtt mqtt://127.0.0.1:1 --bogus", 2, "",
         "brellan: unknown argument '--bogus'\n" + usage},
        // --device-directory takes a folder, as brellan-cli's does.
        {no_display, "--device-directory", 2, "",
         "brellan: option '--device-directory' needs a value\n" + usage},
        {no_display, "--device-directory /nonexistent --reconnect", 1, "",
         "brellan: no display: start it in a desktop session, or set DISPLAY, WAYLAND_DISPLAY or "
         "QT_QPA_PLATFORM\n"},
        {no_display, "--reconnect", 1, "",
         "brellan: no display: start it in a desktop session, or set DISPLAY, WAYLAND_DISPLAY or "
         "QT_QPA_PLATFORM\n"},
        {no_display, "", 1, "",
         "brellan: no display: start it in a desktop session, or set DISPLAY, WAYLAND_DISPLAY or "
         "QT_QPA_PLATFORM\n"},
        {"-u QT_QPA_PLATFORM DISPLAY= WAYLAND_DISPLAY=", "", 1, "",
         "brellan: no display: start it in a desktop session, or set DISPLAY, WAYLAND_DISPLAY or "
         "QT_QPA_PLATFORM\n"},
        // A platform that cannot start: Qt's abort becomes one line with Qt's reason.
        {"QT_QPA_PLATFORM=no-such-platform", "", 1, "",
         "brellan: cannot open the display: Could not find the Qt platform plugin \"no-such-platform\"..."},
        {no_display, "--help", 0, "Usage: brellan [OPTION]\n", ""},
        {no_display, "--mqtt mqtt://127.0.0.1:1 --help", 0, "Usage: brellan [OPTION]\n", ""},
        {no_display, "--version", 0, "brellan " BRELLAN_VERSION "\n", ""},
        {no_display, "-v", 0, "brellan " BRELLAN_VERSION "\n", ""},
    };
    for (const auto& c : cases) {
        const auto r = run_brellan(home, c.environment, c.args);
        const std::string what = c.environment + " brellan " + c.args;
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        EXPECT_TRUE(r.out.starts_with(c.out_start)) << what << ": " << r.out;
        if (c.err.ends_with("...")) {
            EXPECT_TRUE(r.err.starts_with(c.err.substr(0, c.err.size() - 3))) << what << ": " << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << ": one line: " << r.err;
        } else {
            EXPECT_EQ(r.err, c.err) << what;
        }
    }
    // Nothing looked for meters: no Inventory folder was made in the documents folder.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "Documents")) << "a meter scan ran";
}

} // namespace
