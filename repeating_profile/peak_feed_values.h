// The figures of a repeating-profile run as the station feed's payload takes them, for the window and
// brellan-cli alike.
#pragma once

#include "repeating_profile/peak_run.h"
#include "station_feed/payloads.h"

namespace Brellan {

// The run's figures when its last data was read at `tc_secs` (clock seconds).
feed::peaks_values peaks_values_of(const peak_run& run, double tc_secs);

} // namespace Brellan
