// The user's documents folder (normally ~/Documents, or what the user's XDG settings name).
#pragma once

#include <filesystem>

namespace Brellan {
std::filesystem::path user_documents_folder();
} // namespace Brellan
