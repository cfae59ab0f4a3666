#include "workflows/recording_file.h"

#include "workflows/report_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace Brellan {

namespace {

std::string system_error_text(int error) {
    return std::strerror(error);
}

} // namespace

recording_file::recording_file(clock_function now) : now_(std::move(now)) {}

recording_file::~recording_file() {
    close();
}

recording_file::error_text recording_file::open_new(const std::filesystem::path& folder,
                                                    const std::string& file_name) {
    close();
    path_ = folder / file_name;
    errno = 0;
    const auto created = create_unused_file(folder, file_name);
    if (!created) {
        // create_unused_file leaves errno at the failure of the folder or the file.
        return system_error_text(errno != 0 ? errno : EIO);
    }
    // The file was just created, empty and ours; no O_CREAT here, so a file someone removed in
    // between is not made again behind their back.
    return open_fd(*created, O_WRONLY | O_APPEND | O_CLOEXEC);
}

recording_file::error_text recording_file::open_replacing(const std::filesystem::path& path) {
    close();
    return open_fd(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
}

recording_file::error_text recording_file::open_appending(const std::filesystem::path& path,
                                                          bool& was_empty) {
    close();
    was_empty = false;
    if (auto failure = open_fd(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC)) {
        return failure;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        const int error = errno;
        close();
        return system_error_text(error);
    }
    was_empty = st.st_size == 0;
    return std::nullopt;
}

recording_file::error_text recording_file::open_fd(const std::filesystem::path& path, int flags) {
    path_ = path;
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        return system_error_text(errno);
    }
    fd_ = fd;
    last_sync_ = now_();
    unsynced_ = false;
    return std::nullopt;
}

recording_file::error_text recording_file::write_line(std::string_view text) {
    if (fd_ < 0) {
        return system_error_text(EBADF);
    }
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text);
    line.append("\r\n");
    // Where the line begins: the end of the file (an appending descriptor's own position is still 0
    // before its first write). Only a regular file can be cut back; a pipe or a terminal has no end.
    struct stat st {};
    const bool can_cut = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    // One write for the whole line as a rule; a short write (a signal, a nearly full disk) goes on
    // with the rest, and the error of the write that cannot go on is the one reported.
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            if (done > 0 && can_cut) {
                cut_back_to(st.st_size);
            }
            return system_error_text(error);
        }
        done += static_cast<std::size_t>(n);
    }
    unsynced_ = true;
    return sync_if_due();
}

void recording_file::cut_back_to(off_t length) {
    // A full disk took part of the line: the file must still end at its last whole line, so that a
    // reader (a spreadsheet, brellan-cli appending the next run) never meets a half row. Shrinking
    // needs no new blocks, so it works on the disk that refused the rest. The position goes back too,
    // for a descriptor that does not append.
    if (::ftruncate(fd_, length) == 0) {
        ::lseek(fd_, length, SEEK_SET);
        sync();
    }
}

recording_file::error_text recording_file::sync_if_due() {
    if (fd_ < 0 || !unsynced_ || now_() - last_sync_ < sync_interval) {
        return std::nullopt;
    }
    return sync();
}

recording_file::error_text recording_file::sync() {
    // EINVAL: a special file (a pipe, a terminal) that has nothing to put on a disk.
    if (::fsync(fd_) != 0 && errno != EINVAL) {
        return system_error_text(errno);
    }
    last_sync_ = now_();
    unsynced_ = false;
    return std::nullopt;
}

recording_file::error_text recording_file::close() {
    if (fd_ < 0) {
        return std::nullopt;
    }
    error_text error = sync();
    // The descriptor is released whatever the sync said; the first error is the one reported.
    if (::close(fd_) != 0 && !error) {
        error = system_error_text(errno);
    }
    fd_ = -1;
    return error;
}

} // namespace Brellan
