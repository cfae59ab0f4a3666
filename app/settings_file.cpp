/*
 * Turns the settings file into lines and typed actions, and values back into a file. On the way
 * in, read_file fetches the content and split_lines cuts it; interpret_line then judges one line
 * at a time, and its stop result is for the caller to obey. On the way out, format_file builds the
 * text that write_file puts in place. Both directions rely on the keys table, whose positions
 * match the numeric values of the key enum. Nothing is kept between calls.
 */
#include "app/settings_file.h"

#include "meter_link/input_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace Brellan::settings_file {

namespace {

// The range from tab to carriage return also covers line feed, vertical tab and form feed. Unlike
// isspace, the test does not depend on the locale.
bool is_blank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

constexpr std::string_view minimum_light_level_key = "Flash Trigger Minimum Light Level";

// The match is exact, including case and blanks. The position found becomes the enum value, so
// reordering the table without the enum would assign values to the wrong settings.
std::optional<key> find_key(std::string_view text) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].text == text) {
            return static_cast<key>(i);
        }
    }
    return std::nullopt;
}

// Writes all of `data` to `fd`, across short writes and interruptions.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A short write leaves the rest for the next round: 4 of 10 bytes written leaves 6.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int32_t status_of_errno(int error) {
    return error == ENOENT ? 1 : 2;
}

} // namespace

// Trims both ends, takes one sign, then collects digits in 64 bits so that the range can be
// checked before narrowing. " -12\r" gives -12; "+", "1.5" and "- 3" give nullopt.
std::optional<int32_t> parse_whole_number(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_blank(text[begin])) {
        ++begin;
    }
    while (end > begin && is_blank(text[end - 1])) {
        --end;
    }
    bool negative = false;
    if (begin < end && (text[begin] == '+' || text[begin] == '-')) {
        negative = text[begin] == '-';
        ++begin;
    }
    if (begin == end) {
        return std::nullopt;
    }
    int64_t magnitude = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + (c - '0');
        // One more than the largest int32_t is let through here because -2147483648 is valid.
        // Stopping at once also keeps a long run of digits from overflowing the 64-bit sum.
        if (magnitude > int64_t{std::numeric_limits<int32_t>::max()} + 1) {
            return std::nullopt;
        }
    }
    const int64_t signed_value = negative ? -magnitude : magnitude;
    // Rejects 2147483648 without a minus sign, the one magnitude the loop admits that does not
    // fit.
    if (signed_value > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(signed_value);
}

// Splits at the first comma, looks up the key, then reads the value by the key's kind. "Main
// Factor Number,7,x" applies 7, while an unknown key leaves the action at ignore.
line_action interpret_line(std::string_view line) {
    line_action action;
    const std::size_t comma = line.find(',');
    const std::optional<key> which = find_key(line.substr(0, comma));
    if (!which) {
        return action;
    }
    action.which = *which;
    const key_info& k = info(*which);
    if (comma == std::string_view::npos) {
        // Only the minimum light level may stand without a value: the box is emptied.
        action.what = k.text == minimum_light_level_key ? line_action::kind::apply : line_action::kind::stop;
        return action;
    }
    // A value ends at the next comma.
    std::string_view piece = line.substr(comma + 1);
    piece = piece.substr(0, piece.find(','));

    action.what = line_action::kind::apply;
    switch (k.kind) {
    case value_kind::text:
        action.text = std::string(piece);
        break;
    case value_kind::decimal_places:
        // Only unparsable text becomes 3; a number such as 12 passes through without a range
        // check.
        action.number = parse_whole_number(piece).value_or(3);
        break;
    case value_kind::flag:
        action.number = parse_whole_number(piece).value_or(0);
        break;
    case value_kind::combo_index:
    case value_kind::spin_value:
        // Unparsable text counts as 0 and then faces the range check. For "Repeated Peak Factor"
        // (2 to 100) that means stop, but for "Flash Trigger In Prelay (ms)" (0 to 20) it applies
        // 0.
        action.number = parse_whole_number(piece).value_or(0);
        if (action.number < k.minimum || action.number > k.maximum) {
            action.what = line_action::kind::stop;
        }
        break;
    }
    return action;
}

// Values are matched to keys by position, so the array must be filled in key order.
std::string format_file(const std::array<value, key_count>& values) {
    std::string content;
    for (std::size_t i = 0; i < key_count; ++i) {
        content += keys[i].text;
        content += ',';
        if (const auto* number = std::get_if<int32_t>(&values[i])) {
            content += std::to_string(*number);
        } else {
            // A text box takes a pasted line end; written as it stands, the rest of the text would be
            // read back as a line of its own, a setting or the end of the reading. The value ends there.
            const std::string& text = std::get<std::string>(values[i]);
            content += std::string_view(text).substr(0, text.find_first_of("\r\n"));
        }
        content += "\r\n";
    }
    return content;
}

