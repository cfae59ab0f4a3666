// The flash profile's table and series from the meters' downloads, its label texts and the file
// written from the grid.
#include "reports/core.h"
#include "tests/support/meter_fixture.h"
#include "workflows/flash_profile_decisions.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace Brellan::flash_profile {
namespace {

// A download of `n` samples whose light levels are 1, 2, 3, ... times `scale`, in a buffer of the
// size the window gives (4096) unless told otherwise.
meter_download download(const std::string& id, int n, double interval_us, double scale = 1.0,
                        std::size_t buffer = max_samples) {
    // The count is stored as given, even when it is negative or larger than the buffer, so that
    // tests can hand over a download whose count and contents disagree.
    meter_download d{id, n, interval_us, std::vector<double>(buffer, 0.0)};
    // The index is cast to int so that a negative count compares as negative and fills nothing;
    // compared as unsigned, -2 would be a huge number. The buffer size ends the loop first for a
    // count of 5000 in 4096 places.
    for (std::size_t i = 0; i < buffer && static_cast<int>(i) < n; ++i) {
        // Starting at 1 keeps the first sample apart from the zeros that fill the rest of the
        // buffer.
        d.light_level[i] = static_cast<double>(i + 1) * scale;
    }
    return d;
}

std::string cell(const profile& p, int row, int col) {
    return p.cell_text(row, col).value_or("<no value>");
}

TEST(FlashProfile, ThreeMetersTheSecondWithoutDataKeepsAnEmptyColumnAndGetsNoSeries) {
    std::vector<meter_download> d;
    d.push_back(download("ZV10000", 3, 20, 1e-3));
    d.push_back(download("Bench B", 0, 0));
    d.push_back(download("Window C", 2, 50, 2.5));
    const profile p(std::move(d));

    ASSERT_EQ(p.column_count(), 4);
    EXPECT_EQ(p.header_text(0), "Time (secs)");
    EXPECT_EQ(p.header_text(1), "ZV10000");
    EXPECT_EQ(p.header_text(2), "Bench B");
    EXPECT_EQ(p.header_text(3), "Window C");
    ASSERT_EQ(p.row_count(), 3);

    // The times are those of the first meter, 20 us apart. The third meter's second value, 5.0,
    // therefore stands beside 2.000e-5 although it was taken at 50 us; its true time is kept in
    // its series.
    const std::vector<std::vector<std::string>> rows = {
        {"0.000e0", "1.000e-3", "", "2.500e0"},
        {"2.000e-5", "2.000e-3", "", "5.000e0"},
        {"4.000e-5", "3.000e-3", "", ""},
    };
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(cell(p, r, c), rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)])
                << "row " << r << " column " << c;
        }
    }

    ASSERT_EQ(p.series().size(), 2U);
    // The number counts the series without gaps, while meter is the index among the downloads.
    // With the second meter empty, series 2 belongs to index 2.
    EXPECT_EQ(p.series()[0].number, 1);
    EXPECT_EQ(p.series()[0].meter, 0U);
    EXPECT_EQ(p.series()[1].number, 2);
    EXPECT_EQ(p.series()[1].meter, 2U);
    // Each series on its own time axis: the third meter samples every 50 us.
    ASSERT_EQ(p.series()[1].time.size(), 2U);
    EXPECT_DOUBLE_EQ(p.series()[1].time[1], 50e-6);
    EXPECT_TRUE(p.some_meter_lacks_data());
}

TEST(FlashProfile, TimeColumnComesFromTheFirstMeterThatHasData) {
    std::vector<meter_download> d;
    d.push_back(download("first", 0, 0));
    d.push_back(download("second", 300, 20));
    const profile p(std::move(d));
    ASSERT_EQ(p.row_count(), 300);
    EXPECT_EQ(cell(p, 0, 0), "0.000e0");
    EXPECT_EQ(cell(p, 1, 0), "2.000e-5");
    // Row 299 is the 300th sample: 299 times 20 us is 5.98 ms, and its light level is 300.
    EXPECT_EQ(cell(p, 299, 0), "5.980e-3");
    // The meter without data still has its column, so the second meter stays in column 2 and does
    // not move to the left.
    EXPECT_EQ(cell(p, 299, 1), "");
    EXPECT_EQ(cell(p, 299, 2), "3.000e2");
    ASSERT_EQ(p.series().size(), 1U);
    EXPECT_EQ(p.series()[0].meter, 1U);
}

