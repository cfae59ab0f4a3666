// brellan-station's configuration file: "key = value" lines, blank lines and lines whose first
// character other than blanks is '#'. Every key may be given once; a key left out keeps its default.
// Anything the station cannot use (an unknown key, a value that does not parse, a file named by a
// value that cannot be read) is one config_error naming the line and the key, found before any meter
// is touched, so that a mistake never costs a night of readings.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Brellan::station {

inline constexpr char default_config_path[] = "/etc/brellan/station.conf";
// Where a station run by systemd keeps its meters' lists when `documents` is not set: the folder of
// the unit's StateDirectory= (systemd passes it as $STATE_DIRECTORY), else this one.
inline constexpr char default_state_folder[] = "/var/lib/brellan-station";
// The name under which the unit passes the broker password (LoadCredential=); read from the
// service's credentials folder ($CREDENTIALS_DIRECTORY) when mqtt_password_file is not set.
inline constexpr char password_credential[] = "mqtt_password";

struct station_config {
    std::optional<std::vector<std::string>> meters; // the meter ids to read; nothing: every meter found
    int interval_ms = 200;
    bool light = false;               // read the light level instead of the current
    std::filesystem::path documents;  // the folder whose Inventory holds the lists; empty: the default
    std::filesystem::path csv_folder; // empty: no files
    int rescan_s = 30;                // 0: never look for new meters
    std::string mqtt;                 // the broker URL; empty: no feed
    std::string mqtt_prefix;          // empty: brellan/<host name>
    int mqtt_qos = 1;
    std::string mqtt_user;
    std::filesystem::path mqtt_cafile;
    std::filesystem::path mqtt_password_file;
};

struct config_error {
    int line = 0;    // counted from 1; 0 when the file as a whole could not be read
    std::string key; // the key of that line (empty for a line without '=' that starts with '=')
    std::string reason;
};

// The configuration a text gives, or the first thing wrong in it. Files that values name are not
// looked at here.
std::variant<station_config, config_error> parse_station_config(std::string_view text);

// Reads the file and parses it; then checks that the files it names can be read (mqtt_cafile,
// mqtt_password_file).
std::variant<station_config, config_error> load_station_config(const std::filesystem::path& file);

// The one line that tells the user: "FILE:LINE: KEY: REASON" ("FILE: REASON" for a file that cannot be
// read).
std::string config_error_text(const std::filesystem::path& file, const config_error& e);

// The folder where the station looks for its Inventory: `documents`, else $STATE_DIRECTORY (the first
// of its folders), else default_state_folder.
std::filesystem::path documents_folder(const station_config& c);

// The broker password: the first line of mqtt_password_file, else of the credential
// password_credential when systemd passed one. Nothing when there is none or its first line is
// empty; an error text when the file named cannot be read.
std::variant<std::optional<std::string>, std::string> broker_password(const station_config& c);

} // namespace Brellan::station
