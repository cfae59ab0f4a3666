#include "station/station_log.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace Brellan::station {

void log_line(log_priority priority, std::string_view text) {
    static const bool terminal = ::isatty(STDERR_FILENO) == 1;
    std::string line;
    line.reserve(text.size() + 5);
    if (!terminal) {
        line += '<';
        line += static_cast<char>('0' + static_cast<int>(priority));
        line += '>';
    }
    // A meter's id or a file name could hold a line end; it would start a line of its own.
    for (const char c : text) {
        line += c == '\n' || c == '\r' ? ' ' : c;
    }
    line += '\n';
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return; // nowhere to tell it
        }
        done += static_cast<std::size_t>(n);
    }
}

} // namespace Brellan::station
