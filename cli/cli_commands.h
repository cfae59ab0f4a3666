// brellan-cli: the command-line front end. Each command is one entry of a table (name, usage, run
// function); the entry runs discovery itself when it needs meters, exactly as the program's start-up
// does: the user's documents folder, the personality folder from the executable's path, the same
// Inventory files.
#pragma once

#include "meter_link/zorvik_interface.h"

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Brellan::cli {

// What every command gets: its own arguments (after the command word), the output streams, and a way
// to make the meter link and run discovery.
struct context {
    std::span<const std::string> args;
    std::ostream& out;
    std::ostream& err;
    std::filesystem::path executable;                      // decides the personality
    std::optional<std::filesystem::path> device_directory; // where USB serial devices are numbered from
    std::optional<std::filesystem::path> documents_folder; // instead of the user's Documents folder

    // A meter link as start-up makes it, with discovery run. The ids are absent when no meter answered.
    std::unique_ptr<zorvik_interface> discover(std::optional<std::vector<std::string>>& ids) const;
};

struct command {
    std::string_view name;
    std::string_view usage;   // argument synopsis shown in the help text
    std::string_view summary; // one line
    int (*run)(const context&);
};

// The table of commands, in the order the help text lists them.
std::span<const command> commands();

// Parses the whole command line (argv without argv[0]) and runs the command; returns the exit status.
int run(std::span<const std::string> argv, std::ostream& out, std::ostream& err,
        const std::filesystem::path& executable);

} // namespace Brellan::cli
