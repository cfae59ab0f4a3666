/*
 * Keeps a running tally per meter id and turns a tally into the texts of one grid row. A capture
 * enters through add, which counts it as good or failed; both paths find the meter's entry through
 * row_of. The returned row is an index into meters_ that stays valid until clear, since entries
 * are only ever appended.
 */
#include "live_trend/flash_statistics.h"

namespace Brellan {

namespace {

// The results grid shows every value with three decimals.
constexpr int grid_decimals = 3;

} // namespace

// An unknown id is appended with zero counts, so ids A, B, A give rows 0, 1, 0.
std::size_t flash_statistics::row_of(const std::string& meter_id) {
    for (std::size_t i = 0; i < meters_.size(); ++i) {
        if (meters_[i].meter_id == meter_id) {
            return i;
        }
    }
    flash_meter_statistics m;
    m.meter_id = meter_id;
    meters_.push_back(std::move(m));
    return meters_.size() - 1;
}

std::size_t flash_statistics::add_good(const std::string& meter_id, double peak, double integral) {
    const std::size_t row = row_of(meter_id);
    // Taken after row_of, whose push_back can reallocate meters_ and would leave an earlier
    // reference dangling.
    flash_meter_statistics& m = meters_[row];
    ++m.good;
    m.peak.add(peak);
    m.integral.add(integral);
    return row;
}

std::size_t flash_statistics::add_failed(const std::string& meter_id) {
    const std::size_t row = row_of(meter_id);
    ++meters_[row].failed;
    return row;
}

std::size_t flash_statistics::add(const meter_capture& capture) {
    if (capture.good()) {
        return add_good(capture.meter_id, capture.summary.peak, capture.summary.integral);
    }
    // The summary is not read here, so a failed capture leaves the means and extremes unchanged.
    return add_failed(capture.meter_id);
}

const std::vector<std::string>& flash_statistics_headers() {
    // The order must match flash_statistics_cells: three leading columns, then two groups of four,
    // 11 in all.
    static const std::vector<std::string> headers = {
        "Meter",
        "Good Captures",
        "Failed Captures",
        "Peak Mean",
        "Peak Std Dev",
        "Peak Minimum",
        "Peak Maximum",
        "Integral Mean",
        "Integral Std Dev",
        "Integral Minimum",
        "Integral Maximum",
    };
    return headers;
}

std::vector<std::string> flash_statistics_cells(const flash_meter_statistics& m,
                                                const format_locale& locale) {
    std::vector<std::string> cells = {m.meter_id, format_n0(m.good, locale), format_n0(m.failed, locale)};
    // Peak fills columns 3 to 6 and integral 7 to 10, counted from 0.
    for (const running_statistics* s : {&m.peak, &m.integral}) {
        const statistics_texts t = texts_of(s->summary(), grid_decimals, locale);
        cells.push_back(t.mean);
        cells.push_back(t.standard_deviation);
        cells.push_back(t.minimum);
        cells.push_back(t.maximum);
    }
    return cells;
}

} // namespace Brellan
