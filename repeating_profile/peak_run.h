// The arithmetic of a repeating-profile run, without widgets: what getpeak and brellan-cli share.
#pragma once

#include <string>

namespace Brellan {

// Index of "Rise" in the peak type box; any other index is a fall.
constexpr int peak_type_rise = 0;

// The peak-stream multiplier: the factor for a rise, 1 / factor for a fall (factor 5 gives 5 and 0.2).
double peak_multiplier(int peak_type_index, double factor);

// Text of the error label after a run that ended with `result` (nonzero): 1 "Saturation detected",
// 2 the time-out text of the peak type, 3 "Miscellaneous data error", anything else the empty text.
std::string peak_run_error_text(int result, int peak_type_index);

} // namespace Brellan
