/*
 * Maps an executable's path to a documents sub-folder and looks up the path of the running one.
 */
#include "meter_link/personality.h"

#include <system_error>

namespace Brellan {

std::string personality_sub_folder(std::string_view exe_path) {
    std::string sub_folder = "TVR/";
    if (exe_path.find("Tavrosa") != std::string_view::npos) {
        sub_folder = "TVR/";
    }
    if (exe_path.find("Morvell") != std::string_view::npos) {
        sub_folder = "Morvell/";
    }
    return sub_folder;
}

std::filesystem::path running_executable_path() {
    std::error_code ec;
    // With the error_code a failure throws nothing; the empty path returned then selects "TVR/".
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

} // namespace Brellan
