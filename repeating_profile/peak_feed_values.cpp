/*
 * Packs a run's totals into the feed's value record, each figure both as shown text and as number.
 */
#include "repeating_profile/peak_feed_values.h"

namespace Brellan {

feed::peaks_values peaks_values_of(const peak_run& run, double tc_secs,
                                   std::chrono::system_clock::time_point time, std::string meter,
                                   std::string serial_number) {
    // The order must match the record's fields.
    return {time,           std::move(meter), std::move(serial_number),    run.integral_text(),
            run.integral(), run.pulses(),     run.frequency_text(tc_secs), run.frequency(tc_secs)};
}

} // namespace Brellan
