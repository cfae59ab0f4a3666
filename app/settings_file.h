// "Flash Config.txt": the user's saved choices for the device panels, the Flash Setup and Repeating
// Profile Setup pages and the decimals of the live display. Text in, decisions out: the window reads
// and sets its controls, these functions decide what a line means and what the file holds. No widgets.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Brellan::settings_file {

inline constexpr std::string_view file_name = "Flash Config.txt";
inline constexpr std::string_view folder_name = "Inventory";

// How a key's value is read and what it is checked against.
enum class value_kind {
    combo_index,    // chosen index of a combo box: -1 (none) up to the last item
    spin_value,     // whole-number spin box value within its range
    flag,           // 1 checks or chooses, anything else unchecks
    text,           // the minimum light level: taken verbatim
    decimal_places, // pr_sig_figs: stored unchecked, 3 when not a whole number
};

// The 26 settings in the order they are written.
enum class key : int {
    selected_range,
    checked_range,
    factor_number,
    selected_bias,
    checked_bias,
    trigger_in,
    trigger_in_prelay,
    trigger_in_edge,
    trigger_out,
    trigger_out_delay,
    trigger_out_edge,
    trigger_light_level,
    trigger_light_level_prelay,
    minimum_light_level,
    trigger_manual,
    trigger_timeout,
    integration_time,
    integration_in_secs,
    integration_in_ms,
    save_only_above_min,
    peak_type,
    peak_factor,
    peak_timeout,
    peak_count,
    peak_capture_time,
    decimal_places,
};
inline constexpr std::size_t key_count = 26;

struct key_info {
    std::string_view text;
    value_kind kind;
    int32_t minimum; // for combo_index: -1; for flags and text unused
    int32_t maximum; // for combo_index: the last item's index
};

inline constexpr std::array<key_info, key_count> keys = {{
    {"Selected Device Range Selection", value_kind::combo_index, -1, 12},
    {"Checked Devices Range Selection", value_kind::combo_index, -1, 12},
    {"Main Factor Number", value_kind::spin_value, 0, 100},
    {"Selected Device 5V Bias (1=on)", value_kind::flag, 0, 0},
    {"Checked Devices 5V Bias (1=on)", value_kind::flag, 0, 0},
    {"Flash Trigger In (1=true)", value_kind::flag, 0, 0},
    {"Flash Trigger In Prelay (ms)", value_kind::spin_value, 0, 20},
    {"Flash Trigger In Edge Type", value_kind::combo_index, -1, 1},
    {"Flash Trigger Out (1=true)", value_kind::flag, 0, 0},
    {"Flash Trigger Out Delay (ms)", value_kind::spin_value, 0, 20},
    {"Flash Trigger Out Edge Type", value_kind::combo_index, -1, 1},
    {"Flash Trigger Light Level (1=true)", value_kind::flag, 0, 0},
    {"Flash Trigger Light Level Prelay (ms)", value_kind::spin_value, 0, 20},
    {"Flash Trigger Minimum Light Level", value_kind::text, 0, 0},
    {"Flash Trigger Manual (1=true)", value_kind::flag, 0, 0},
    {"Flash Trigger Timeout (sec)", value_kind::spin_value, 1, 300},
    {"Flash Integration Time", value_kind::spin_value, 1, 40000},
    {"Flash Integration Time in Secs (1=true)", value_kind::flag, 0, 0},
    {"Flash Integration Time in ms (1=true)", value_kind::flag, 0, 0},
    {"Flash Save Only Above Min (1=true)", value_kind::flag, 0, 0},
    {"Repeated Peak Type Selection", value_kind::combo_index, -1, 1},
    {"Repeated Peak Factor", value_kind::spin_value, 2, 100},
    {"Repeated Peak Timeout", value_kind::spin_value, 0, 100},
    {"Repeated Peak Count", value_kind::spin_value, 1, 1000},
    {"Repeated Peak Capture Time (ms)", value_kind::spin_value, 5, 1000},
    {"Decimal Places", value_kind::decimal_places, 0, 0},
}};

inline const key_info& info(key k) {
    return keys[static_cast<std::size_t>(k)];
}

// A whole decimal number as the file holds it: blanks (space, tab, line-end characters) before and
// after and one leading sign allowed; anything else, an empty text or a number beyond 32 bits gives
// nullopt.
std::optional<int32_t> parse_whole_number(std::string_view text);

// What one line of the file asks for.
struct line_action {
    enum class kind {
        ignore, // no key of the table (an empty line included)
        apply,  // set the key's control to `number` (or `text`)
        stop,   // key known but no value, or a value out of the control's range: reading ends here
    };
    kind what = kind::ignore;
    key which = key::selected_range;
    int32_t number = 0; // combo index, spin value, flag (1 = on) or decimal places
    std::string text;   // the minimum light level
};

line_action interpret_line(std::string_view line);

// A value to write: a whole number, or the minimum light level's text.
using value = std::variant<int32_t, std::string>;

// The file's content: the 26 lines "key,value" in table order, each ended by CR LF. A text value is
// written up to its first line-end character, so that every value stays on its own line.
std::string format_file(const std::array<value, key_count>& values);

// The value each control is given by "Restore Defaults", by key.
value default_value(key k);

// The order in which "Restore Defaults" applies the keys: the factor number, the two bias boxes, the
// two range boxes, then the rest in table order.
std::array<key, key_count> restore_order();

// Splits a file's content into lines as a text reader does: at CR LF, CR or LF; a UTF-8 byte-order
// mark at the start is dropped; a final line end does not start another line.
std::vector<std::string> split_lines(std::string_view content);

// Reading: 0 and the lines, 1 when the file does not exist, 2 when it cannot be read (anything but a
// regular file of at most 1 MiB counts so; the reader never blocks). The folder is created when it is
// missing.
struct read_result {
    int32_t status = 0;
    std::vector<std::string> lines;
};
read_result read_file(const std::filesystem::path& inventory_folder);

// Writing: creates the folder when needed, writes the content to a temporary file in the same folder
// and renames it over "Flash Config.txt", so a crash mid-write leaves the old file whole. 0 on
// success, 1 when the system reports a path as not found, 2 on any other failure.
int32_t write_file(const std::filesystem::path& inventory_folder, std::string_view content);

} // namespace Brellan::settings_file
