// The station's file of one meter: one CSV file per day in the station's folder, named by the
// meter's serial number and the date ("ZV10000_2026-12-20.csv"), holding the lines of the window's
// live-readings file (header once, then one line per reading). A station started again on the same
// day goes on at the end of that day's file. The file is a recording_file: every line reaches the
// operating system as it is written, and a disk that refuses a line leaves no half line behind.
//
// A line that cannot be written (a full or read-only disk, a folder that cannot be made) stops the
// file: the caller is told once, and no further line is tried until the next day's file. Thread-safe:
// the meter's reader writes, the station's main thread syncs and closes.
#pragma once

#include "live_trend/live_readings_log.h"
#include "workflows/recording_file.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace Brellan::station {

// "<serial number>_<yyyy-mm-dd>.csv"; a character that cannot be in a file name ('/', control
// characters) is written as '_', and a serial number that is empty or all dots becomes "meter".
std::string daily_file_name(std::string_view serial_number, const local_date_time& day);

class daily_reading_file {
public:
    daily_reading_file(std::filesystem::path folder, std::string serial_number);
    ~daily_reading_file();
    daily_reading_file(const daily_reading_file&) = delete;
    daily_reading_file& operator=(const daily_reading_file&) = delete;

    // Writes `line` (without line end) into the file of the day of `t`. When this stops the file, the
    // sentence that says so ("file \"...\" stopped: No space left on device").
    std::optional<std::string> write(const local_time_ms& t, std::string_view line);
    // Syncs a file that has unsynced lines from 5 s ago; a failure stops it as write() does.
    std::optional<std::string> sync_if_due();
    // Closes the day's file, synced; the next line opens it again (a stopped file is tried again).
    std::optional<std::string> close();

    bool stopped() const;
    // The file in use or last used.
    std::filesystem::path path() const;

private:
    std::optional<std::string> stop(const std::string& reason);
    bool same_day(const local_date_time& t) const;

    const std::filesystem::path folder_;
    const std::string serial_number_;
    mutable std::mutex mutex_;
    recording_file file_;
    std::optional<local_date_time> day_; // the day of the open (or stopped) file
    bool stopped_ = false;
};

} // namespace Brellan::station
