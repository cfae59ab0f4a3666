// brellan-cli run as a user runs it: a separate process with a private HOME whose Documents folder is
// the meters' documents folder, an empty device directory (no real serial device is looked at), the
// personality from the executable's path. Shared by the command tests and the window comparisons.
#pragma once

#include "tests/support/meter_fixture.h"

#include <QRegularExpression>
#include <QString>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace Brellan::test_support {

struct cli_result {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of a text, each without its end ("\n", or "\r\n" for the window's files); a last line
// without an end counts too.
inline std::vector<std::string> lines_of(const std::string& text, const std::string& end = "\n") {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t next = text.find(end, at);
        lines.push_back(text.substr(at, next - at));
        at = next == std::string::npos ? text.size() : next + end.size();
    }
    return lines;
}

// The text as one shell word.
inline std::string quoted(const std::string& s) {
    std::string q = "'";
    for (const char c : s) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

// Whether the whole of `text` matches the regular expression `pattern` (Qt's, as std::regex makes
// the compiler warn from within its own headers).
inline bool matches(const std::string& text, const std::string& pattern) {
    const QRegularExpression re(QRegularExpression::anchoredPattern(QString::fromStdString(pattern)));
    return re.match(QString::fromStdString(text)).hasMatch();
}

// `text` with every match of `pattern` replaced (\\1 in `replacement` is the first group).
inline std::string replaced(const std::string& text, const std::string& pattern,
                            const std::string& replacement) {
    return QString::fromStdString(text)
        .replace(QRegularExpression(QString::fromStdString(pattern)), QString::fromStdString(replacement))
        .toStdString();
}

class cli_process {
public:
    // Runs brellan-cli (or `exe`) with `args` (shell words) against the meters whose documents folder
    // is `documents`. `wrapper` runs the program; by default it ends a run that hangs, a failure of its
    // own (exit status 124) instead of a stalled suite.
    cli_result run(const std::filesystem::path& documents, const std::string& args,
                   const std::filesystem::path& exe = BRELLAN_CLI_PATH,
                   const std::string& wrapper = "timeout 60") {
        const auto link = home.path() / "Documents";
        std::filesystem::remove(link);
        std::filesystem::create_directory_symlink(documents, link);
        std::filesystem::create_directories(devices);
        const auto out = home.path() / "out.txt";
        const auto err = home.path() / "err.txt";
        const std::string command = wrapper + " env HOME=" + quoted(home.path().string()) +
                                    " XDG_CONFIG_HOME=" + quoted((home.path() / ".config").string()) + " " +
                                    quoted(exe.string()) + " --device-directory " + quoted(devices.string()) +
                                    " " + args + " >" + quoted(out.string()) + " 2>" + quoted(err.string());
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_all(out), read_all(err)};
    }

    temp_folder home{"brellan-cli-home"};
    std::filesystem::path devices = home.path() / "dev";
};

} // namespace Brellan::test_support
