// What the window tests read back of the files the workflows write: the Reports folder of a started
// window and a file's CR LF lines.
#pragma once

#include "panel_window.h"
#include "tests/support/meter_fixture.h"
#include "workflows/report_files.h"

#include <QString>
#include <QStringList>
#include <filesystem>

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

} // namespace Brellan::testing
