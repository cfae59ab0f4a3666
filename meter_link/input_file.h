// Reading the program's input files: "serial port list.csv", "wireless device list.csv" and "Flash
// Config.txt". Users edit them, copy them about and sometimes replace them by something else, so a
// reader must never block (a FIFO without a writer), never read without end (/dev/zero,
// /dev/urandom) and never hold a huge file in memory. What the reader takes is a regular file of at
// most max_input_file_bytes; anything else counts as a file that cannot be read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace Brellan {

// Far beyond any real list or settings file (those are a few kilobytes), small enough to hold.
inline constexpr std::size_t max_input_file_bytes = std::size_t{1} << 20;

struct input_file {
    enum class status { ok, missing, unreadable };
    status state = status::missing;
    std::string content; // the whole file when ok
    std::string problem; // why it could not be read, in a few words, when unreadable
};

// Opens without blocking, takes regular files only and reads at most max_input_file_bytes; a file
// that turns out longer counts as unreadable. Only a path that does not exist is missing.
input_file read_input_file(const std::filesystem::path& path);

// The text after a UTF-8 byte-order mark at its start, which editors on some systems write; the
// whole text when there is none.
std::string_view without_byte_order_mark(std::string_view content);

} // namespace Brellan
