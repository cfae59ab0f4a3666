/*
 * Appends a meter's lines to a CSV file chosen by the date of each line, not by the clock. write()
 * compares that date with day_, closes the file of another day, and opens the new one only when a
 * line needs it. A failed open, write or sync ends in stop(), which sets stopped_ so that later
 * lines of that day are dropped without a message, until a new day or close() clears it. The
 * public methods take mutex_; stop() and same_day() rely on it being held.
 */
#include "station/daily_reading_file.h"

#include <array>
#include <cstdio>

namespace Brellan::station {

std::string daily_file_name(std::string_view serial_number, const local_date_time& day) {
    std::string name;
    // Compared as unsigned, so that bytes from 0x80 up are kept where char is signed. "AB/12" on 7
    // March 2026 gives "AB_12_2026-03-07.csv".
    for (const char c : serial_number) {
        const auto u = static_cast<unsigned char>(c);
        name += c == '/' || u < 0x20 || u == 0x7F ? '_' : c;
    }
    if (name.find_first_not_of('.') == std::string::npos) {
        name = "meter";
    }
    std::array<char, 16> date{};
    std::snprintf(date.data(), date.size(), "%04d-%02d-%02d", day.year, day.month, day.day);
    return name + "_" + date.data() + ".csv";
}

daily_reading_file::daily_reading_file(std::filesystem::path folder, std::string serial_number)
    : folder_(std::move(folder)), serial_number_(std::move(serial_number)) {}

daily_reading_file::~daily_reading_file() {
    close();
}

bool daily_reading_file::same_day(const local_date_time& t) const {
    return day_ && day_->year == t.year && day_->month == t.month && day_->day == t.day;
}

std::optional<std::string> daily_reading_file::stop(const std::string& reason) {
    file_.close(); // what it took is on the disk; its own failure adds nothing to the message
    stopped_ = true;
    return "file \"" + file_.path().string() + "\" stopped: " + reason;
}

std::optional<std::string> daily_reading_file::write(const local_time_ms& t, std::string_view line) {
    const std::lock_guard lock(mutex_);
    if (!same_day(t.time)) {
        if (file_.is_open()) {
            file_.close();
        }
        // Set before the open is tried, so that a failed open counts for this day and is not
        // repeated at each line.
        day_ = t.time;
        stopped_ = false;
    }
    if (stopped_) {
        return std::nullopt;
    }
    if (!file_.is_open()) {
        std::error_code ec;
        // The error is not looked at: without the folder the open below fails, and its message is
        // the one returned.
        std::filesystem::create_directories(folder_, ec);
        bool was_empty = false;
        if (auto failure =
                file_.open_appending(folder_ / daily_file_name(serial_number_, t.time), was_empty)) {
            return stop(*failure);
        }
        // A file continued on the same day already has its header.
        if (was_empty) {
            if (auto failure = file_.write_line(live_readings_header_line())) {
                return stop(*failure);
            }
        }
    }
    if (auto failure = file_.write_line(line)) {
        return stop(*failure);
    }
    return std::nullopt;
}

std::optional<std::string> daily_reading_file::sync_if_due() {
    const std::lock_guard lock(mutex_);
    if (auto failure = file_.sync_if_due()) {
        return stop(*failure);
    }
    return std::nullopt;
}

std::optional<std::string> daily_reading_file::close() {
    const std::lock_guard lock(mutex_);
    day_.reset(); // the next line opens the file again, a stopped one too
    stopped_ = false;
    if (!file_.is_open()) {
        return std::nullopt;
    }
    if (auto failure = file_.close()) {
        return "file \"" + file_.path().string() + "\" could not be closed: " + *failure;
    }
    return std::nullopt;
}

bool daily_reading_file::stopped() const {
    const std::lock_guard lock(mutex_);
    return stopped_;
}

std::filesystem::path daily_reading_file::path() const {
    const std::lock_guard lock(mutex_);
    return file_.path();
}

} // namespace Brellan::station
