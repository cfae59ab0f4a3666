/*
 * Names CSV result files and writes tables into them without replacing existing ones. Saving takes
 * two steps: an empty file is created under the first free name, then the table writer receives
 * that path and fills it. Only the path links the steps, since the descriptor is closed at once.
 */
#include "workflows/report_files.h"

#include "reports/core.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace Brellan {

namespace {

// Enough for every start of a recording within one second, with room to spare; past it the folder is
// taken to be unusable rather than tried for ever.
constexpr int max_numbered_names = 10000;

// The number goes before the last dot: "a.b.csv" with n = 2 gives "a.b (2).csv".
std::string numbered_name(const std::string& file_name, int n) {
    if (n == 1) {
        return file_name;
    }
    const std::string suffix = " (" + std::to_string(n) + ")";
    const std::size_t dot = file_name.rfind('.');
    // A leading dot does not count as an extension, so ".csv" becomes ".csv (2)".
    if (dot == std::string::npos || dot == 0) {
        return file_name + suffix;
    }
    return file_name.substr(0, dot) + suffix + file_name.substr(dot);
}

} // namespace

std::string automatic_file_name(std::string_view stem, const local_date_time& time,
                                const format_locale& locale) {
    return std::string(stem) + " " + format_file_time_stamp(time, locale) + ".csv";
}

std::filesystem::path reports_folder(const std::filesystem::path& documents_root) {
    return documents_root / "Reports";
}

std::optional<std::filesystem::path> create_unused_file(const std::filesystem::path& folder,
                                                        const std::string& file_name) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder, error)) {
        return std::nullopt;
    }
    for (int n = 1; n <= max_numbered_names; ++n) {
        const std::filesystem::path path = folder / numbered_name(file_name, n);
        // O_EXCL makes the test for a free name and its creation one step; a separate existence
        // check would let another program take the name in between.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Only a taken name is worth another number; an error such as denied permission ends the
        // search.
        if (errno != EEXIST) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

int save_table_as_new_file(const std::filesystem::path& folder, const std::string& file_name,
                           const table_source& table, bool write_last_line) {
    const auto path = create_unused_file(folder, file_name);
    if (!path) {
        return 1;
    }
    if (core::write_datagridview_to_file(path->string(), table, write_last_line) != 0) {
        std::error_code error;
        // With the error_code overload a failed removal does not throw, and the caller still gets
        // 1.
        std::filesystem::remove(*path, error);
        return 1;
    }
    return 0;
}

} // namespace Brellan
