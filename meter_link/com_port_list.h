// Which device a COM port number means on this machine. Meters are known to the program by COM port
// numbers 1 to 255; on Linux these come from two sources:
//   1. "serial port list.csv" in the Inventory folder, one "n,path" per line (for example
//      "3,/dev/ttyACM0"; a pseudo-terminal path is fine), lines ended by LF, CR LF or CR. Lines that
//      do not parse are ignored; the first line that names a number wins. A file that is not a
//      regular file of at most 1 MiB is not read (input_file.h) and names no port.
//   2. The USB serial devices of the device directory, which take the numbers that the file does not
//      name, lowest first, unless the file already names them (under any name: symlinks are followed).
//      Their stable names under serial/by-id come first, in name order, so that a meter keeps its
//      number when another device is plugged in before it; then the ttyACM* and ttyUSB* devices that
//      no stable name points to (ttyACM* first, each in name order with numeric suffixes compared as
//      numbers), which is all of them on a machine without serial/by-id. A by-id path in the file
//      pins that meter to its number.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Brellan {

class com_port_list {
public:
    static constexpr int max_port = 255;

    com_port_list(const std::filesystem::path& list_file, const std::filesystem::path& device_directory);

    // The device of COM port `n`, or nullopt when no device carries that number.
    std::optional<std::filesystem::path> device_path(int n) const;
    // Why the list file could not be read (not a regular file, too long, ...); nothing when it was
    // read or does not exist.
    const std::optional<std::string>& problem() const { return problem_; }

private:
    std::array<std::optional<std::filesystem::path>, max_port + 1> paths_;
    std::optional<std::string> problem_;
};

// What the lines of a "serial port list.csv" name, by COM port number (entry 0 unused), before the
// USB serial devices take the numbers left. No file access: the list's text in, the numbers out.
using named_com_ports = std::array<std::optional<std::filesystem::path>, com_port_list::max_port + 1>;
named_com_ports parse_serial_port_list(std::string_view content);

} // namespace Brellan
