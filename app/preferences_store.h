// Brellan's own preferences: QSettings in INI form in the user's configuration folder
// (~/.config/Brellan/Brellan.ini). The same folder holds the broker password's file, and the
// preferences name the broker and the user, so both are the owner's only whatever the umask: the
// folder mode 0700 (and any folder above it made here), the file 0600. A folder or file that an
// earlier version left open to others is closed to them at the next write.
#pragma once

#include <QSettings>
#include <QString>
#include <optional>

namespace Brellan {

// For reading: nothing is made.
QSettings preferences_to_read();
// For writing: the folder and the file are made, or closed to others, first. QSettings replaces the
// file by a new one with the old one's mode, so the file keeps 0600.
QSettings preferences_to_write();

// The folder of the preferences file, made or closed to others as above; a sentence naming the cause
// when it cannot be made.
std::optional<QString> make_preferences_folder();

} // namespace Brellan
