#include "meter_link/serial_port.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace Brellan {

namespace {

// Milliseconds from now to `deadline`, rounded up so that a poll never wakes before it and loops.
int millis_until(std::chrono::steady_clock::time_point deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
        return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(ms);
}

} // namespace

serial_port::open_result serial_port::open(const std::filesystem::path& device,
                                           std::unique_ptr<serial_port>& port) {
    port.reset();
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno == EACCES || errno == EPERM ? open_result::permission_denied : open_result::cannot_open;
    }
    // TIOCEXCL keeps other programs from opening the device while we hold it (root can still open it,
    // which is why the flock follows: programs that share ports politely take one).
    if (::ioctl(fd, TIOCEXCL) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return open_result::cannot_open;
    }
    std::unique_ptr<serial_port> opened(new serial_port(fd));

    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        return open_result::line_settings_failed;
    }
    ::cfmakeraw(&tio); // binary: no parity check, no character translation, no XON/XOFF
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | IGNBRK | BRKINT | PARMRK);
    if (::cfsetispeed(&tio, B115200) != 0 || ::cfsetospeed(&tio, B115200) != 0 ||
        ::tcsetattr(fd, TCSANOW, &tio) != 0) {
        return open_result::line_settings_failed;
    }
    // DTR and RTS off. A device without modem lines (a pseudo-terminal) refuses the request; that is
    // not a failure.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(fd, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
        return open_result::line_settings_failed;
    }

    // Reads return at once with what has arrived: the descriptor is non-blocking, so an empty queue
    // gives EAGAIN. VMIN 1 (not 0) keeps a read of 0 bytes meaning what it means on a file: the line
    // has hung up. With VMIN 0 the tty layer would answer an empty queue with 0 as well.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        return open_result::timeouts_failed;
    }
    port = std::move(opened);
    return open_result::ok;
}

serial_port::~serial_port() {
    close();
}

void serial_port::close() {
    if (fd_ >= 0) {
        // Exclusive mode belongs to the line, not to our descriptor: a pseudo-terminal (or any tty
        // that another process still holds open) keeps it after we close, and the next open of the
        // port by anyone but root would then fail. Hand the line back before closing.
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_); // also releases the flock
        fd_ = -1;
    }
    in_pos_ = in_len_ = 0;
}

std::optional<int> serial_port::bytes_waiting() {
    if (fd_ < 0) {
        return std::nullopt;
    }
    int queued = 0;
    if (::ioctl(fd_, FIONREAD, &queued) != 0) {
        return std::nullopt;
    }
    return static_cast<int>(in_len_ - in_pos_) + queued;
}

bool serial_port::fill() {
    if (fd_ < 0 || failed_) {
        return false;
    }
    for (;;) {
        const ssize_t got = ::read(fd_, in_.data(), in_.size());
        if (got > 0) {
            in_pos_ = 0;
            in_len_ = static_cast<std::size_t>(got);
            return true;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true; // nothing there yet
        }
        // read() of 0 on a non-blocking line means the other end has gone; EIO is the same on a
        // pseudo-terminal whose master closed, and on a USB adapter that was unplugged.
        failed_ = true;
        return false;
    }
}

int serial_port::read_byte(unsigned char& byte) {
    if (in_pos_ == in_len_) {
        in_pos_ = in_len_ = 0;
        if (!fill()) {
            return -1;
        }
        if (in_len_ == 0) {
            return 0;
        }
    }
    byte = in_[in_pos_++];
    return 1;
}

bool serial_port::wait_readable(std::chrono::steady_clock::time_point deadline) {
    if (in_pos_ < in_len_ || fd_ < 0 || failed_) {
        return true;
    }
    for (;;) {
        pollfd pfd{fd_, POLLIN, 0};
        const int ms = millis_until(deadline);
        const int n = ::poll(&pfd, 1, ms);
        if (n > 0) {
            return true; // POLLIN, or POLLHUP/POLLERR, which the next read reports as a failure
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return true; // let the read find out what is wrong
        }
        if (ms == 0 || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
    }
}

bool serial_port::write_byte(unsigned char byte) {
    if (fd_ < 0) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + write_timeout;
    for (;;) {
        const ssize_t put = ::write(fd_, &byte, 1);
        if (put == 1) {
            return true;
        }
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return false;
        }
        // Output queue full: wait for room, within the write time-out.
        pollfd pfd{fd_, POLLOUT, 0};
        const int ms = millis_until(deadline);
        if (ms == 0) {
            return false;
        }
        const int n = ::poll(&pfd, 1, ms);
        if (n < 0 && errno != EINTR) {
            return false;
        }
        if (n > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return false;
        }
    }
}

} // namespace Brellan
