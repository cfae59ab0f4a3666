// The downloads of a Capture + Profile: the samples the meters kept of their last capture, read
// back and erased from the meters. What the window and brellan-cli both run after the capture.
#pragma once

#include "meter_link/zorvik_interface.h"
#include "workflows/flash_profile_decisions.h"

#include <string>
#include <vector>

namespace Brellan {
class progress_display;
}

namespace Brellan::flash_profile {

// One meter's samples: `result` 0 when they were read (the meter's log is erased after it).
struct single_download {
    double result = 0;
    meter_download meter;
};
single_download download_meter(zorvik_interface& link, const std::string& meter_id,
                               progress_display* progress);

// One download for all the meters at once: `result` as the parallel download gives it (0, or 1 to
// 4), and every meter of the list in list order, with a count of 0 or less where it has no data.
struct checked_download {
    double result = 0;
    std::vector<meter_download> meters;
};
checked_download download_meters(zorvik_interface& link, const std::vector<std::string>& meter_ids,
                                 progress_display* progress);

} // namespace Brellan::flash_profile
