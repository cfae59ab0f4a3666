// The meter side of a flash capture: which commands go to the meters in which order, and what their
// replies mean for the results row. The window's capture members and brellan-cli both run captures
// through these and show the outcome their own way (grid and labels, or lines of text).
#pragma once

#include "meter_link/zorvik_interface.h"
#include "workflows/flash_capture_decisions.h"

#include <string>

namespace Brellan {

// What one meter's capture gave.
struct meter_capture {
    std::string meter_id;
    int resistor = 0; // the record's range and sensitivity: the setting the capture used
    int sensitivity = 0;
    bool captured = false;       // the meter answered 0 to the capture command, so getflash was asked
    double read_back_result = 0; // what getflash returned
    double code = 0;             // 0 when the summary was read; otherwise the failure's code
    flash_summary summary;
    bool good() const { return code == 0; }
};

// The capture of one meter (the selected meter): captureflash, waiting for the meter's answer, and,
// when the meter captured the flash, getflash. Any read-back result but 0 is a failure with that
// code, positive ones included: the summary would hold whatever it held before.
meter_capture capture_meter(zorvik_interface& link, const std::string& meter_id, const capture_settings& s);

// The simultaneous capture of several meters (the checked meters) is started with captureflash_all;
// 0 when it went to every meter.
double start_capture_of_meters(zorvik_interface& link, const meter_id_list& meter_ids,
                               const capture_settings& s);
// One of those meters read back with getflash. A read-back result other than 0, or a negative peak
// (the meter's code for that capture) or one that is not a number, makes a failure whose code is
// that result, else that peak.
meter_capture read_back_capture(zorvik_interface& link, const std::string& meter_id);

// One step along the range ladder after a capture (auto-range): the generation is read only when the
// sensitivity alone could not move (also when nothing will change then), a new resistor is chosen in
// the form the meter does not store, and the record's sensitivity is set for the next capture.
void apply_auto_range_step(zorvik_interface& link, const std::string& meter_id, double perc_of_range);

} // namespace Brellan
