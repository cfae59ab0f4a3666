// A flash-capture results row as the station feed's payload takes it, for the window and brellan-cli
// alike: the cells as the grid shows them and, for a good capture, the meter's figures as numbers.
#pragma once

#include "station_feed/payloads.h"
#include "workflows/flash_capture_decisions.h"

#include <chrono>
#include <optional>

namespace Brellan {

feed::capture_row_values capture_values(std::chrono::system_clock::time_point time, const results_row& cells,
                                        const std::optional<flash_summary>& figures, double code);

} // namespace Brellan
