#include "app/preferences_store.h"

#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace Brellan {

namespace {

QSettings preferences() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Brellan"),
                     QStringLiteral("Brellan"));
}

// Takes group and other access away from a file or folder of ours (never one of another user's,
// never through a symbolic link) and makes sure the owner has `owner_bits`.
void keep_to_owner(const std::string& path, mode_t owner_bits) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 07777) != owner_bits) {
        ::chmod(path.c_str(), owner_bits);
    }
}

} // namespace

QSettings preferences_to_read() {
    return preferences();
}

std::optional<QString> make_preferences_folder() {
    const std::filesystem::path folder = QFileInfo(preferences().fileName()).absolutePath().toStdString();
    // Each missing level is made 0700: the umask can take bits away from that, never add any.
    std::filesystem::path level;
    for (const auto& part : folder) {
        level /= part;
        if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
            return QStringLiteral("The folder \"%1\" cannot be made: %2.")
                .arg(QString::fromStdString(level.string()), QString::fromLocal8Bit(std::strerror(errno)));
        }
    }
    keep_to_owner(folder.string(), 0700);
    return std::nullopt;
}

QSettings preferences_to_write() {
    if (!make_preferences_folder()) {
        const std::string file = preferences().fileName().toStdString();
        // O_NOFOLLOW: a symbolic link in the file's place is left to QSettings, which follows it.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd >= 0) {
            ::close(fd);
        }
        keep_to_owner(file, 0600);
    }
    return preferences();
}

} // namespace Brellan
