/*
 * Loads and saves the broker settings and the password, and combines both into what the publisher
 * takes. The plain settings go through QSettings, while the password has its own file in the same
 * folder, so a caller needs both loads before feed_settings_of can join them. Saving a password
 * and joining the settings report a failure as a sentence to show. The URL and prefix are stored
 * unchecked and judged only in feed_settings_of.
 */
#include "app/feed_preferences.h"

#include "app/preferences_store.h"
#include "station_feed/broker_address.h"
#include "station_feed/password_file.h"
#include "station_feed/topics.h"

#include <QFileInfo>
#include <QSettings>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Brellan {

namespace {

const QString url_key = QStringLiteral("feed/url");
const QString prefix_key = QStringLiteral("feed/prefix");
const QString user_key = QStringLiteral("feed/user");
const QString ca_file_key = QStringLiteral("feed/ca_file");
const QString qos_key = QStringLiteral("feed/qos");
const QString publish_key = QStringLiteral("feed/publish");

QString system_error_text(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

feed_preferences load_feed_preferences() {
    const QSettings s = preferences_to_read();
    feed_preferences p;
    p.url = s.value(url_key).toString();
    p.prefix = s.value(prefix_key).toString();
    p.user = s.value(user_key).toString();
    p.ca_file = s.value(ca_file_key).toString();
    // Any number but 0 counts as 1, so a stored 2 gives 1, as does a missing key; text that is no
    // number converts to 0 and gives 0.
    p.qos = s.value(qos_key, 1).toInt() == 0 ? 0 : 1;
    p.publish = s.value(publish_key, false).toBool();
    return p;
}

void save_feed_preferences(const feed_preferences& p) {
    QSettings s = preferences_to_write();
    s.setValue(url_key, p.url);
    s.setValue(prefix_key, p.prefix);
    s.setValue(user_key, p.user);
    s.setValue(ca_file_key, p.ca_file);
    s.setValue(qos_key, p.qos);
    s.setValue(publish_key, p.publish);
}

QString feed_password_path() {
    return QFileInfo(preferences_to_read().fileName()).absolutePath() + QStringLiteral("/mqtt-password");
}

std::string load_feed_password() {
    // Never blocks and never reads without end, whatever stands in the file's place.
    return feed::read_password_file(feed_password_path().toStdString()).password;
}

std::optional<QString> save_feed_password(const std::string& password) {
    const QString path = feed_password_path();
    const std::string file = path.toStdString();
    if (password.empty()) {
        // A file that is already absent counts as removed.
        if (std::remove(file.c_str()) != 0 && errno != ENOENT) {
            return QStringLiteral("The password file \"%1\" cannot be removed: %2.")
                .arg(path, system_error_text(errno));
        }
        return std::nullopt;
    }
    if (const auto failure = make_preferences_folder()) {
        return failure;
    }
    // A new file made with mode 0600 (O_EXCL: never one that another user put there first), then
    // renamed over the old one, so that the password is never readable by others, not even for a
    // moment, and a failed write leaves the old password in place.
    const std::string temporary = file + ".new";
    ::unlink(temporary.c_str());
    // The unlink above clears a leftover of an interrupted save, on which O_EXCL would otherwise
    // fail with EEXIST.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return QStringLiteral("The password file \"%1\" cannot be written: %2.")
            .arg(path, system_error_text(errno));
    }
    const std::string line = password + '\n';
    std::size_t written = 0;
    // write() may take only part of the line, so the loop goes on from the count written so far; a
    // call interrupted before it took a byte is repeated.
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // Kept before close() and unlink(), which may overwrite errno.
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            return QStringLiteral("The password file \"%1\" cannot be written: %2.")
                .arg(path, system_error_text(error));
        }
        written += static_cast<std::size_t>(n);
    }
    // umask may have taken bits away, never added any: the mode is 0600 or less; make it exactly 0600.
    const bool ok = ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    // The rename comes after fsync, so the old password is not replaced by data still waiting to
    // be flushed.
    if (!ok || std::rename(temporary.c_str(), file.c_str()) != 0) {
        // With ok set, the rename failed and errno is its own; otherwise the cause is the fchmod
        // or fsync error saved before close().
        const int why = ok ? errno : error;
        ::unlink(temporary.c_str());
        return QStringLiteral("The password file \"%1\" cannot be written: %2.")
            .arg(path, system_error_text(why));
    }
    return std::nullopt;
}

std::variant<feed::feed_settings, QString> feed_settings_of(const feed_preferences& p,
                                                            const std::string& password) {
    const auto parsed = feed::parse_broker_url(p.url.trimmed().toStdString());
    if (const auto* why = std::get_if<std::string>(&parsed)) {
        return QString::fromStdString(*why);
    }
    feed::feed_settings s;
    s.broker = std::get<feed::broker_address>(parsed);
    s.prefix = p.prefix.trimmed().toStdString();
    // Tested after trimming, so a prefix of blanks alone also gets the default.
    if (s.prefix.empty()) {
        s.prefix = feed::default_prefix();
    }
    s.qos = p.qos;
    s.user = p.user.toStdString();
    // Like the user name, taken untrimmed, since blanks can belong to it.
    s.password = password;
    s.ca_file = p.ca_file.trimmed().toStdString();
    // Runs last, so that it judges the settings with the default prefix filled in.
    if (const auto why = feed::settings_error(s)) {
        return QString::fromStdString(*why);
    }
    return s;
}

} // namespace Brellan
