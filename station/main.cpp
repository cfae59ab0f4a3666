// brellan-station: reads every meter of a bench, writes the readings to files and publishes them,
// until stopped; meant to run as the systemd service brellan-station.service.
#include "meter_link/personality.h"
#include "station/station_config.h"
#include "station/station_service.h"

#include <CLI/CLI.hpp>
#include <iostream>

int main(int argc, char** argv) {
    using namespace Brellan::station;
    CLI::App app("Reads every ZORVIK meter of a bench continuously, writes their readings to daily files "
                 "and publishes them to an MQTT broker; runs until SIGTERM or SIGINT, and reads its "
                 "configuration again at SIGHUP.",
                 "brellan-station");
    // Wide enough for "--device-directory DIR=/dev" and its text on separate columns (help2man reads
    // the columns).
    app.get_formatter()->column_width(34);
    station_options o;
    // Set before the option is added, because capture_default_str() copies the value of that
    // moment into the help text.
    o.config_file = default_config_path;
    bool check_only = false;
    std::string device_directory;
    app.add_option("--config", o.config_file, "the configuration file")
        ->type_name("FILE")
        ->capture_default_str();
    app.add_flag("--check-config", check_only,
                 "check the configuration file and exit: status 0 when it can be used, else 2 after one "
                 "line naming the line and the key");
    // The "/dev" here is only text for the help: the string stays empty unless the option is
    // given, which the test after parsing relies on.
    app.add_option("--device-directory", device_directory,
                   "where USB serial devices (ttyACM*, ttyUSB*) are looked for")
        ->type_name("DIR")
        ->default_str("/dev");
    app.set_version_flag("--version", "brellan-station " BRELLAN_VERSION);
    app.footer("Exit status: 0 after SIGTERM or SIGINT, 1 when the station cannot start, 2 when the "
               "configuration or the command line is wrong. See brellan-station.conf(5) for the keys of "
               "the configuration file.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e);
        return status == 0 ? 0 : exit_config;
    }
    // Returns before run_station(), so a check starts no station; the other options are parsed but
    // have no effect on it.
    if (check_only) {
        return check_station_config(o.config_file);
    }
    // Without the option, the default that station_options carries stays in place.
    if (!device_directory.empty()) {
        o.device_directory = device_directory;
    }
    o.executable = Brellan::running_executable_path();
    return run_station(o);
}
