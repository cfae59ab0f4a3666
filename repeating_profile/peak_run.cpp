#include "repeating_profile/peak_run.h"

namespace Brellan {

double peak_multiplier(int peak_type_index, double factor) {
    return peak_type_index == peak_type_rise ? factor : 1.0 / factor;
}

std::string peak_run_error_text(int result, int peak_type_index) {
    switch (result) {
    case 1:
        return "Saturation detected";
    case 2:
        return peak_type_index == peak_type_rise ? "Rise Timeout.  Rise multiplier may be too high for range."
                                                 : "Fall Timeout.";
    case 3:
        return "Miscellaneous data error";
    default:
        return {};
    }
}

} // namespace Brellan
