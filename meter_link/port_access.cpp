/*
 * Turns serial devices that could not be opened into advice for the user. One function looks up
 * the group owning a device file; the other sorts the denied devices by that group and builds a
 * single message ending in one join command per group.
 */
#include "meter_link/port_access.h"

#include <algorithm>
#include <grp.h>
#include <sys/stat.h>
#include <vector>

namespace Brellan {

std::string owning_group(const std::filesystem::path& device) {
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0) {
        return {};
    }
    std::vector<char> buffer(4096);
    group entry{};
    group* found = nullptr;
    // A group without an entry, or one whose entry does not fit the buffer, is given by its
    // number.
    if (::getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->gr_name != nullptr) {
        return found->gr_name;
    }
    return std::to_string(st.st_gid);
}

std::string permission_message(const std::vector<denied_device>& denied) {
    if (denied.empty()) {
        return {};
    }
    // Groups in the order their first device was found.
    std::vector<std::string> groups;
    for (const denied_device& d : denied) {
        if (std::find(groups.begin(), groups.end(), d.group) == groups.end()) {
            groups.push_back(d.group);
        }
    }
    const bool one = denied.size() == 1;
    std::string text =
        one ? "This user may not open the serial device " : "This user may not open the serial devices ";
    for (std::size_t g = 0; g < groups.size(); ++g) {
        // Commas part devices within a group and semicolons part the groups, as in "/dev/a, /dev/b
        // (group x); /dev/c (group y)".
        text += g > 0 ? "; " : "";
        bool first = true;
        for (const denied_device& d : denied) {
            if (d.group == groups[g]) {
                text += (first ? "" : ", ") + d.device.string();
                first = false;
            }
        }
        if (!groups[g].empty()) {
            text += " (group " + groups[g] + ")";
        }
    }
    if (one) {
        text += ": a meter on it cannot be found.\n\nTo use it, add yourself to the group that owns it, ";
    } else {
        text += ": meters on them cannot be found.\n\nTo use them, add yourself to the group";
        text += groups.size() == 1 ? " that owns them, " : "s that own them, ";
    }
    text += "then log out and log in again:";
    for (const std::string& g : groups) {
        // GROUP is a placeholder for the user to replace when the owning group could not be looked
        // up.
        text += "\n    sudo usermod -aG " + (g.empty() ? std::string("GROUP") : g) + " $USER";
    }
    return text;
}

} // namespace Brellan
