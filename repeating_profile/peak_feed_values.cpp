/*
 * Packs a run's totals for the feed, giving integral and frequency as text and number.
 */
#include "repeating_profile/peak_feed_values.h"

namespace Brellan {

feed::peaks_values peaks_values_of(const peak_run& run, double tc_secs) {
    return {run.integral_text(), run.integral(), run.pulses(), run.frequency_text(tc_secs),
            run.frequency(tc_secs)};
}

} // namespace Brellan
