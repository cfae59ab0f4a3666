// The recording file: its line form, names that never replace a file, lines that reach the system at
// once, the sync every 5 s and at close, and the errors of a file that cannot be written.
#include "tests/support/file_size_limit.h"
#include "tests/support/meter_fixture.h"
#include "workflows/recording_file.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

// Every fsync this test program makes, seen at the system call: the file the descriptor was open on
// and how many bytes it held then. The program's own libraries are linked in statically, so their
// calls come here and go on to the kernel.
struct fsync_call {
    std::filesystem::path file;
    long long size = -1;
};
std::mutex fsync_mutex;
std::vector<fsync_call> fsync_calls;

} // namespace

extern "C" int fsync(int fd) {
    fsync_call call;
    std::error_code ec;
    call.file = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        call.size = static_cast<long long>(st.st_size);
    }
    {
        const std::lock_guard lock(fsync_mutex);
        fsync_calls.push_back(call);
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace Brellan {
namespace {

using test_support::read_file;

using namespace std::chrono_literals;

// The sizes `file` had at each fsync made on it so far.
std::vector<long long> synced_sizes(const std::filesystem::path& file) {
    const std::lock_guard lock(fsync_mutex);
    std::vector<long long> sizes;
    for (const fsync_call& c : fsync_calls) {
        if (c.file == file) {
            sizes.push_back(c.size);
        }
    }
    return sizes;
}

int open_descriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

TEST(RecordingFile, LinesEndInCrLfAndAreInTheFileAsSoonAsWritten) {
    test_support::temp_folder root;
    const int descriptors = open_descriptors();
    {
        recording_file file;
        ASSERT_EQ(file.open_new(root.path() / "Reports", "Flash Capture 05-März-2024 142307.csv"),
                  std::nullopt);
        EXPECT_EQ(file.path(), root.path() / "Reports" / "Flash Capture 05-März-2024 142307.csv");
        EXPECT_EQ(file.write_line("Date-Time,Meter"), std::nullopt);
        EXPECT_EQ(read_file(file.path()), "Date-Time,Meter\r\n"); // no byte-order mark, nothing held back
        EXPECT_EQ(file.write_line("05-März-2024 14:23:07,Bank Ü"), std::nullopt);
        EXPECT_EQ(read_file(file.path()),
                  "Date-Time,Meter\r\n05-M\xC3\xA4rz-2024 14:23:07,Bank \xC3\x9C\r\n");
    } // the destructor closes the file
    EXPECT_EQ(open_descriptors(), descriptors);
}

TEST(RecordingFile, AnAutomaticNameNeverReplacesAFileAChosenPathDoes) {
    test_support::temp_folder root;
    const std::filesystem::path folder = root.path() / "Reports";
    const std::string name = "Flash Capture 05-Mar-2024 142307.csv";
    recording_file first;
    recording_file second;
    ASSERT_EQ(first.open_new(folder, name), std::nullopt);
    ASSERT_EQ(first.write_line("first"), std::nullopt);
    ASSERT_EQ(second.open_new(folder, name), std::nullopt);
    EXPECT_EQ(second.path(), folder / "Flash Capture 05-Mar-2024 142307 (2).csv");
    ASSERT_EQ(second.write_line("second"), std::nullopt);
    EXPECT_EQ(read_file(folder / name), "first\r\n");
    EXPECT_EQ(read_file(second.path()), "second\r\n");

    // The user chose the first file in the save dialog: it is replaced.
    first.close();
    ASSERT_EQ(first.open_replacing(folder / name), std::nullopt);
    ASSERT_EQ(first.write_line("third"), std::nullopt);
    EXPECT_EQ(read_file(folder / name), "third\r\n");

    // Appending keeps what the file holds and says whether it held anything.
    first.close();
    for (const auto& [path, was_empty_before, content] :
         {std::tuple{folder / name, false, std::string("third\r\nfourth\r\n")},
          std::tuple{folder / "new.csv", true, std::string("fourth\r\n")}}) {
        bool was_empty = !was_empty_before;
        ASSERT_EQ(first.open_appending(path, was_empty), std::nullopt);
        EXPECT_EQ(was_empty, was_empty_before) << path;
        ASSERT_EQ(first.write_line("fourth"), std::nullopt);
        EXPECT_EQ(first.close(), std::nullopt);
        EXPECT_EQ(read_file(path), content);
    }
}

TEST(RecordingFile, SyncedEveryFiveSecondsWhileLinesComeAndWhenClosed) {
    test_support::temp_folder root;
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    recording_file file([&now] { return now; });
    ASSERT_EQ(file.open_replacing(root.path() / "r.csv"), std::nullopt);
    const std::filesystem::path path = std::filesystem::canonical(root.path() / "r.csv");
    // The file's size at each fsync the system was asked for: every line is 3 bytes.
    struct step {
        std::chrono::milliseconds at; // since the file was opened
        bool write;                   // else only the live loop's check
        std::vector<long long> synced;
    };
    const auto opened = now;
    for (const step& s :
         {step{0ms, true, {}}, step{4999ms, true, {}}, step{5000ms, true, {9}}, step{6000ms, true, {9}},
          step{9999ms, false, {9}}, step{10000ms, false, {9, 12}}, // the line of 6 s, with no line after it
          step{20000ms, false, {9, 12}}}) {                        // nothing new: no sync
        now = opened + s.at;
        EXPECT_EQ(s.write ? file.write_line("x") : file.sync_if_due(), std::nullopt);
        EXPECT_EQ(synced_sizes(path), s.synced) << s.at.count() << " ms";
    }
    // Closing syncs once more, though nothing came since the last sync.
    EXPECT_EQ(file.close(), std::nullopt);
    EXPECT_EQ(synced_sizes(path), (std::vector<long long>{9, 12, 12}));
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(read_file(path), "x\r\nx\r\nx\r\nx\r\n");
}

TEST(RecordingFile, FailuresComeBackWithTheSystemsText) {
    test_support::temp_folder root;
    recording_file file;
    // A folder that cannot be made, a path in a folder that does not exist.
    std::ofstream(root.path() / "Reports") << "a file where the folder should be";
    EXPECT_TRUE(file.open_new(root.path() / "Reports", "x.csv"));
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(file.open_replacing(root.path() / "missing" / "x.csv"), "No such file or directory");
    EXPECT_FALSE(file.is_open());
    EXPECT_TRUE(file.write_line("nowhere"));
}

// A disk that fills up in the middle of a line: the write takes what fits, the next fails. The file
// must end at its last whole line again, be it one the recording replaced or one it appends to (whose
// descriptor stands at 0 before its first write), and a later line continues it without a gap.
TEST(RecordingFile, ALineTheDiskTookOnlyInPartIsCutOffAgain) {
    test_support::temp_folder root;
    const std::string header(40, 'h');
    for (const bool appending : {false, true}) {
        const std::filesystem::path path = root.path() / (appending ? "appended.csv" : "replaced.csv");
        std::string before = "an earlier run\r\n";
        std::ofstream(path, std::ios::binary) << before;
        recording_file file;
        bool was_empty = true;
        ASSERT_EQ(appending ? file.open_appending(path, was_empty) : file.open_replacing(path), std::nullopt);
        if (!appending) {
            before.clear();
        }
        ASSERT_EQ(file.write_line(header), std::nullopt);
        before += header + "\r\n";
        std::optional<std::string> failure;
        {
            // 22 bytes of the next line's 42 fit.
            const test_support::file_size_limit full(before.size() + 22);
            ASSERT_TRUE(full.set());
            failure = file.write_line(std::string(40, 'l'));
        }
        EXPECT_EQ(failure, "File too large") << path;
        EXPECT_EQ(read_file(path), before) << path;
        EXPECT_EQ(file.write_line("next"), std::nullopt) << path;
        EXPECT_EQ(file.close(), std::nullopt);
        EXPECT_EQ(read_file(path), before + "next\r\n") << path;
    }
}

} // namespace
} // namespace Brellan
