// The figures of a repeating-profile run as the station feed's payload takes them, for the window and
// brellan-cli alike.
#pragma once

#include "repeating_profile/peak_run.h"
#include "station_feed/payloads.h"

#include <chrono>
#include <string>

namespace Brellan {

// The run's figures on the meter when its last data was read at `tc_secs` (clock seconds), at `time`.
feed::peaks_values peaks_values_of(const peak_run& run, double tc_secs,
                                   std::chrono::system_clock::time_point time, std::string meter,
                                   std::string serial_number);

} // namespace Brellan
