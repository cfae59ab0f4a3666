// CSV export of result tables, to a full path and into the Reports folder below the documents folder.
#include "reports/core.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace Brellan {
namespace {

namespace fs = std::filesystem;
using cell = std::optional<std::string>;

// A grid as the export sees it: headers and rows of cells; nullopt is a cell without a value, as in
// the entry row at the bottom of a grid.
class vector_table : public table_source {
public:
    vector_table(std::vector<std::string> headers, std::vector<std::vector<cell>> rows)
        : headers_(std::move(headers)), rows_(std::move(rows)) {}

    int column_count() const override { return static_cast<int>(headers_.size()); }
    std::string header_text(int column) const override {
        return headers_.at(static_cast<std::size_t>(column));
    }
    int row_count() const override { return static_cast<int>(rows_.size()); }
    cell cell_text(int row, int column) const override {
        return rows_.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(column));
    }

private:
    std::vector<std::string> headers_;
    std::vector<std::vector<cell>> rows_;
};

const std::vector<cell> entry_row2{std::nullopt, std::nullopt};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CsvExport : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "brellan-reports-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

TEST_F(CsvExport, EntryRowOnlyGivesTheHeaderLine) {
    const vector_table table({"Time (secs)", "Device 1"}, {entry_row2});
    ASSERT_EQ(core::write_datagridview_to_file(path("a.csv"), table, false), 0);
    EXPECT_EQ(read_file(path("a.csv")), "Time (secs),Device 1\r\n");
}

TEST_F(CsvExport, WriteLastLineDecidesAboutTheLastRow) {
    const vector_table with_entry_row({"t", "v"}, {{"0", "1.5"}, {"0.001", "2.5"}, entry_row2});
    ASSERT_EQ(core::write_datagridview_to_file(path("a.csv"), with_entry_row, false), 0);
    EXPECT_EQ(read_file(path("a.csv")), "t,v\r\n0,1.5\r\n0.001,2.5\r\n");

    const vector_table filled({"t", "v"}, {{"0", "1.5"}, {"0.001", "2.5"}});
    ASSERT_EQ(core::write_datagridview_to_file(path("b.csv"), filled, true), 0);
    EXPECT_EQ(read_file(path("b.csv")), "t,v\r\n0,1.5\r\n0.001,2.5\r\n");

    // The entry row written as data holds no values: the export fails.
    EXPECT_EQ(core::write_datagridview_to_file(path("c.csv"), with_entry_row, true), 1);
}

TEST_F(CsvExport, OneColumnGivesLinesWithoutCommas) {
    const vector_table table({"Peak"}, {{"1.000e-3"}, {"2.000e-3"}, {std::nullopt}});
    ASSERT_EQ(core::write_datagridview_to_file(path("a.csv"), table, false), 0);
    EXPECT_EQ(read_file(path("a.csv")), "Peak\r\n1.000e-3\r\n2.000e-3\r\n");
}

TEST_F(CsvExport, TextsAreWrittenAsTheyAre) {
    // No quoting, no escaping, no trimming, UTF-8 without a byte-order mark: a comma adds a field.
    const vector_table table({"Light (µW/cm²)", "a,b"}, {{" 1 ", "\"q\""}, {"", "x,y,z"}});
    ASSERT_EQ(core::write_datagridview_to_file(path("a.csv"), table, true), 0);
    EXPECT_EQ(read_file(path("a.csv")), "Light (µW/cm²),a,b\r\n 1 ,\"q\"\r\n,x,y,z\r\n");
}

TEST_F(CsvExport, ExportingTwiceLeavesOnlyTheSecondContent) {
    const vector_table longer({"a", "b"}, {{"1", "2"}, {"3", "4"}, {"5", "6"}});
    const vector_table shorter({"c"}, {{"7"}});
    ASSERT_EQ(core::write_datagridview_to_file(path("a.csv"), longer, true), 0);
    ASSERT_EQ(core::write_datagridview_to_file(path("a.csv"), shorter, true), 0);
    EXPECT_EQ(read_file(path("a.csv")), "c\r\n7\r\n");
}

