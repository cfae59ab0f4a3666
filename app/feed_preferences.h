// The station feed's settings in the window: Brellan's own preferences (QSettings, group "feed"), and
// the broker password in a file of its own beside the preferences file, made readable by its owner
// only (mode 0600 from the moment it exists, in the preferences folder of mode 0700). The password is
// never written to the preferences, a log or the screen.
#pragma once

#include "station_feed/feed_publisher.h"

#include <QString>
#include <optional>
#include <string>
#include <variant>

namespace Brellan {

struct feed_preferences {
    QString url;    // mqtt://host:port or mqtts://host:port
    QString prefix; // empty: brellan/<host name>
    QString user;
    QString ca_file;
    int qos = 1;
    bool publish = false;
};

feed_preferences load_feed_preferences();
void save_feed_preferences(const feed_preferences& p);

// <the preferences file's folder>/mqtt-password.
QString feed_password_path();
// The remembered password; empty when there is none or the file cannot be read (it is read as
// brellan-cli reads --mqtt-password-file: never blocking, its first line only).
std::string load_feed_password();
// Writes the password (mode 0600, replacing the file in one step); an empty password removes the
// file. A sentence naming the cause when it fails.
std::optional<QString> save_feed_password(const std::string& password);

// The publisher's settings, or a sentence naming why they cannot work (a URL that does not parse, a
// prefix with a wildcard, an unreadable CA file).
std::variant<feed::feed_settings, QString> feed_settings_of(const feed_preferences& p,
                                                            const std::string& password);

} // namespace Brellan
