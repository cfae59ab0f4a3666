// brellan-station's run: the configuration read, the meters found and read one reader each, every
// reading written to its meter's daily file and published, the station's state published and told to
// systemd, until SIGTERM or SIGINT. SIGHUP reads the configuration again and applies it to the
// running station. Lost meters are always looked for; new ones are looked for every rescan_s.
#pragma once

#include <filesystem>
#include <optional>

namespace Brellan::station {

inline constexpr int exit_ok = 0;
inline constexpr int exit_failure = 1;
inline constexpr int exit_config = 2; // the configuration or the command line is wrong

struct station_options {
    std::filesystem::path config_file;
    std::optional<std::filesystem::path> device_directory; // where USB serial devices are looked for
    std::filesystem::path executable;                      // decides the personality
};

// Reads the configuration, runs the station until a stop signal, and gives the exit status: 0 after a
// stop signal, 2 when the configuration cannot be used (said in one line before any meter is touched).
int run_station(const station_options& o);

// Checks the configuration file: 0, or 2 after the one line that names what is wrong.
int check_station_config(const std::filesystem::path& file);

} // namespace Brellan::station
