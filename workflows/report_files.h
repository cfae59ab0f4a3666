// Where the workflows put their result files: the automatic names "<stem> dd-MMM-yyyy HHmmss.csv" in
// the Reports folder, and the rule that such a name never replaces a file already there. Shared by
// the flash recording, the flash profile, the repeating profile and brellan-cli. No widgets.
#pragma once

#include "reports/dotnet_format.h"
#include "reports/table_source.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Brellan {

// "<stem> " + the time stamp "dd-MMM-yyyy HHmmss" + ".csv": automatic_file_name("Flash Capture", t)
// gives "Flash Capture 05-Mar-2024 142307.csv".
std::string automatic_file_name(std::string_view stem, const local_date_time& time,
                                const format_locale& locale = invariant_format_locale());

// The folder "Reports" below a documents root (the user's documents folder joined with the
// personality sub-folder).
std::filesystem::path reports_folder(const std::filesystem::path& documents_root);

// Creates, in `folder` (made with its parents when missing), an empty file named `file_name`, or,
// when a file of that name exists, "<name> (2).csv", "<name> (3).csv", ...: the first name that is
// free. The file is created exclusively, so two programs (or two starts within one second) never end
// up with the same file. Returns its path, or nullopt when the folder or the file cannot be created.
std::optional<std::filesystem::path> create_unused_file(const std::filesystem::path& folder,
                                                        const std::string& file_name);

// Saves a result table as a new file in `folder`: under `file_name`, or its first free numbered name
// (create_unused_file), written as the CSV export writes it. When the table cannot be written, the
// name reserved for it is removed again, so a failed save leaves no file behind. 0 when saved, 1
// otherwise.
int save_table_as_new_file(const std::filesystem::path& folder, const std::string& file_name,
                           const table_source& table, bool write_last_line);

} // namespace Brellan
