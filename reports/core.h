// The display text of measured values and the export of result tables to comma-separated files.
// core has no state: its operations are static and need no instance.
#pragma once

#include "reports/table_source.h"

#include <filesystem>
#include <string>

namespace Brellan {

class core {
public:
    // The text in which a measured value is shown: a mantissa with sig_figs decimals (1, 2 or 3), "e"
    // and a plain integer exponent: 0.000123456 gives 1.2e-4, 1.23e-4 or 1.235e-4. Zero, negative
    // values, NaN and +infinity give 0.0e0, 0.00e0 or 0.000e0; any other sig_figs gives an empty text.
    static std::string get_scientific_notation(double value, int sig_figs);

    // Writes the table to the file at the full path file_name (UTF-8, CR LF after every line, texts
    // unquoted), leaving out the last row when write_last_line is false. 0 on success, 1 on failure.
    // The table is written into a file of its own beside file_name, synced, and renamed over it once
    // whole, so a failed export leaves no half-written file and an older file keeps its content.
    static int write_datagridview_to_file(const std::string& file_name, const table_source& dgv,
                                          bool write_last_line);

    // Writes the table to file_name in the folder <documents folder>/<root_sub_dir>/Reports, creating
    // missing folders. 0 on success, 1 on failure.
    static int write_datagridview_to_file(const std::string& root_sub_dir, const std::string& file_name,
                                          const table_source& dgv, bool write_last_line);

    // The folder overload's work with the documents folder given: <documents_folder>/<root_sub_dir>/
    // Reports/<file_name>. Tests point it at a private folder.
    static int write_datagridview_to_reports_folder(const std::filesystem::path& documents_folder,
                                                    const std::string& root_sub_dir,
                                                    const std::string& file_name, const table_source& dgv,
                                                    bool write_last_line);
};

} // namespace Brellan
