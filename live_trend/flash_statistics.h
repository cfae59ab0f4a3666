// The statistics of the flash captures per meter, shown below the Flash Capture page's results grid:
// over the good captures since the last "Reset Statistics", count, mean, standard deviation, minimum
// and maximum of the peak and of the integral; failed captures are counted apart. The values are
// those the meter reported, before they were rounded for the grid; their texts are in the grid's
// notation (3 decimals). No widgets.
#pragma once

#include "live_trend/statistics.h"
#include "reports/dotnet_format.h"
#include "workflows/flash_capture_steps.h"

#include <string>
#include <vector>

namespace Brellan {

struct flash_meter_statistics {
    std::string meter_id;
    int good = 0;
    int failed = 0;
    running_statistics peak;
    running_statistics integral;
};

class flash_statistics {
public:
    // A good capture of the meter, with its summary's peak and integral; returns the meter's row.
    std::size_t add_good(const std::string& meter_id, double peak, double integral);
    // A failed capture of the meter; returns the meter's row.
    std::size_t add_failed(const std::string& meter_id);
    // One meter's capture as the capture produced it, good or failed; returns the meter's row.
    std::size_t add(const meter_capture& capture);
    void clear() { meters_.clear(); }
    // One entry per meter, in the order the meters first had a capture since the last reset.
    const std::vector<flash_meter_statistics>& meters() const { return meters_; }

private:
    std::size_t row_of(const std::string& meter_id);
    std::vector<flash_meter_statistics> meters_;
};

// The grid's columns and one meter's row: "Meter", "Good Captures", "Failed Captures", then mean,
// standard deviation, minimum and maximum of the peak, and the same of the integral.
const std::vector<std::string>& flash_statistics_headers();
std::vector<std::string> flash_statistics_cells(const flash_meter_statistics& m, const format_locale& locale);

} // namespace Brellan
