// A flash-capture results row as the station feed's payload takes it, for the window and brellan-cli
// alike: the cells as the grid shows them and, for a good capture, the meter's figures as numbers.
#pragma once

#include "meter_link/zorvik_interface.h"
#include "station_feed/payloads.h"
#include "workflows/flash_capture_decisions.h"

#include <chrono>
#include <optional>
#include <string>

namespace Brellan {

feed::capture_row_values capture_values(std::chrono::system_clock::time_point time, std::string serial_number,
                                        const results_row& cells, const std::optional<flash_summary>& figures,
                                        double code);

// The serial number of a registered meter, else the meter id itself: the feed's topic level and the
// payloads' "serial_number".
std::string feed_serial_number(const zorvik_interface& link, const std::string& meter_id);

} // namespace Brellan