TEST(FlashProfile, OneHundredAndThreeHundredSamplesGiveThreeHundredRows) {
    std::vector<meter_download> d;
    d.push_back(download("short", 100, 20));
    d.push_back(download("long", 300, 20));
    const profile p(std::move(d));
    ASSERT_EQ(p.row_count(), 300);
    // The last row in which both meters have a sample: 99 times 20 us is 1.98 ms.
    EXPECT_EQ(cell(p, 99, 0), "1.980e-3");
    EXPECT_EQ(cell(p, 99, 1), "1.000e2");
    // The time column describes the first meter's samples and ends with them.
    EXPECT_EQ(cell(p, 100, 0), "");
    EXPECT_EQ(cell(p, 100, 1), "");
    EXPECT_EQ(cell(p, 100, 2), "1.010e2");
    // A shorter download is not a missing one; the flag stays off as long as each meter delivered
    // samples.
    EXPECT_FALSE(p.some_meter_lacks_data());
}

TEST(FlashProfile, FullLogAtTwentyMicrosecondsRunsFromZeroTo0_0819Seconds) {
    std::vector<meter_download> d;
    d.push_back(download("m", 4096, 20));
    const profile p(std::move(d));
    ASSERT_EQ(p.row_count(), 4096);
    EXPECT_EQ(cell(p, 0, 0), "0.000e0");
    EXPECT_EQ(cell(p, 1, 0), "2.000e-5");
    EXPECT_EQ(cell(p, 4095, 0), "8.190e-2");
    // The last time is 4095 intervals after the first, 0.0819 s, and not 4096 intervals, which
    // would be 0.08192 s. The cell shows the same value with three decimals.
    EXPECT_DOUBLE_EQ(p.time_column()[4095], 0.0819);
}

// The row count is the smaller of count and buffer, and 0 for a negative count: 5000 in 4096 gives
// 4096, 3 in 2 gives 2. Without that limit, reading by the count would run past the stored
// samples.
TEST(FlashProfile, CountsBeyondTheBufferOrBelowOneAreHeldToWhatWasStored) {
    struct case_t {
        int count;
        std::size_t buffer;
        int rows;
    };
    for (const case_t c :
         {case_t{5000, 4096, 4096}, case_t{3, 2, 2}, case_t{-2, 4096, 0}, case_t{-994, 4096, 0}}) {
        std::vector<meter_download> d;
        d.push_back(download("m", c.count, 20, 1.0, c.buffer));
        const profile p(std::move(d));
        EXPECT_EQ(p.row_count(), c.rows) << c.count;
        EXPECT_EQ(p.values(0).size(), static_cast<std::size_t>(c.rows)) << c.count;
        // A download held to no rows is treated like a meter without data and gets no series.
        EXPECT_EQ(p.series().size(), c.rows > 0 ? 1U : 0U) << c.count;
    }
}

TEST(FlashProfile, SeriesNamesAreSeriesAndAWholeNumber) {
    EXPECT_EQ(series_name(1), QStringLiteral("Series1"));
    EXPECT_EQ(series_name(255), QStringLiteral("Series255"));
    format_locale german;
    german.group_separator = ".";
    // The number is grouped like other whole numbers, so from 1000 on the name depends on the
    // locale.
    EXPECT_EQ(series_name(1000, german), QStringLiteral("Series1.000"));
}

TEST(FlashProfile, InfoLabelText) {
    const std::string shift =
        "Warning: Manual triggering of multiple devices does not occur simultaneously.  "
        "Time shifts will appear in data.";
    const std::string minimum = "Warning: Data points below Minimum Light Level may have been omitted (see "
                                "Flash Setup).  Relative time scale may be skewed.";
    struct case_t {
        bool manual, light_level, only_above;
        std::size_t meters;
        std::optional<std::string> text;
    };
    // The shift warning needs the manual trigger and at least two meters. The minimum warning
    // needs the light level trigger together with the saving limit and applies from one meter on.
    // Manual with the limit set still gives the shift text.
    const case_t cases[] = {
        {true, false, false, 1, std::nullopt}, {true, false, false, 2, shift},
        {true, false, true, 3, shift},         {false, true, true, 1, minimum},
        {false, true, true, 4, minimum},       {false, true, false, 4, std::nullopt},
        {false, false, true, 2, std::nullopt}, // Trigger In or Out: nothing to warn of
    };
    for (const case_t& c : cases) {
        // The flags print as 0 or 1, so a failure names its row, for instance 101 3.
        EXPECT_EQ(info_text(c.manual, c.light_level, c.only_above, c.meters), c.text)
            << c.manual << c.light_level << c.only_above << " " << c.meters;
    }
}

