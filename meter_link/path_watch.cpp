#include "meter_link/path_watch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <poll.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace Brellan {

namespace {

// What is asked of every watched folder: entries made, moved in or given another owner or mode, and
// the folder itself going away (removed, or renamed so that the path no longer leads through it).
constexpr uint32_t folder_events =
    IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

void add_once(std::vector<std::filesystem::path>& paths, const std::filesystem::path& path) {
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) {
        paths.push_back(path);
    }
}

} // namespace

path_watch::path_watch() {
    inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

path_watch::~path_watch() {
    for (const int fd : {inotify_fd_, wake_fd_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void path_watch::watch(const std::vector<std::filesystem::path>& paths) {
    std::lock_guard lock(mutex_);
    targets_.clear();
    for (const auto& path : paths) {
        targets_.push_back(target{path, -1, {}, false});
    }
    arm_locked();
}

void path_watch::arm_locked() {
    if (inotify_fd_ < 0) {
        return;
    }
    std::vector<int> used;
    for (target& t : targets_) {
        std::error_code ec;
        std::filesystem::path path = std::filesystem::absolute(t.path, ec).lexically_normal();
        if (!path.has_filename()) {
            path = path.parent_path(); // "by-id/" names the folder by-id
        }
        std::filesystem::path folder = path.parent_path();
        std::string name = path.filename().string();
        bool last = true;
        while (!std::filesystem::is_directory(folder, ec) && folder.has_relative_path()) {
            name = folder.filename().string();
            folder = folder.parent_path();
            last = false;
        }
        t.folder_watch = ::inotify_add_watch(inotify_fd_, folder.c_str(), folder_events);
        t.name = name;
        t.last = last;
        if (t.folder_watch >= 0 && std::find(used.begin(), used.end(), t.folder_watch) == used.end()) {
            used.push_back(t.folder_watch);
        }
    }
    for (const int w : watches_) {
        if (std::find(used.begin(), used.end(), w) == used.end()) {
            ::inotify_rm_watch(inotify_fd_, w);
        }
    }
    watches_ = std::move(used);
}

void path_watch::rearm_locked(bool everything, std::vector<std::filesystem::path>& appeared) {
    std::vector<std::pair<int, std::string>> before;
    for (const target& t : targets_) {
        before.emplace_back(t.folder_watch, t.name);
    }
    arm_locked();
    for (std::size_t k = 0; k < targets_.size(); ++k) {
        const target& t = targets_[k];
        if (!everything && before[k] == std::pair(t.folder_watch, t.name)) {
            continue; // its own folder's events reached us
        }
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(t.path, ec))) {
            add_once(appeared, t.path);
        }
    }
}

std::vector<std::filesystem::path> path_watch::wait(int timeout_ms) {
    using steady = std::chrono::steady_clock;
    const auto deadline = steady::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    std::vector<std::filesystem::path> appeared;
    for (;;) {
        int left = -1;
        if (timeout_ms >= 0) {
            const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now());
            left = static_cast<int>(std::max<std::chrono::milliseconds::rep>(rest.count(), 0));
        }
        pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {inotify_fd_, POLLIN, 0}};
        if (::poll(fds, 2, left) < 0 && errno != EINTR) {
            return appeared;
        }
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &count, sizeof count);
            return appeared;
        }
        if (fds[1].revents & POLLIN) {
            alignas(inotify_event) char buffer[4096];
            bool moved = false;    // a folder on the way to a path was made or went away
            bool overflow = false; // events were lost
            std::lock_guard lock(mutex_);
            for (;;) {
                const ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
                if (n <= 0) {
                    break; // drained (the descriptor does not block)
                }
                for (const char* p = buffer; p < buffer + n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(p);
                    p += sizeof(inotify_event) + event->len;
                    if (event->mask & IN_Q_OVERFLOW) {
                        overflow = true;
                        continue;
                    }
                    if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                        // A watch dropped by arm_locked() ends with IN_IGNORED too: only ours count.
                        moved =
                            moved || std::find(watches_.begin(), watches_.end(), event->wd) != watches_.end();
                        continue;
                    }
                    if (event->len == 0) {
                        continue; // the folder's own attributes
                    }
                    const std::string_view name(event->name); // padded with NULs to its length
                    for (const target& t : targets_) {
                        if (t.folder_watch != event->wd || t.name != name) {
                            continue;
                        }
                        if (t.last) {
                            add_once(appeared, t.path);
                        } else if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                            moved = true;
                        }
                    }
                }
            }
            if (moved || overflow) {
                // A path may have been completed before its new folder was watched.
                rearm_locked(overflow, appeared);
            }
            if (!appeared.empty()) {
                return appeared;
            }
        }
        if (timeout_ms >= 0 && steady::now() >= deadline) {
            return appeared;
        }
    }
}

void path_watch::wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

} // namespace Brellan
