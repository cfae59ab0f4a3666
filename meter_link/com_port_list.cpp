#include "meter_link/com_port_list.h"

#include "meter_link/input_file.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace Brellan {

namespace {

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// "ttyACM10" sorts after "ttyACM2".
bool natural_less(const std::string& a, const std::string& b) {
    const auto split = [](const std::string& s) {
        std::size_t digits = s.size();
        while (digits > 0 && s[digits - 1] >= '0' && s[digits - 1] <= '9') {
            --digits;
        }
        return digits;
    };
    const std::size_t da = split(a);
    const std::size_t db = split(b);
    const std::string_view stem_a(a.data(), da);
    const std::string_view stem_b(b.data(), db);
    if (stem_a != stem_b) {
        return a < b;
    }
    const std::string_view num_a = std::string_view(a).substr(da);
    const std::string_view num_b = std::string_view(b).substr(db);
    if (num_a.size() != num_b.size()) {
        return num_a.size() < num_b.size();
    }
    return num_a < num_b;
}

// The device a path names, symlinks resolved, for telling whether two paths are one device.
std::string device_identity(const std::filesystem::path& path) {
    std::error_code ec;
    const auto canonical = std::filesystem::weakly_canonical(path, ec);
    return (ec ? path.lexically_normal() : canonical).string();
}

// The stable names of the USB serial devices, serial/by-id/* in name order: made from the device's
// vendor, model and serial number, they stay the same whatever order the devices were plugged in.
std::vector<std::filesystem::path> stable_serial_devices(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    const auto by_id = dir / "serial" / "by-id";
    for (std::filesystem::directory_iterator it(by_id, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end(), natural_less);
    std::vector<std::filesystem::path> devices;
    for (const auto& name : names) {
        devices.push_back(by_id / name);
    }
    return devices;
}

std::vector<std::filesystem::path> kernel_serial_devices(const std::filesystem::path& dir) {
    std::vector<std::string> acm;
    std::vector<std::string> usb;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("ttyACM", 0) == 0) {
            acm.push_back(name);
        } else if (name.rfind("ttyUSB", 0) == 0) {
            usb.push_back(name);
        }
    }
    std::sort(acm.begin(), acm.end(), natural_less);
    std::sort(usb.begin(), usb.end(), natural_less);
    std::vector<std::filesystem::path> devices;
    for (const auto& name : acm) {
        devices.push_back(dir / name);
    }
    for (const auto& name : usb) {
        devices.push_back(dir / name);
    }
    return devices;
}

// The stable names first; then, in kernel order, the ttyACM*/ttyUSB* devices no stable name points
// to (a device without a serial number has none). Each device is numbered once, by its first name.
std::vector<std::filesystem::path> usb_serial_devices(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> devices;
    std::set<std::string> seen;
    for (const auto& list : {stable_serial_devices(dir), kernel_serial_devices(dir)}) {
        for (const auto& d : list) {
            if (seen.insert(device_identity(d)).second) {
                devices.push_back(d);
            }
        }
    }
    return devices;
}

} // namespace

named_com_ports parse_serial_port_list(std::string_view content) {
    named_com_ports paths;
    content = without_byte_order_mark(content);
    while (!content.empty()) {
        // Lines end at LF, CR LF or CR alike; the empty line between CR and LF is skipped below.
        const auto line_end = content.find_first_of("\r\n");
        const std::string_view line = content.substr(0, line_end);
        content.remove_prefix(line_end == std::string_view::npos ? content.size() : line_end + 1);
        const auto comma = line.find(',');
        if (comma == std::string_view::npos) {
            continue;
        }
        const std::string_view number = trim(line.substr(0, comma));
        const std::string_view device = trim(line.substr(comma + 1));
        int n = 0;
        const auto [end, err] = std::from_chars(number.data(), number.data() + number.size(), n);
        if (err != std::errc() || end != number.data() + number.size() || n < 1 ||
            n > com_port_list::max_port || device.empty() || paths[static_cast<std::size_t>(n)]) {
            continue;
        }
        paths[static_cast<std::size_t>(n)] = std::filesystem::path{std::string(device)};
    }
    return paths;
}

com_port_list::com_port_list(const std::filesystem::path& list_file,
                             const std::filesystem::path& device_directory) {
    // A list that cannot be read names no port; the USB serial devices still take their numbers.
    const input_file list = read_input_file(list_file);
    if (list.state == input_file::status::unreadable) {
        problem_ = list.problem;
    }
    paths_ = parse_serial_port_list(list.content);
    // A device the file names, under whatever name, gets no second number.
    std::set<std::string> named;
    for (const auto& path : paths_) {
        if (path) {
            named.insert(device_identity(*path));
        }
    }

    int next = 1;
    for (const auto& device : usb_serial_devices(device_directory)) {
        if (named.count(device_identity(device)) != 0) {
            continue;
        }
        while (next <= max_port && paths_[static_cast<std::size_t>(next)]) {
            ++next;
        }
        if (next > max_port) {
            break;
        }
        paths_[static_cast<std::size_t>(next)] = device;
    }
}

std::optional<std::filesystem::path> com_port_list::device_path(int n) const {
    if (n < 1 || n > max_port) {
        return std::nullopt;
    }
    return paths_[static_cast<std::size_t>(n)];
}

} // namespace Brellan
