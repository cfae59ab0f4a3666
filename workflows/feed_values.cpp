/*
 * Builds the station feed's view of one capture from the row the grid shows, and finds the serial
 * number a meter is published under; capture_values takes that number as an argument and does not
 * look it up.
 */
#include "workflows/feed_values.h"

namespace Brellan {

feed::capture_row_values capture_values(std::chrono::system_clock::time_point time, std::string serial_number,
                                        const results_row& cells, const std::optional<flash_summary>& figures,
                                        double code) {
    feed::capture_row_values v;
    v.time = time;
    v.meter = cells[meter_column];
    v.serial_number = std::move(serial_number);
    v.average = cells[average_column];
    v.peak = cells[peak_column];
    v.integral = cells[integral_column];
    v.time_over_10_percent = cells[time_over_10_column];
    v.percent_of_range = cells[percent_column];
    v.range = cells[range_column];
    v.sensitivity = cells[sensitivity_column];
    if (figures) {
        // Filled by position, average first, whereas flash_summary begins with peak. Without
        // figures the member keeps its default.
        v.figures = feed::flash_figures{figures->average, figures->peak, figures->integral,
                                        figures->time_over_10_perc, figures->percent_of_range};
    }
    v.result = code;
    return v;
}

std::string feed_serial_number(const zorvik_interface& link, const std::string& meter_id) {
    // Index 0 is a registered meter, so only a negative index falls back to the id.
    const int k = link.find_meter(meter_id);
    return k >= 0 ? link.zorvik[static_cast<std::size_t>(k)].serial_number : meter_id;
}

} // namespace Brellan
