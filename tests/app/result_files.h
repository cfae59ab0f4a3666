// What the window tests read back of the files the workflows write: the Reports folder of a started
// window, a file's CR LF lines, and whether a file is still held open.
#pragma once

#include "panel_window.h"
#include "tests/support/meter_fixture.h"
#include "workflows/report_files.h"

#include <QString>
#include <QStringList>
#include <filesystem>
#include <system_error>

namespace Brellan::testing {

inline std::filesystem::path reports(started_window& s) {
    return reports_folder(s.link().documents_root());
}

// The file's lines without their CR LF; a last line without its end is kept as it is.
inline QStringList lines_of(const std::filesystem::path& path) {
    QStringList lines = QString::fromStdString(test_support::read_file(path)).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.back().isEmpty()) {
        lines.pop_back();
    }
    return lines;
}

// Whether the process still holds a descriptor open on `path`.
inline bool held_open(const std::filesystem::path& path) {
    const std::filesystem::path target = std::filesystem::canonical(path);
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(e.path(), error) == target) {
            return true;
        }
    }
    return false;
}

} // namespace Brellan::testing