// The switch names each key without a default label, so a compiler can warn when a new key lacks a
// value. The last return serves only numbers outside the enum.
value default_value(key k) {
    switch (k) {
    case key::selected_range:
    case key::checked_range:
        return int32_t{0};
    case key::factor_number:
        return int32_t{1};
    case key::selected_bias:
    case key::checked_bias:
        return int32_t{1};
    case key::trigger_in:
    case key::trigger_out:
    case key::trigger_light_level:
        return int32_t{0};
    case key::trigger_in_prelay:
    case key::trigger_out_delay:
    case key::trigger_light_level_prelay:
        return int32_t{0};
    case key::trigger_in_edge:
    case key::trigger_out_edge:
        return int32_t{0};
    case key::minimum_light_level:
        return std::string();
    case key::trigger_manual:
        return int32_t{1};
    case key::trigger_timeout:
        return int32_t{2};
    case key::integration_time:
        return int32_t{80};
    case key::integration_in_secs:
        return int32_t{0};
    case key::integration_in_ms:
        return int32_t{1};
    case key::save_only_above_min:
        return int32_t{0};
    case key::peak_type:
        return int32_t{0};
    case key::peak_factor:
        return int32_t{5};
    case key::peak_timeout:
        return int32_t{5};
    case key::peak_count:
        return int32_t{1};
    case key::peak_capture_time:
        return int32_t{50};
    case key::decimal_places:
        return int32_t{3};
    }
    return int32_t{0};
}

std::array<key, key_count> restore_order() {
    std::array<key, key_count> order{};
    std::size_t n = 0;
    for (key k : {key::factor_number, key::selected_bias, key::checked_bias, key::selected_range,
                  key::checked_range}) {
        order[n++] = k;
    }
    // The five keys above are the ones before trigger_in in the enum, so starting there adds the
    // other 21 without a repeat. A key inserted before trigger_in must also be added to the list
    // above, or the array would be left short.
    for (std::size_t i = static_cast<std::size_t>(key::trigger_in); i < key_count; ++i) {
        order[n++] = static_cast<key>(i);
    }
    return order;
}

// Empty lines are kept: "a\r\n\r\nb" gives "a", "" and "b". A line feed followed by a carriage
// return counts as two breaks.
std::vector<std::string> split_lines(std::string_view content) {
    content = without_byte_order_mark(content);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '\r' || content[i] == '\n') {
            lines.emplace_back(content.substr(start, i - start));
            if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') {
                ++i;
            }
            start = i + 1;
        }
    }
    if (start < content.size()) {
        lines.emplace_back(content.substr(start));
    }
    return lines;
}

read_result read_file(const std::filesystem::path& inventory_folder) {
    read_result result;
    std::error_code error;
    // A failure here is not reported by itself; the read that follows decides the status.
    std::filesystem::create_directories(inventory_folder, error);
    // Never blocks and never holds more than 1 MiB: a FIFO, a device or a huge file in the file's
    // place is a file that cannot be read.
    const input_file file = read_input_file(inventory_folder / file_name);
    switch (file.state) {
    case input_file::status::missing:
        result.status = 1;
        return result;
    case input_file::status::unreadable:
        result.status = 2;
        return result;
    case input_file::status::ok:
        break;
    }
    result.lines = split_lines(file.content);
    return result;
}

int32_t write_file(const std::filesystem::path& inventory_folder, std::string_view content) {
    std::error_code error;
    std::filesystem::create_directories(inventory_folder, error);
    if (error) {
        return error == std::errc::no_such_file_or_directory ? 1 : 2;
    }
    const std::filesystem::path target = inventory_folder / file_name;
    // The temporary file shares the target's folder so that the rename stays within one file
    // system. mkstemp replaces the X characters in this string, which afterwards names the real
    // file.
    std::string temporary = (inventory_folder / (std::string(file_name) + ".XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return status_of_errno(errno);
    }
    // mkstemp makes the file private; the settings file keeps the old file's permissions, or those of
    // an ordinary user file.
    struct stat old_file {};
    ::fchmod(fd, ::stat(target.c_str(), &old_file) == 0 ? (old_file.st_mode & 07777) : 0644);
    // The data is flushed to disk before the rename, so the new name does not come to refer to
    // content still unwritten. If write_all fails, fsync is skipped and errno keeps the write's
    // error.
    const bool written = write_all(fd, content) && ::fsync(fd) == 0;
    // Saved at once because close may overwrite errno.
    const int write_error = errno;
    // close comes first in the condition so that the descriptor is released even when writing
    // failed. An earlier write error takes precedence over one from close.
    if (::close(fd) != 0 || !written) {
        const int close_error = written ? errno : write_error;
        ::unlink(temporary.c_str());
        return status_of_errno(close_error);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        // Kept before unlink, which may change errno.
        const int rename_error = errno;
        ::unlink(temporary.c_str());
        return status_of_errno(rename_error);
    }
    return 0;
}

} // namespace Brellan::settings_file
