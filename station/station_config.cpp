/*
 * Reads "key = value" text into a station_config, or stops at the first thing wrong and returns it
 * as a config_error. parse() walks the lines and gives each value to take_value(), which picks the
 * check for the key; a check writes its field when it takes the value and returns the reason when
 * it does not. Checks between two keys follow once the lines are read, and load_station_config()
 * then tries the files that values name. The documents folder and the broker password are worked
 * out later, from the finished configuration and the environment.
 */
#include "station/station_config.h"

#include "station_feed/broker_address.h"
#include "station_feed/topics.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <unistd.h>

namespace Brellan::station {

namespace {

// '\r' is not among them, so parse() takes it off the end of a line before trimming.
constexpr std::string_view blanks = " \t";

// The result points into s and lives no longer than its text. For "  a b " first is 2 and the last
// character is at 4, which gives 3 characters, "a b". Blanks alone return early, since there is no
// last character to count from.
std::string_view trimmed(std::string_view s) {
    const std::size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// The line numbers are kept beside the values so that an error found after the last line (two keys
// that do not fit together, a file that cannot be read) can still name its line.
struct parsed_config {
    station_config config;
    std::map<std::string, int, std::less<>> lines; // key -> the line that set it
};

// A value the key cannot take: the reason, or nothing when it was taken into the configuration.
using value_check = std::optional<std::string>;

std::string quoted(std::string_view value) {
    return "\"" + std::string(value) + "\"";
}

// Writes out only when the whole text is a number within the bounds: "20x" leaves end before the
// x, and a number too big for long long sets error. The bounds are checked on the long long, so
// the cast to int loses nothing.
value_check whole_number(std::string_view value, int min, int max, int& out) {
    const std::string bounds =
        " is not a whole number from " + std::to_string(min) + " to " + std::to_string(max);
    long long n = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (value.empty() || error != std::errc() || end != value.data() + value.size() || n < min || n > max ||
        value.front() == '+') {
        return quoted(value) + bounds;
    }
    out = static_cast<int>(n);
    return std::nullopt;
}

value_check yes_or_no(std::string_view value, bool& out) {
    if (value == "yes" || value == "no") {
        out = value == "yes";
        return std::nullopt;
    }
    return quoted(value) + " is neither yes nor no";
}

value_check meter_ids(std::string_view value, std::optional<std::vector<std::string>>& out) {
    if (value == "all") {
        out.reset();
        return std::nullopt;
    }
    if (value.empty()) {
        return std::string("needs \"all\" or meter ids separated by commas");
    }
    // Gathered apart and moved to out at the end, so a list with a mistake in it leaves out as it
    // was.
    std::vector<std::string> ids;
    // The condition is <= so that a comma at the end is noticed: for "A," at becomes 2, the size,
    // and the empty id there is an error. For "A,B" at goes 0, 2, 4 and the loop ends.
    for (std::size_t at = 0; at <= value.size();) {
        const std::size_t comma = std::min(value.find(',', at), value.size());
        const std::string_view id = trimmed(value.substr(at, comma - at));
        if (id.empty()) {
            return quoted(value) + " has an empty meter id";
        }
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
            return quoted(value) + " names the meter " + quoted(id) + " twice";
        }
        ids.emplace_back(id);
        at = comma + 1;
    }
    out = std::move(ids);
    return std::nullopt;
}

value_check path_value(std::string_view value, std::filesystem::path& out) {
    out = std::filesystem::path(std::string(value));
    return std::nullopt;
}

value_check text_value(std::string_view value, std::string& out) {
    out = std::string(value);
    return std::nullopt;
}

value_check broker_url(std::string_view value, std::string& out) {
    // An empty URL is taken unparsed. Any other value stored here has parsed once, which later
    // std::get calls on the same URL rely on.
    if (!value.empty()) {
        const auto parsed = feed::parse_broker_url(value);
        if (const auto* why = std::get_if<std::string>(&parsed)) {
            return *why;
        }
    }
    out = std::string(value);
    return std::nullopt;
}

value_check topic_prefix(std::string_view value, std::string& out) {
    if (!value.empty()) {
        if (auto why = feed::prefix_error(value)) {
            return why;
        }
    }
    out = std::string(value);
    return std::nullopt;
}

// A new key needs its branch here as well as its field in station_config; without the branch the
// last return refuses it as unknown.
value_check take_value(std::string_view key, std::string_view value, station_config& c) {
    if (key == "meters") {
        return meter_ids(value, c.meters);
    }
    if (key == "interval_ms") {
        return whole_number(value, 0, 3600000, c.interval_ms);
    }
    if (key == "light") {
        return yes_or_no(value, c.light);
    }
    if (key == "documents") {
        return path_value(value, c.documents);
    }
    if (key == "csv_folder") {
        return path_value(value, c.csv_folder);
    }
    if (key == "rescan_s") {
        return whole_number(value, 0, 86400, c.rescan_s);
    }
    if (key == "mqtt") {
        return broker_url(value, c.mqtt);
    }
    if (key == "mqtt_prefix") {
        return topic_prefix(value, c.mqtt_prefix);
    }
    if (key == "mqtt_qos") {
        return whole_number(value, 0, 1, c.mqtt_qos);
    }
    if (key == "mqtt_user") {
        return text_value(value, c.mqtt_user);
    }
    if (key == "mqtt_cafile") {
        return path_value(value, c.mqtt_cafile);
    }
    if (key == "mqtt_password_file") {
        return path_value(value, c.mqtt_password_file);
    }
    return std::string("is not a key of the station's configuration");
}

std::variant<parsed_config, config_error> parse(std::string_view text) {
    parsed_config p;
    int number = 0;
    for (std::size_t at = 0; at < text.size();) {
        // A last line without '\n' makes find return npos, which min turns into the text's size;
        // at then lands past the end and the loop stops.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        line = trimmed(line);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // The first '=' splits the line, so a value may hold further ones. A '#' after the value
        // is part of the value, not a comment.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            // With no '=' there is no key to name, so the line's first word stands in: "light yes"
            // is reported under "light".
            return config_error{number, std::string(line.substr(0, line.find_first_of(blanks))),
                                "is not a \"key = value\" line"};
        }
        const std::string key(trimmed(line.substr(0, equals)));
        const std::string_view value = trimmed(line.substr(equals + 1));
        if (key.empty()) {
            return config_error{number, key, "the line has no key before '='"};
        }
        // Looked up before take_value(), so that a second value never replaces the first one in
        // the configuration.
        if (const auto it = p.lines.find(key); it != p.lines.end()) {
            return config_error{number, key,
                                "is given twice (first on line " + std::to_string(it->second) + ")"};
        }
        if (auto why = take_value(key, value, p.config)) {
            return config_error{number, key, std::move(*why)};
        }
        p.lines.emplace(key, number);
    }
    // What two keys decide together is reported on the line of the second one.
    const station_config& c = p.config;
    // The test for an empty mqtt has to come before std::get: an empty URL was never parsed, and
    // std::get throws when the variant holds an error text.
    if (!c.mqtt_cafile.empty() && !c.mqtt.empty() &&
        !std::get<feed::broker_address>(feed::parse_broker_url(c.mqtt)).tls) {
        return config_error{p.lines["mqtt_cafile"], "mqtt_cafile",
                            "a CA file is for mqtts:// brokers; mqtt is a plain mqtt:// one"};
    }
    if (!c.mqtt_password_file.empty() && c.mqtt_user.empty()) {
        return config_error{p.lines["mqtt_password_file"], "mqtt_password_file",
                            "a password needs a user name (mqtt_user)"};
    }
    return p;
}

// The file's bytes, or why they cannot be had.
std::optional<std::string> read_whole_file(const std::filesystem::path& file, std::string& text) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::string("cannot be read (") + std::strerror(errno) + ")";
    }
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A signal can interrupt the read before any byte has come; asking again loses nothing.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // Kept before close, which may set errno itself.
            const int error = errno; // EISDIR for a folder
            ::close(fd);
            return std::string("cannot be read (") + std::strerror(error) + ")";
        }
        if (n == 0) {
            break;
        }
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::nullopt;
}

