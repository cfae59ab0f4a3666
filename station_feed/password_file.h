// The broker password from a file: its first line, without its line end (LF or CR LF). A path may
// name anything, so the reader never blocks (a FIFO without a writer), takes regular files only and
// reads no more than the longest password MQTT allows and its line end.
#pragma once

#include <string>

namespace Brellan::feed {

struct password_reading {
    std::string password;
    std::string problem; // empty when the password was read, else a sentence naming the file and why
};

password_reading read_password_file(const std::string& path);

} // namespace Brellan::feed
