/*
 * Turns meter downloads into table columns, chart series and message texts. The profile
 * constructor settles the usable sample count of each meter, the row count and the series once;
 * the read functions rely on those and compute cell texts on request. Column 0 is the time and
 * column c belongs to meter c - 1. The free functions at the end map result codes and trigger
 * settings to what the user is told.
 */
#include "workflows/flash_profile_decisions.h"

#include "meter_link/result_codes.h"
#include "reports/core.h"

#include <algorithm>
#include <utility>

namespace Brellan::flash_profile {

// A negative count gives no times. Each time is computed from its index, so rounding does not add
// up: 3 samples 250 us apart give 0, 0.00025 and 0.0005 s.
std::vector<double> sample_times(int count, double interval_us) {
    std::vector<double> times(static_cast<std::size_t>(std::max(count, 0)));
    for (std::size_t i = 0; i < times.size(); ++i) {
        times[i] = static_cast<double>(i) * interval_us * 1e-6;
    }
    return times;
}

QString series_name(int number, const format_locale& locale) {
    return QStringLiteral("Series") + QString::fromStdString(format_n0(number, locale));
}

profile::profile(std::vector<meter_download> downloads) : meters_(std::move(downloads)) {
    counts_.reserve(meters_.size());
    // Counts only meters with data, so series numbers have no gaps: when the second of three
    // meters is empty, the third becomes series 2 but still points at meter index 2.
    int k = 1;
    for (std::size_t m = 0; m < meters_.size(); ++m) {
        // A meter may announce more samples than a buffer holds; only what the buffer kept is shown.
        const int buffered = static_cast<int>(
            std::min<std::size_t>(meters_[m].light_level.size(), static_cast<std::size_t>(max_samples)));
        // A count of -997 becomes 0, and 5000 with a full buffer of 4096 becomes 4096.
        const int n = std::clamp(meters_[m].count, 0, buffered);
        counts_.push_back(n);
        rows_ = std::max(rows_, n);
        if (n > 0) {
            series_.push_back({k++, m, sample_times(n, meters_[m].interval_us)});
        }
    }
}

// The index is not checked. The span views the profile's own storage and is valid only while the
// profile lives.
std::span<const double> profile::values(std::size_t meter) const {
    return std::span<const double>(meters_[meter].light_level)
        .first(static_cast<std::size_t>(counts_[meter]));
}

std::span<const double> profile::time_column() const {
    return series_.empty() ? std::span<const double>{} : std::span<const double>(series_.front().time);
}

std::span<const double> profile::column_values(int col) const {
    if (col == 0) {
        return time_column();
    }
    if (col < 0 || col > meter_count()) {
        return {};
    }
    return values(static_cast<std::size_t>(col - 1));
}

std::string profile::header_text(int col) const {
    if (col == 0) {
        return time_column_header;
    }
    return col > 0 && col <= meter_count() ? meters_[static_cast<std::size_t>(col - 1)].meter_id
                                           : std::string();
}

std::optional<std::string> profile::cell_text(int row, int col) const {
    const std::span<const double> column = column_values(col);
    if (row < 0 || static_cast<std::size_t>(row) >= column.size()) {
        return std::string();
    }
    // The qualification is needed: inside the class, the member cell_text hides the free function.
    return flash_profile::cell_text(column[static_cast<std::size_t>(row)]);
}

std::string cell_text(double value) {
    return core::get_scientific_notation(value, 3);
}

std::vector<QString> cell_texts(std::span<const double> values) {
    std::vector<QString> texts;
    texts.reserve(values.size());
    for (const double v : values) {
        // The texts are plain ASCII digits, "." and "e": no UTF-8 decoding needed.
        const std::string text = cell_text(v);
        texts.push_back(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
    }
    return texts;
}

std::optional<std::string> info_text(bool manual_trigger, bool light_level_trigger, bool only_above_min,
                                     std::size_t meters) {
    // Tested first, so this warning wins if both conditions hold.
    if (light_level_trigger && only_above_min) {
        return minimum_level_warning;
    }
    if (manual_trigger && meters > 1) {
        return time_shift_warning;
    }
    return std::nullopt;
}

std::string lost_text(std::string_view meter_id) {
    return std::string(meter_id) + ": connection lost during the profile download.";
}

std::string failed_download_text(std::string_view meter_id, double result) {
    return result == result_code::transport_failure ? lost_text(meter_id) : std::string(no_data_text);
}

namespace {

void add_line(std::string& text, std::string_view line) {
    text += text.empty() ? "" : "\n";
    text += line;
}

} // namespace

std::string missing_data_text(const profile& p) {
    std::string text;
    bool brought_nothing = false;
    for (std::size_t m = 0; m < static_cast<std::size_t>(p.meter_count()); ++m) {
        // Must come before the empty test: a lost meter's count was clamped to 0, so its values
        // are empty too.
        if (p.meter(m).count == result_code::transport_failure) {
            add_line(text, lost_text(p.meter(m).meter_id));
        } else if (p.values(m).empty()) {
            brought_nothing = true;
        }
    }
    if (brought_nothing) {
        add_line(text, no_data_text);
    }
    return text;
}

// Codes -997, 1, 2 and 4 stop the profile. Code 3 shows a message but goes on, since only the
// erase failed; any other result goes on silently.
download_verdict checked_download_verdict(double result, std::span<const meter_download> meters) {
    if (result == result_code::transport_failure) {
        std::string lost;
        for (const meter_download& m : meters) {
            if (m.count == result_code::transport_failure) {
                add_line(lost, lost_text(m.meter_id));
            }
        }
        // The general sentence serves when no meter's count carries the lost-line code.
        return {false, lost.empty() ? "Connection lost during the profile download." : lost};
    }
    if (result == 1) {
        return {false, "Error stopping the capture/logging function on one or more devices"};
    }
    if (result == 2) {
        return {false, "Error parsing data on one or more devices"};
    }
    if (result == 4) {
        return {false, "No data captured"};
    }
    if (result == 3) {
        return {true, "Error erasing log data from device"};
    }
    return {};
}

// The row is passed on unchanged; row_count() is what leaves out the entry row.
std::optional<std::string> table_without_entry_row::cell_text(int row, int col) const {
    return grid_.cell_text(row, col).value_or(std::string());
}

} // namespace Brellan::flash_profile