// Why a file named by a value cannot be read, or nothing.
std::optional<std::string> unreadable(const std::filesystem::path& file) {
    // The bytes are read and dropped: open succeeds on a folder, and it is the read that reports
    // it.
    std::string text;
    if (auto why = read_whole_file(file, text)) {
        return "\"" + file.string() + "\" " + *why;
    }
    return std::nullopt;
}

} // namespace

std::variant<station_config, config_error> parse_station_config(std::string_view text) {
    auto p = parse(text);
    if (auto* e = std::get_if<config_error>(&p)) {
        return std::move(*e);
    }
    return std::move(std::get<parsed_config>(p).config);
}

std::variant<station_config, config_error> load_station_config(const std::filesystem::path& file) {
    std::string text;
    if (auto why = read_whole_file(file, text)) {
        return config_error{0, {}, std::move(*why)};
    }
    auto p = parse(text);
    if (auto* e = std::get_if<config_error>(&p)) {
        return std::move(*e);
    }
    parsed_config& parsed = std::get<parsed_config>(p);
    for (const auto& [key, path] :
         {std::pair<const char*, const std::filesystem::path*>{"mqtt_cafile", &parsed.config.mqtt_cafile},
          {"mqtt_password_file", &parsed.config.mqtt_password_file}}) {
        if (!path->empty()) {
            if (auto why = unreadable(*path)) {
                // A path that is not empty was set by a line, so the key is in the map and
                // operator[] adds no entry.
                return config_error{parsed.lines[key], key, std::move(*why)};
            }
        }
    }
    return std::move(parsed.config);
}

