// The decisions of the flash profile: from what the meters' log downloads delivered to the profile
// table (a time column, one column per meter) and the chart's series, the label and message texts,
// and what the Save Data To File button writes. No widgets: the window and brellan-cli share this.
//
// The profile is a model over the downloaded values: it keeps the doubles and gives a cell's text
// only when asked, so a profile of 255 meters with 4096 samples each costs its values and no more.
#pragma once

#include "reports/dotnet_format.h"
#include "reports/table_source.h"

#include <QString>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Brellan::flash_profile {

// The most samples a meter keeps of one capture, and so the size of every download buffer.
inline constexpr int max_samples = 4096;

inline constexpr char time_column_header[] = "Time (secs)";
inline constexpr char file_stem[] = "Flash Profile";

inline constexpr char no_data_text[] =
    "No data available for one or more profiles. Ensure factors are set and triggers are being sensed "
    "properly.";
inline constexpr char time_shift_warning[] =
    "Warning: Manual triggering of multiple devices does not occur simultaneously.  Time shifts will "
    "appear in data.";
inline constexpr char minimum_level_warning[] =
    "Warning: Data points below Minimum Light Level may have been omitted (see Flash Setup).  Relative "
    "time scale may be skewed.";
inline constexpr char repeat_running_text[] =
    "Stop repeated Selected or Checked Devices capture before flash profiling.";
inline constexpr char capturing_text[] = "Capturing flash results and profile...";
inline constexpr char saved_text[] = "The file has been saved.";
inline constexpr char save_failed_text[] = "Error saving file.";
inline constexpr char series_tooltip[] = "#LEGENDTEXT: #VALX, #VALY";

// What one meter's download delivered: its sample count (0 or less when it had none), the sample
// interval in whole microseconds and its light levels (the download buffer; the first `count`
// values are the samples).
struct meter_download {
    std::string meter_id;
    int count = 0;
    double interval_us = 0;
    std::vector<double> light_level;
};

// Times in seconds of `count` samples `interval_us` apart, the first at 0.
std::vector<double> sample_times(int count, double interval_us);

// A chart line: series `number` (1, 2, ... in list order of the meters with data) draws meter
// `meter` of the profile against its own times.
struct series_plan {
    int number = 0;
    std::size_t meter = 0;
    std::vector<double> time;
};

// "Series" followed by k written as "{0:N0}".
QString series_name(int number, const format_locale& locale = invariant_format_locale());

// The profile of one Capture + Profile: column 0 "Time (secs)", then one column per meter in list
// order headed by its meter id; as many rows as the longest download; a meter without data keeps its
// column, empty, and gets no series.
//
// The time column comes from the first meter of the list that has data, so a profile with values
// always has its times, also when the first meter delivered nothing. It describes that meter's
// samples: it ends after its rows, and meters sampled at another interval have their own times only
// in the chart.
class profile final : public table_source {
public:
    explicit profile(std::vector<meter_download> downloads);

    int rows() const { return rows_; }
    int meter_count() const { return static_cast<int>(meters_.size()); }
    const meter_download& meter(std::size_t index) const { return meters_[index]; }
    // The samples of a meter: its first `count` values, none when it had no data.
    std::span<const double> values(std::size_t meter) const;
    std::span<const double> time_column() const;
    const std::vector<series_plan>& series() const { return series_; }
    bool some_meter_lacks_data() const { return series_.size() < meters_.size(); }

    // Column `col` of the table as numbers (0 the times, 1.. the meters).
    std::span<const double> column_values(int col) const;

    // table_source: every cell holds text, the empty text where the profile has no value.
    int column_count() const override { return meter_count() + 1; }
    std::string header_text(int col) const override;
    int row_count() const override { return rows_; }
    std::optional<std::string> cell_text(int row, int col) const override;

private:
    std::vector<meter_download> meters_;
    std::vector<int> counts_; // usable samples per meter: count held to 0..buffer size
    std::vector<series_plan> series_;
    int rows_ = 0;
};

// The text of a profile cell: the value with three decimals of mantissa.
std::string cell_text(double value);
// The texts of a run of values, for filling a grid column at once.
std::vector<QString> cell_texts(std::span<const double> values);

// Text of the info label after a profile, if one applies: the time-shift warning for a Manual
// capture of more than one meter, the minimum-level warning for a Light Level capture that kept
// only the samples above the minimum.
std::optional<std::string> info_text(bool manual_trigger, bool light_level_trigger, bool only_above_min,
                                     std::size_t meters);

// A meter whose line was lost during the download (its serial device went away, or a wireless meter
// answered none of the attempts): the download's result, and the count it gives that meter, is
// -997. "<meter id>: connection lost during the profile download."
std::string lost_text(std::string_view meter_id);
// What a failed download of one meter says: lost_text when its line was lost, else no_data_text.
std::string failed_download_text(std::string_view meter_id, double result);
// What a profile in which some meter lacks data says under it: a lost_text line for each meter whose
// line was lost, and no_data_text when some other meter brought nothing.
std::string missing_data_text(const profile& p);

// What the download of the checked meters' logs leads to: whether the profile goes on to draw what
// came, and the message box to show first, if any. `meters` as the download left them: a lost line
// names its meters.
struct download_verdict {
    bool go_on = true;
    std::optional<std::string> message;
};
download_verdict checked_download_verdict(double result, std::span<const meter_download> meters);

// A grid as the profile file is written from it: its data rows only (the empty entry row at the
// bottom of the grid is not part of the profile), and every cell that holds no value written as an
// empty field, so that columns of different lengths still give a complete file.
class table_without_entry_row final : public table_source {
public:
    table_without_entry_row(const table_source& grid, int data_rows) : grid_(grid), rows_(data_rows) {}
    int column_count() const override { return grid_.column_count(); }
    std::string header_text(int col) const override { return grid_.header_text(col); }
    int row_count() const override { return rows_; }
    std::optional<std::string> cell_text(int row, int col) const override;

private:
    const table_source& grid_;
    int rows_;
};

} // namespace Brellan::flash_profile
