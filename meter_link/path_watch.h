// Telling when something appears at a path: a device node, or the /dev/serial/by-id link that udev
// makes for a USB meter plugged in again, seen the moment it is made rather than at the next poll.
//
// On Linux this is inotify on the folder that holds each path, matched by name: a link is watched
// through its folder (made, or renamed over an older one), never through what it points at. When the
// folder itself is missing (udev removes /dev/serial/by-id with the last USB serial device) the watch
// sits on the nearest folder above that exists and moves down as the folders are made. No inotify
// (or no watch left to give) means nothing is ever reported; callers keep a poll of their own for that.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace Brellan {

class path_watch {
public:
    path_watch();
    ~path_watch();
    path_watch(const path_watch&) = delete;
    path_watch& operator=(const path_watch&) = delete;

    // False when the system gave no inotify instance.
    bool available() const { return inotify_fd_ >= 0; }
    // From now on, report these paths (the set given before is dropped). Any thread.
    void watch(const std::vector<std::filesystem::path>& paths);
    // Waits up to timeout_ms (-1: without end) until one of the watched paths appears: an entry of that
    // name was made in its folder, moved there, or had its owner or mode changed (udev gives a new node
    // its group and mode just after the kernel made it). Returns those paths, each once, as given to
    // watch(); empty at the time-out or after wake(). One thread at a time.
    std::vector<std::filesystem::path> wait(int timeout_ms);
    // Makes the wait() under way, or else the next one, return at once.
    void wake();

private:
    struct target {
        std::filesystem::path path; // as given
        int folder_watch = -1;      // inotify watch of the nearest existing folder on the way to it
        std::string name;           // the entry of that folder on the way: the path's own name, or a folder
        bool last = false;          // whether `name` is the path's own name
    };
    // Puts the watches where the targets now need them and drops the others.
    void arm_locked();
    // arm_locked() after folders on the way were made or went away, adding to `appeared` the targets
    // that now sit on another folder and exist (made before that folder was watched); every target
    // that exists when `everything` (events were lost).
    void rearm_locked(bool everything, std::vector<std::filesystem::path>& appeared);

    int inotify_fd_ = -1;
    int wake_fd_ = -1;
    std::mutex mutex_; // targets_ and the watches: watch() runs on the caller's thread, wait() on another
    std::vector<target> targets_;
    std::vector<int> watches_;
};

} // namespace Brellan
