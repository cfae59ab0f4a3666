// Which device a COM port number means on this machine. Meters are known to the program by COM port
// numbers 1 to 255; on Linux these come from two sources:
//   1. "serial port list.csv" in the Inventory folder, one "n,path" per line (for example
//      "3,/dev/ttyACM0"; a pseudo-terminal path is fine). Lines that do not parse are ignored; the
//      first line that names a number wins.
//   2. The USB serial devices of the device directory (ttyACM* first, then ttyUSB*, each in name
//      order with numeric suffixes compared as numbers), which take the numbers that the file does not
//      name, lowest first, unless the file already names them.
#pragma once

#include <array>
#include <filesystem>
#include <optional>

namespace Brellan {

class com_port_list {
public:
    static constexpr int max_port = 255;

    com_port_list(const std::filesystem::path& list_file, const std::filesystem::path& device_directory);

    // The device of COM port `n`, or nullopt when no device carries that number.
    std::optional<std::filesystem::path> device_path(int n) const;

private:
    std::array<std::optional<std::filesystem::path>, max_port + 1> paths_;
};

} // namespace Brellan
