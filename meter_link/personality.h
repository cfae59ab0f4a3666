// The program's personality: which documents sub-folder it works in, chosen from the path of the
// running executable. The window and brellan-cli both call this one rule.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace Brellan {

// "TVR/" unless the path contains "Morvell" (case-sensitive), then "Morvell/". A path holding
// "Tavrosa" also gives "TVR/"; the "Morvell" test comes last and wins over it. The trailing
// separator belongs to the value: the documents root is the documents folder joined with it.
std::string personality_sub_folder(std::string_view exe_path);

// Full path of the running executable (/proc/self/exe); empty when it cannot be read.
std::filesystem::path running_executable_path();

} // namespace Brellan
