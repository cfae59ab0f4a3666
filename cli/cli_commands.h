// brellan-cli: the command-line front end. Each command is one entry of a table (name, summary, its
// options, run function) over one context; the arguments are parsed by CLI11 into one set of option
// values. A command that talks to meters runs discovery first, exactly as the program's start-up
// does: the user's documents folder, the personality folder from the executable's path, the same
// Inventory files; and it decides through the same functions as the window's actions.
//
// Exit status: 0 success, 1 a meter or a workflow failed (or standard output could not be written),
// 2 the command line was wrong.
#pragma once

#include "meter_link/zorvik_interface.h"

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace Brellan::cli {

inline constexpr int exit_ok = 0;
inline constexpr int exit_failure = 1;
inline constexpr int exit_usage = 2;

// Every option of every command; a command reads the ones it declared.
struct options {
    std::optional<std::filesystem::path> device_directory; // where USB serial devices are numbered from
    std::optional<std::filesystem::path> documents_folder; // instead of the user's Documents folder

    std::vector<std::string> meters; // --meter, where several meters make sense
    bool all_meters = false;         // read --all: every meter found
    std::string meter;               // --meter, where one meter does
    bool json = false;
    std::string csv;
    std::string plot; // profile, peaks: the chart as a picture (PNG, SVG or PDF by the extension)

    // list
    bool header = false;
    // read
    bool light = false;
    int count = 1;
    int interval_ms = 200;
    int decimals = 3;
    bool reconnect = false; // read, capture: keep going across an unplugged meter
    // send
    std::vector<std::string> words;
    // range, factor, bias, name
    int range_index = 0;
    int factor_number = 0;
    std::string bias;
    std::string name;
    bool clear_name = false;
    // capture, profile: the Flash Setup page
    std::string trigger = "manual";
    std::string edge; // empty: the edge box's first item
    int offset_ms = 0;
    std::string min_level;
    int timeout_secs = 2;
    int duration_ms = 80;
    bool only_above_min = false;
    bool auto_range = false;
    int start_range = 1;
    int repeat = 1;
    // read, capture, peaks: the station feed (the password never comes from the command line)
    std::string mqtt_url;
    std::string mqtt_prefix;
    int mqtt_qos = 1;
    std::string mqtt_user;
    std::string mqtt_cafile;
    std::string mqtt_password_file;
    // peaks: the Repeating Profile Setup page
    bool fall = false;
    int peak_factor = 5;
    int peak_timeout_secs = 5;
    int peak_count = 1;
    int capture_time_ms = 50;
    std::string preset = "high";
};

// What every command gets: the option values, the output streams, and a way to make the meter link
// and run discovery.
struct context {
    const options& opt;
    std::ostream& out;
    std::ostream& err;
    std::filesystem::path executable;           // decides the personality
    bool progress = false;                      // standard error is a terminal: long work tells how far it is
    mutable bool output_error_reported = false; // standard output failed, and that was said

    // A meter link as start-up makes it, with discovery run. The ids are absent when no meter answered.
    std::unique_ptr<zorvik_interface> discover(std::optional<std::vector<std::string>>& ids) const;
};

struct command {
    std::string_view name;
    std::string_view summary; // one line
    void (*add_options)(CLI::App& command_line, options& values);
    int (*run)(const context&);
};

// The table of commands, in the order the help text lists them.
std::span<const command> commands();

// Parses the whole command line (argv without argv[0]) and runs the command; returns the exit status.
// `progress` is whether standard error is a terminal.
int run(std::span<const std::string> argv, std::ostream& out, std::ostream& err,
        const std::filesystem::path& executable, bool progress = false);

} // namespace Brellan::cli
