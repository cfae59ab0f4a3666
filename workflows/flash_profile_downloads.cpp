/*
 * Downloads the logged light levels of one meter or of several at once into buffers of max_samples
 * values, and packs them with count and interval as meter_download records. The link's result
 * travels beside the data and is not interpreted here, nor are the counts checked; the profile
 * class limits them later.
 */
#include "workflows/flash_profile_downloads.h"

#include <span>
#include <utility>

namespace Brellan::flash_profile {

single_download download_meter(zorvik_interface& link, const std::string& meter_id,
                               progress_display* progress) {
    single_download d{0, {meter_id, 0, 0, std::vector<double>(max_samples, 0.0)}};
    // The meter sends sample times too; the profile counts time from the interval instead.
    std::vector<double> times(max_samples, 0.0);
    d.result = link.getlogdata(meter_id, times, {}, {}, {}, {}, {}, d.meter.light_level, d.meter.interval_us,
                               d.meter.count, false, true, progress);
    return d;
}

checked_download download_meters(zorvik_interface& link, const std::vector<std::string>& meter_ids,
                                 progress_display* progress) {
    const std::size_t meters = meter_ids.size();
    std::vector<std::vector<double>> times(meters, std::vector<double>(max_samples, 0.0));
    std::vector<std::vector<double>> levels(meters, std::vector<double>(max_samples, 0.0));
    // Spans cannot grow and point into the inner vectors, so those must keep their full size and
    // stay in place during the download.
    std::vector<std::span<double>> time_spans(times.begin(), times.end());
    std::vector<std::span<double>> level_spans(levels.begin(), levels.end());
    std::vector<double> intervals(meters, 0.0);
    std::vector<int> counts(meters, 0);
    checked_download d;
    d.result = link.getlogdata_parallel(meter_ids, time_spans, level_spans, intervals, counts, false, true,
                                        progress);
    // The meters' own sample times are not shown; their memory goes before a table is built.
    time_spans.clear();
    // Frees 32 KB per meter, about 8 MB for 255 meters.
    std::vector<std::vector<double>>().swap(times);
    d.meters.reserve(meters);
    for (std::size_t k = 0; k < meters; ++k) {
        // Moving hands over the whole buffer, including the zeros after the last sample.
        d.meters.push_back({meter_ids[k], counts[k], intervals[k], std::move(levels[k])});
    }
    return d;
}

} // namespace Brellan::flash_profile
