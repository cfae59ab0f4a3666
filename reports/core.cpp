#include "reports/core.h"

#include "meter_link/documents_folder.h"
#include "reports/dotnet_format.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace Brellan {
namespace {

// The mantissa of a positive finite value for its exponent e = floor(log10(value)).
double mantissa_of(double value, int exponent) {
    // The power of ten goes through single precision before it multiplies, so a mantissa can differ
    // from the exact quotient in its last binary digits: 987 gives 9.8699997..., shown 9.9.
    const auto power = static_cast<float>(std::pow(10.0, -exponent));
    if (std::isnormal(power)) {
        return value * static_cast<double>(power);
    }
    // Beyond about 1e38 and below about 1e-38 a float cannot hold the power of ten (it would give
    // 0, a few stray bits or infinity, and so a mantissa of 0, nonsense or inf); there the power is
    // taken with the full range of long double instead.
    return static_cast<double>(static_cast<long double>(value) *
                               std::pow(10.0L, static_cast<long double>(-exponent)));
}

// Owns a file descriptor and collects output in a buffer written out in large pieces.
class csv_file {
public:
    // new_file: created exclusively (the export's own file, renamed at the end); existing: a device or
    // pipe opened for writing.
    enum kind { new_file, existing };
    csv_file(const char* path, kind k)
        : fd_(::open(path,
                     k == new_file ? O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC
                                   : O_WRONLY | O_CLOEXEC | O_NONBLOCK,
                     0666)),
          sync_(k == new_file) {
        buffer_.reserve(buffer_limit + 4096);
    }
    csv_file(const csv_file&) = delete;
    csv_file& operator=(const csv_file&) = delete;
    ~csv_file() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    bool is_open() const { return fd_ >= 0; }

    void append(const std::string& text) { buffer_ += text; }
    void append(char c) { buffer_ += c; }

    // Writes the buffer out once it is large; false on a write error.
    bool flush_if_full() { return buffer_.size() < buffer_limit || flush(); }

    bool flush() {
        const char* p = buffer_.data();
        std::size_t left = buffer_.size();
        while (left > 0) {
            const ssize_t written = ::write(fd_, p, left);
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            p += written;
            left -= static_cast<std::size_t>(written);
        }
        buffer_.clear();
        return true;
    }

    // Flushes, syncs to disk and closes; a failing sync or close (a full disk on a network file
    // system) is a failure too.
    bool close() {
        const bool flushed = flush() && (!sync_ || ::fsync(fd_) == 0);
        const int result = ::close(fd_);
        fd_ = -1;
        return flushed && result == 0;
    }

private:
    static constexpr std::size_t buffer_limit = 64 * 1024;
    int fd_;
    bool sync_;
    std::string buffer_;
};

// Writes the table into `file` (open, empty); false on any failure.
bool write_rows(csv_file& file, const table_source& dgv, int columns, bool write_last_line) {
    for (int c = 0; c < columns; ++c) {
        if (c > 0) {
            file.append(',');
        }
        file.append(dgv.header_text(c));
    }
    file.append("\r\n");
    const int rows = std::max(0, write_last_line ? dgv.row_count() : dgv.row_count() - 1);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const std::optional<std::string> cell = dgv.cell_text(r, c);
            if (!cell) {
                return false;
            }
            if (c > 0) {
                file.append(',');
            }
            file.append(*cell);
        }
        file.append("\r\n");
        if (!file.flush_if_full()) {
            return false;
        }
    }
    return file.close();
}

// A name beside `file_name` for the file being written, unique within this machine's processes.
std::string part_file_name(const std::string& file_name) {
    static std::atomic<unsigned> counter{0};
    return file_name + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// The table goes into a file of its own beside the target, which replaces the target only once it is
// whole and on disk: a failed export (a full disk, a cell without a value) leaves no half-written
// file, and an older file of that name stays as it was.
int write_table(const std::string& file_name, const table_source& dgv, bool write_last_line) {
    const int columns = dgv.column_count();
    if (columns <= 0) {
        return 1;
    }
    // An existing target that is not a regular file (a device, a pipe) is written into as it is;
    // renaming over it would replace the device itself. A link is followed to the file it names.
    std::string target = file_name;
    struct stat info {};
    if (::stat(file_name.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) {
            csv_file file(file_name.c_str(), csv_file::existing);
            return file.is_open() && write_rows(file, dgv, columns, write_last_line) ? 0 : 1;
        }
        char resolved[PATH_MAX];
        if (::realpath(file_name.c_str(), resolved) != nullptr) {
            target = resolved;
        }
    }
    const std::string part = part_file_name(target);
    bool written = false;
    {
        csv_file file(part.c_str(), csv_file::new_file);
        if (!file.is_open()) {
            return 1;
        }
        try {
            written = write_rows(file, dgv, columns, write_last_line);
        } catch (...) {
            written = false;
        }
    }
    if (!written || ::rename(part.c_str(), target.c_str()) != 0) {
        ::unlink(part.c_str());
        return 1;
    }
    return 0;
}

} // namespace

std::string core::get_scientific_notation(double value, int sig_figs) {
    if (sig_figs < 1 || sig_figs > 3) {
        return {};
    }
    // Zero, negative values and NaN show as zero; so does +infinity, which has no exponent to show.
    int exponent = 0;
    double mantissa = 0.0;
    if (value > 0.0 && std::isfinite(value)) {
        exponent = static_cast<int>(std::floor(std::log10(value)));
        mantissa = mantissa_of(value, exponent);
    }
    // The mantissa is not brought back into [1, 10) after rounding: 0.99996 with 3 decimals shows
    // 10.000e-1.
    std::string text = format_fixed(mantissa, sig_figs);
    text += 'e';
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, exponent);
    text.append(digits, result.ptr);
    return text;
}

int core::write_datagridview_to_file(const std::string& file_name, const table_source& dgv,
                                     bool write_last_line) {
    try {
        return write_table(file_name, dgv, write_last_line);
    } catch (...) {
        // Out of memory, or a table model that throws: the export failed, the caller says so.
        return 1;
    }
}

int core::write_datagridview_to_file(const std::string& root_sub_dir, const std::string& file_name,
                                     const table_source& dgv, bool write_last_line) {
    try {
        return write_datagridview_to_reports_folder(user_documents_folder(), root_sub_dir, file_name, dgv,
                                                    write_last_line);
    } catch (...) {
        return 1;
    }
}

int core::write_datagridview_to_reports_folder(const std::filesystem::path& documents_folder,
                                               const std::string& root_sub_dir, const std::string& file_name,
                                               const table_source& dgv, bool write_last_line) {
    try {
        if (documents_folder.empty()) {
            // No documents folder known: never fall back to writing below the working directory.
            return 1;
        }
        // The personality folder may come with a Windows separator ("TVR\"); it names a folder below
        // the documents folder here, never an absolute path.
        std::string sub_dir = root_sub_dir;
        std::replace(sub_dir.begin(), sub_dir.end(), '\\', '/');
        const std::filesystem::path folder =
            documents_folder / std::filesystem::path(sub_dir).relative_path() / "Reports";
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error || !std::filesystem::is_directory(folder, error)) {
            return 1;
        }
        return write_table((folder / file_name).string(), dgv, write_last_line);
    } catch (...) {
        return 1;
    }
}

} // namespace Brellan