TEST(FlashProfile, CheckedMetersDownloadResults) {
    // The second meter's line failed during the download: -997 as its count.
    std::vector<meter_download> meters;
    meters.push_back(download("Bench A", 100, 20));
    meters.push_back(download("Bench B", -997, 0));
    meters.push_back(download("Bench C", -997, 0));
    struct case_t {
        double result;
        bool go_on;
        std::optional<std::string> message;
    };
    const case_t cases[] = {
        {0, true, std::nullopt},
        {1, false, "Error stopping the capture/logging function on one or more devices"},
        {2, false, "Error parsing data on one or more devices"},
        {3, true, "Error erasing log data from device"},
        {4, false, "No data captured"},
        // A meter that left the registry: its column stays empty and the no-data label tells.
        {-994, true, std::nullopt},
        {-997, false,
         "Bench B: connection lost during the profile download.\n"
         "Bench C: connection lost during the profile download."},
    };
    for (const case_t& c : cases) {
        const download_verdict v = checked_download_verdict(c.result, meters);
        EXPECT_EQ(v.go_on, c.go_on) << c.result;
        EXPECT_EQ(v.message, c.message) << c.result;
    }
    EXPECT_EQ(checked_download_verdict(-997, {}).message, "Connection lost during the profile download.");
}

// What a failed or partly empty download says: a lost line names its meter, which is neither the
// meter without data nor the factor or trigger that the no-data text points to.
TEST(FlashProfile, ALostLineIsNamedApartFromMissingData) {
    const std::string no_data = "No data available for one or more profiles. Ensure factors are set and "
                                "triggers are being sensed properly.";
    const std::string lost = "Bench B: connection lost during the profile download.";
    EXPECT_EQ(failed_download_text("Bench B", -997), lost);
    for (const double result : {2.0, 1.0, -995.0, -994.0}) {
        EXPECT_EQ(failed_download_text("Bench B", result), no_data) << result;
    }

    const struct {
        const char* name;
        std::vector<int> counts; // of Bench A, Bench B, Bench C
        std::string text;
    } cases[] = {
        {"one without data", {100, 0, 100}, no_data},
        {"one lost", {100, -997, 100}, lost},
        {"one lost, one without data", {0, -997, 100}, lost + "\n" + no_data},
        {"two lost", {-997, -997, 100}, "Bench A: connection lost during the profile download.\n" + lost},
    };
    for (const auto& c : cases) {
        std::vector<meter_download> d;
        for (std::size_t k = 0; k < 3; ++k) {
            d.push_back(download(std::string("Bench ") + static_cast<char>('A' + k), c.counts[k], 20));
        }
        const profile p(std::move(d));
        ASSERT_TRUE(p.some_meter_lacks_data()) << c.name;
        EXPECT_EQ(missing_data_text(p), c.text) << c.name;
    }
}

// A grid with cells that hold no value: the rows past a short column's end and the entry row.
class grid_with_entry_row final : public table_source {
public:
    int column_count() const override { return 3; }
    std::string header_text(int col) const override {
        return col == 0 ? "Time (secs)" : "m" + std::to_string(col);
    }
    int row_count() const override { return 3; } // two rows and the entry row
    std::optional<std::string> cell_text(int row, int col) const override {
        // Leaves four cells with a value: the whole of row 0 and column 2 of row 1.
        if (row == 2 || (row == 1 && col != 2)) {
            return std::nullopt;
        }
        // The text is row and column side by side, so 12 is row 1, column 2, and a cell written in
        // the wrong place is recognised.
        return std::to_string(row) + std::to_string(col);
    }
};

TEST(FlashProfile, GridIsWrittenWithoutItsEntryRowAndEmptyCellsAsEmptyFields) {
    test_support::temp_folder folder;
    const grid_with_entry_row grid;
    const std::filesystem::path path = folder.path() / "profile.csv";
    // The grid itself cannot be written whole: its cells without value end the export.
    ASSERT_EQ(core::write_datagridview_to_file(path.string(), grid, true), 1);

    // The 2 leaves out the entry row, and the wrapper turns the missing values of row 1 into empty
    // fields, giving ,,12. The path is the one of the failed export, so the exact text below also
    // shows that nothing of that attempt remains.
    ASSERT_EQ(core::write_datagridview_to_file(path.string(), table_without_entry_row(grid, 2), true), 0);
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(text, "Time (secs),m1,m2\r\n00,01,02\r\n,,12\r\n");
}

} // namespace
} // namespace Brellan::flash_profile
