// Automatic result-file names and the rule that they never replace a file.
#include "tests/support/meter_fixture.h"
#include "workflows/report_files.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace Brellan {
namespace {

using test_support::read_file;

TEST(ReportFiles, AutomaticNameIsStemTimeStampAndCsv) {
    const local_date_time t{2024, 3, 5, 14, 23, 7};
    // Day and clock fields are zero-padded and the time has no colons: 5 March, 14:23:07 becomes
    // 05-Mar-2024 142307.
    EXPECT_EQ(automatic_file_name("Flash Capture", t), "Flash Capture 05-Mar-2024 142307.csv");
    // Midnight must still give six digits, 000000.
    EXPECT_EQ(automatic_file_name("Repeating Profile", {2026, 12, 31, 0, 0, 0}),
              "Repeating Profile 31-Dec-2026 000000.csv");
}

TEST(ReportFiles, ExistingFilesAreNeverReplacedTheNextNameIsNumbered) {
    test_support::temp_folder root;
    const std::filesystem::path folder = reports_folder(root.path() / "TVR");
    const std::string name = "Flash Profile 05-Mar-2024 142307.csv";

    const auto first = create_unused_file(folder, name);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, folder / name);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // next calls could overwrite it.
    std::ofstream(*first) << "first run\r\n";

    const auto second = create_unused_file(folder, name);
    // The second file still exists, so the same request must skip both the plain name and (2).
    const auto third = create_unused_file(folder, name);
    ASSERT_TRUE(second && third);
    EXPECT_EQ(second->filename(), "Flash Profile 05-Mar-2024 142307 (2).csv");
    EXPECT_EQ(third->filename(), "Flash Profile 05-Mar-2024 142307 (3).csv");
    EXPECT_EQ(read_file(*first), "first run\r\n");
    // The name is claimed by creating an empty file, which the caller then fills.
    EXPECT_TRUE(std::filesystem::is_empty(*second));
}

TEST(ReportFiles, AFolderThatCannotBeMadeGivesNoFile) {
    test_support::temp_folder root;
    std::ofstream(root.path() / "Reports") << "a file where the folder should be";
    // A regular file holds the folder's name, which stops even root.
    EXPECT_FALSE(create_unused_file(root.path() / "Reports", "x.csv"));
    if (::geteuid() != 0) { // root may write anywhere
        const auto locked = root.path() / "locked";
        std::filesystem::create_directory(locked);
        ::chmod(locked.c_str(), 0500);
        // Mode 0500 allows listing and entering the folder but not adding entries.
        EXPECT_FALSE(create_unused_file(locked, "x.csv"));
        ::chmod(locked.c_str(), 0700);
    }
}

} // namespace
} // namespace Brellan
