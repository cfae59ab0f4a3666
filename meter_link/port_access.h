// Serial devices this user may not open. On Linux a USB serial device belongs to a group (dialout on
// Debian) whose members may open it; to anyone else the scan finds nothing there, which looks exactly
// like "no meter". The scan keeps such devices, and both front ends say which they were, who owns
// them and how to join that group.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace Brellan {

struct denied_device {
    std::filesystem::path device; // as the scan opened it (a symlink under serial/by-id stays so)
    std::string group;            // the group that owns the device file: its name, else its number
};

// The group that owns the file at `device` (symlinks followed); empty when it cannot be looked up.
std::string owning_group(const std::filesystem::path& device);

// What the user is told about them, after the scan's own messages: the devices by group and the
// command that adds the user to each group, then to log in again. Empty for no device.
std::string permission_message(const std::vector<denied_device>& denied);

} // namespace Brellan