TEST_F(CsvExport, LargeTableIsWrittenWhole) {
    // Far more than one output buffer.
    std::vector<std::vector<cell>> rows;
    std::string expected = "Time (secs),Device 1,Device 2\r\n";
    for (int i = 0; i < 20000; ++i) {
        const std::string t = std::to_string(i) + "e-5";
        const std::string v = std::to_string(i * 7) + ".25";
        rows.push_back({t, v, v});
        expected += t + "," + v + "," + v + "\r\n";
    }
    rows.push_back({std::nullopt, std::nullopt, std::nullopt});
    const vector_table table({"Time (secs)", "Device 1", "Device 2"}, rows);
    ASSERT_EQ(core::write_datagridview_to_file(path("big.csv"), table, false), 0);
    EXPECT_EQ(read_file(path("big.csv")), expected);
}

TEST_F(CsvExport, FailuresReturnOne) {
    const vector_table good({"a"}, {{"1"}});

    // No columns: nothing to write, and an older file of that name stays as it was.
    std::ofstream(path("old.csv"), std::ios::binary) << "old\r\n";
    EXPECT_EQ(core::write_datagridview_to_file(path("old.csv"), vector_table({}, {{}}), false), 1);
    EXPECT_EQ(read_file(path("old.csv")), "old\r\n");

    // A row in the middle without a value.
    const vector_table gap({"a", "b"}, {{"1", "2"}, {"3", std::nullopt}, {"5", "6"}});
    EXPECT_EQ(core::write_datagridview_to_file(path("gap.csv"), gap, true), 1);

    // Paths that cannot be written.
    EXPECT_EQ(core::write_datagridview_to_file(path("missing/a.csv"), good, true), 1);
    EXPECT_EQ(core::write_datagridview_to_file(dir_.string(), good, true), 1);
    EXPECT_EQ(core::write_datagridview_to_file("", good, true), 1);
}

TEST_F(CsvExport, FullDiskIsAFailure) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full on this machine";
    }
    const vector_table table({"a"}, {{"1"}});
    EXPECT_EQ(core::write_datagridview_to_file("/dev/full", table, true), 1);
    // A device is written into, never replaced by a file of the export's own.
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

class throwing_table : public vector_table {
public:
    throwing_table() : vector_table({"a"}, {{"1"}, {"2"}}) {}
    cell cell_text(int row, int column) const override {
        if (row == 1) {
            throw std::runtime_error("model gone");
        }
        return vector_table::cell_text(row, column);
    }
};

TEST_F(CsvExport, TableThatThrowsIsAFailure) {
    EXPECT_EQ(core::write_datagridview_to_file(path("a.csv"), throwing_table(), true), 1);
}

int open_file_count() {
    return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST_F(CsvExport, FailedExportsCloseTheFile) {
    // Each export is an action of its own: a failure part-way must not leave the file open (a Save
    // repeated after errors would run out of descriptors and hold the file).
    const vector_table gap({"a", "b"}, {{"1", "2"}, {"3", std::nullopt}});
    const int before = open_file_count();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(core::write_datagridview_to_file(path("gap.csv"), gap, true), 1);
        EXPECT_EQ(core::write_datagridview_to_file(path("throw.csv"), throwing_table(), true), 1);
        if (fs::exists("/dev/full")) {
            EXPECT_EQ(core::write_datagridview_to_file("/dev/full", gap, false), 1);
        }
    }
    EXPECT_EQ(open_file_count(), before);
    // The file of a failed export can be replaced at once.
    EXPECT_EQ(core::write_datagridview_to_file(path("gap.csv"), gap, false), 0);
    EXPECT_EQ(read_file(path("gap.csv")), "a,b\r\n1,2\r\n");
}

