#include "station_feed/password_file.h"

#include "station_feed/utf8_text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Brellan::feed {

namespace {

// "a named pipe", ... for what is not a regular file; empty for the rest.
std::string kind_of_file(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a named pipe";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    return {};
}

} // namespace

password_reading read_password_file(const std::string& path) {
    password_reading r;
    const std::string named = "The password file \"" + path + "\"";
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        r.problem = named + " cannot be read: " + std::strerror(errno) + ".";
        return r;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const std::string kind = kind_of_file(st.st_mode);
        ::close(fd);
        r.problem =
            named + (kind.empty() ? " is not a regular file." : " is " + kind + ", not a regular file.");
        return r;
    }
    // The longest password and CR LF: whatever comes after the first line is not read.
    constexpr std::size_t limit = max_mqtt_string_bytes + 2;
    std::string text(limit, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            r.problem = named + " cannot be read: " + std::strerror(error) + ".";
            return r;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
        if (text.find('\n', got - static_cast<std::size_t>(n)) < got) {
            break;
        }
    }
    ::close(fd);
    text.resize(got);
    if (text.empty()) {
        r.problem = named + " is empty.";
        return r;
    }
    const std::size_t line_end = text.find('\n');
    std::string line = text.substr(0, line_end);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    if (line.empty()) {
        r.problem = named + " has an empty first line; the password is read from it.";
        return r;
    }
    // Read to its limit without a line end: the first line goes on beyond it.
    if (line.size() > max_mqtt_string_bytes || (line_end == std::string::npos && got == limit)) {
        r.problem = named + " holds a password longer than " + std::to_string(max_mqtt_string_bytes) +
                    " bytes, the most MQTT allows.";
        return r;
    }
    r.password = std::move(line);
    return r;
}

} // namespace Brellan::feed
