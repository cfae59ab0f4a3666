// The open recording file of the Flash Capture page: one text line per results row, kept open while
// recording runs. A recording is a log of a run that may last hours, so no line may wait in a buffer
// of ours: every line goes to the operating system with its own write as it is written, the file is
// synced to the disk at least every 5 seconds while lines come in (checked on each write, and by
// sync_if_due, which the window calls on every cycle of its live loop) and when it is closed.
//
// Text is UTF-8 without byte-order mark, every line ended by CR LF. No widgets.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace Brellan {

class recording_file {
public:
    using clock_function = std::function<std::chrono::steady_clock::time_point()>;
    // A failure's text: the operating system's description of the error.
    using error_text = std::optional<std::string>;

    static constexpr std::chrono::seconds sync_interval{5};

    // `now` is the clock the sync interval is measured with (tests pass their own).
    explicit recording_file(clock_function now = std::chrono::steady_clock::now);
    ~recording_file(); // closes the file (synced) when one is open
    recording_file(const recording_file&) = delete;
    recording_file& operator=(const recording_file&) = delete;

    // Creates a new file `file_name` in `folder` (made when missing). A file of that name is never
    // replaced: the new one is then "<name> (2).csv", "(3)", ... An open file is closed first.
    error_text open_new(const std::filesystem::path& folder, const std::string& file_name);
    // Creates the file at `path`, replacing one that exists (the user chose it in a save dialog).
    error_text open_replacing(const std::filesystem::path& path);
    // Opens the file at `path` to add lines at its end, creating it when missing, so that one log
    // grows over several runs (brellan-cli). `was_empty` tells whether the file held nothing yet: only
    // then does it need its header line.
    error_text open_appending(const std::filesystem::path& path, bool& was_empty);

    bool is_open() const { return fd_ >= 0; }
    // The open file, or the last one that was open.
    const std::filesystem::path& path() const { return path_; }

    // Writes `text` and CR LF. On failure the file stays open; the caller decides to close it. A line
    // that a full disk took only in part is cut off again (and the file synced), so the file ends
    // with its last whole line.
    error_text write_line(std::string_view text);
    // Syncs the file when lines were written since the last sync and that was sync_interval ago.
    error_text sync_if_due();
    // Syncs and closes the file. Nothing happens when none is open.
    error_text close();

private:
    error_text open_fd(const std::filesystem::path& path, int flags);
    error_text sync();
    void cut_back_to(off_t length);

    clock_function now_;
    int fd_ = -1;
    std::filesystem::path path_;
    std::chrono::steady_clock::time_point last_sync_{};
    bool unsynced_ = false;
};

} // namespace Brellan