// A failure part-way (a cell without a value, a table that throws, the file-size limit of a full
// disk) leaves no half-written file: an older file of that name keeps its content, a new name is
// not created, and nothing else is left in the folder.
TEST_F(CsvExport, FailedExportLeavesNoHalfWrittenFile) {
    const vector_table gap({"a", "b"}, {{"1", "2"}, {"3", std::nullopt}});
    std::vector<std::vector<cell>> many;
    for (int i = 0; i < 20000; ++i) {
        many.push_back({std::to_string(i)});
    }
    const vector_table large({"n"}, many);
    std::ofstream(path("old.csv"), std::ios::binary) << "older content\r\n";

    EXPECT_EQ(core::write_datagridview_to_file(path("old.csv"), gap, true), 1);
    EXPECT_EQ(core::write_datagridview_to_file(path("old.csv"), throwing_table(), true), 1);
    EXPECT_EQ(core::write_datagridview_to_file(path("new.csv"), gap, true), 1);
    {
        // A disk that takes 4 KiB of this file and no more.
        struct rlimit old_limit {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old_limit;
        small.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const int result = core::write_datagridview_to_file(path("old.csv"), large, true);
        setrlimit(RLIMIT_FSIZE, &old_limit);
        EXPECT_EQ(result, 1);
    }
    EXPECT_EQ(read_file(path("old.csv")), "older content\r\n");
    EXPECT_FALSE(fs::exists(path("new.csv")));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

    // A good export replaces the older file whole.
    EXPECT_EQ(core::write_datagridview_to_file(path("old.csv"), gap, false), 0);
    EXPECT_EQ(read_file(path("old.csv")), "a,b\r\n1,2\r\n");
}

TEST_F(CsvExport, ReportsFolderIsCreatedAndReused) {
    const vector_table first({"a"}, {{"1"}, {std::nullopt}});
    const vector_table second({"b"}, {{"2"}, {std::nullopt}});
    const fs::path documents = dir_ / "Documents"; // does not exist yet: created with its parents
    ASSERT_EQ(core::write_datagridview_to_reports_folder(documents, "TVR/", "one.csv", first, false), 0);
    ASSERT_EQ(core::write_datagridview_to_reports_folder(documents, "TVR/", "two.csv", second, false), 0);
    EXPECT_EQ(read_file(documents / "TVR" / "Reports" / "one.csv"), "a\r\n1\r\n");
    EXPECT_EQ(read_file(documents / "TVR" / "Reports" / "two.csv"), "b\r\n2\r\n");

    // A personality folder written with a Windows separator names the same folder.
    ASSERT_EQ(core::write_datagridview_to_reports_folder(documents, "TVR\\", "three.csv", first, false), 0);
    EXPECT_TRUE(fs::exists(documents / "TVR" / "Reports" / "three.csv"));
    std::vector<fs::path> entries{fs::directory_iterator(documents), fs::directory_iterator()};
    EXPECT_EQ(entries.size(), 1u);
}

TEST_F(CsvExport, ReportsFolderThatCannotBeMadeIsAFailure) {
    const vector_table table({"a"}, {{"1"}});
    fs::create_directories(dir_ / "Documents" / "Morvell");
    std::ofstream(dir_ / "Documents" / "Morvell" / "Reports") << "a file, not a folder";
    EXPECT_EQ(
        core::write_datagridview_to_reports_folder(dir_ / "Documents", "Morvell/", "a.csv", table, true), 1);
    EXPECT_EQ(core::write_datagridview_to_reports_folder(fs::path(), "Morvell/", "a.csv", table, true), 1);
}

// The overload the window calls finds the documents folder itself; HOME points at the private folder.
class CsvExportToDocuments : public CsvExport {
protected:
    void SetUp() override {
        CsvExport::SetUp();
        keep("HOME", dir_.string());
        keep("XDG_CONFIG_HOME", (dir_ / ".config").string());
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        CsvExport::TearDown();
    }

private:
    void keep(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(CsvExportToDocuments, WritesBelowTheUsersDocumentsFolder) {
    const vector_table table({"Time (secs)", "Device 1"}, {{"0", "1.5"}, entry_row2});
    ASSERT_EQ(core::write_datagridview_to_file("Morvell/", "Repeating Profile 05-Mar-2024 142307.csv", table,
                                               false),
              0);
    EXPECT_EQ(
        read_file(dir_ / "Documents" / "Morvell" / "Reports" / "Repeating Profile 05-Mar-2024 142307.csv"),
        "Time (secs),Device 1\r\n0,1.5\r\n");
}

} // namespace
} // namespace Brellan