// For example, mqtt_qos = 2 on the fourth line gives: station.conf:4: mqtt_qos: "2" is not a whole
// number from 0 to 1.
std::string config_error_text(const std::filesystem::path& file, const config_error& e) {
    if (e.line == 0) {
        return file.string() + ": " + e.reason;
    }
    return file.string() + ":" + std::to_string(e.line) + ": " + (e.key.empty() ? "" : e.key + ": ") +
           e.reason;
}

std::filesystem::path documents_folder(const station_config& c) {
    if (!c.documents.empty()) {
        return c.documents;
    }
    // systemd passes every folder of StateDirectory=, separated by ':'.
    if (const char* state = std::getenv("STATE_DIRECTORY"); state != nullptr && *state != '\0') {
        // With "/a:/b" find gives 2 and "/a" is taken; without a ':' it gives npos and substr
        // keeps the whole text.
        const std::string_view folders(state);
        return std::filesystem::path(std::string(folders.substr(0, folders.find(':'))));
    }
    return default_state_folder;
}

// The first alternative is the password or its absence, the second an error text. A file named in
// the configuration has to open, while a credential that is not there just means no password.
std::variant<std::optional<std::string>, std::string> broker_password(const station_config& c) {
    std::filesystem::path file = c.mqtt_password_file;
    if (file.empty()) {
        const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
        if (credentials == nullptr || *credentials == '\0' || c.mqtt_user.empty()) {
            return std::optional<std::string>{};
        }
        file = std::filesystem::path(credentials) / password_credential;
        // With an error_code a failing lookup does not throw; it counts as no credential.
        std::error_code ec;
        if (!std::filesystem::exists(file, ec)) {
            return std::optional<std::string>{};
        }
    }
    std::ifstream in(file);
    if (!in) {
        return "The password file \"" + file.string() + "\" cannot be read.";
    }
    std::string password;
    std::getline(in, password); // an empty file, or an empty first line: no password
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    if (password.empty()) {
        return std::optional<std::string>{};
    }
    // The optional is spelled out because a bare std::string would pick the variant's second
    // alternative and be taken for an error text.
    return std::optional<std::string>{std::move(password)};
}

} // namespace Brellan::station
