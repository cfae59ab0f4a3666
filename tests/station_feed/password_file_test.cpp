// The broker password read from a file: the first line without its line end, and a sentence naming
// what is wrong with any other file, at once (a FIFO without a writer does not hold the reader up).
#include "station_feed/password_file.h"
#include "tests/support/meter_fixture.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using Brellan::feed::read_password_file;
using Brellan::test_support::temp_folder;

TEST(password_file, the_first_line_is_the_password_and_any_other_file_is_named) {
    const temp_folder folder("brellan-password");
    const std::string max(65535, 'p');
    const struct {
        const char* what;
        std::string content;
        std::string password; // when read
        std::string cause;    // else: in the problem
    } cases[] = {
        {"a line", "s3cret\n", "s3cret", ""},
        {"no line end", "s3cret", "s3cret", ""},
        {"CR LF", "s3cret\r\nsecond line\n", "s3cret", ""},
        {"blanks kept", " s3 cret \n", " s3 cret ", ""},
        {"the longest password", max + "\r\n", max, ""},
        {"a long file after a short first line", "s3cret\n" + std::string(1'000'000, 'x'), "s3cret", ""},
        {"empty", "", "", "is empty."},
        {"an empty first line", "\nsecond\n", "", "has an empty first line"},
        {"one byte too long", max + "p\n", "",
         "holds a password longer than 65535 bytes, the most MQTT allows."},
        {"1 MB on one line", std::string(1'000'000, 'p'), "",
         "holds a password longer than 65535 bytes, the most MQTT allows."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = folder.path() / "password";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
        const auto r = read_password_file(path.string());
        EXPECT_EQ(r.password, c.password);
        if (c.cause.empty()) {
            EXPECT_EQ(r.problem, "");
        } else {
            EXPECT_EQ(r.problem.rfind("The password file \"" + path.string() + "\" ", 0), 0u) << r.problem;
            EXPECT_NE(r.problem.find(c.cause), std::string::npos) << r.problem;
        }
    }

    const auto fifo = folder.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::filesystem::path path;
        std::string cause;
    } others[] = {
        {fifo, "is a named pipe, not a regular file."},
        {folder.path(), "is a folder, not a regular file."},
        {"/dev/zero", "is a device, not a regular file."},
        {folder.path() / "missing", "cannot be read: No such file or directory."},
    };
    for (const auto& c : others) {
        const auto started = std::chrono::steady_clock::now();
        const auto r = read_password_file(c.path.string());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << c.path;
        EXPECT_EQ(r.password, "");
        EXPECT_EQ(r.problem, "The password file \"" + c.path.string() + "\" " + c.cause);
    }
}

} // namespace
