/*
 * Reads a small file whole into memory and reports failed system calls as a state and a text. The
 * file is opened without waiting, checked through its descriptor and then read under a fixed
 * limit. A small owner object closes the descriptor on each return.
 */
#include "meter_link/input_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Brellan {

namespace {

// Closes the descriptor on every way out.
class descriptor {
public:
    explicit descriptor(int fd) : fd_(fd) {}
    ~descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same descriptor twice, and the number might by then belong to another
    // file.
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

input_file unreadable(std::string problem) {
    input_file file;
    file.state = input_file::status::unreadable;
    file.problem = std::move(problem);
    return file;
}

const std::string too_long = "longer than 1 MiB";

} // namespace

input_file read_input_file(const std::filesystem::path& path) {
    // O_NONBLOCK: opening a FIFO (or a device) must not wait for the other end.
    const descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            // A default input_file already has the state missing.
            return {};
        }
        return unreadable(std::strerror(errno));
    }
    struct stat info {};
    // Asks the open descriptor, not the path, so the file checked is the one read even if the path
    // is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0) {
        return unreadable(std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return unreadable("not a regular file");
    }
    if (info.st_size > static_cast<off_t>(max_input_file_bytes)) {
        return unreadable(too_long);
    }
    // The size may change while the file is read: the bound holds for what is read, too.
    input_file file;
    file.state = input_file::status::ok;
    // One byte over the limit tells the cases apart: exactly 1048576 bytes are accepted, 1048577
    // are refused.
    file.content.resize(max_input_file_bytes + 1);
    std::size_t got = 0;
    while (got < file.content.size()) {
        const ssize_t n = ::read(fd.get(), file.content.data() + got, file.content.size() - got);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return unreadable(std::strerror(errno));
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got > max_input_file_bytes) {
        return unreadable(too_long);
    }
    file.content.resize(got);
    file.content.shrink_to_fit();
    return file;
}

std::string_view without_byte_order_mark(std::string_view content) {
    if (content.starts_with("\xEF\xBB\xBF")) {
        content.remove_prefix(3);
    }
    return content;
}

} // namespace Brellan
