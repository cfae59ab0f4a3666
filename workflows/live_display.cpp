/*
 * Turns a meter's last current and light level into the text of the live display in two steps
 * without stored state. choose_live_display tests for a low current, then sorts the requested
 * reading into a value or a result code; live_display_text words that choice.
 */
#include "workflows/live_display.h"

#include "meter_link/result_codes.h"
#include "reports/core.h"

namespace Brellan {

double low_current_threshold(int32_t rf) {
    switch (rf) {
    case 1:
        return 4e-8;
    case 2:
        return 5e-10;
    case 3:
        return 5e-11;
    default:
        return 0;
    }
}

live_display_choice choose_live_display(int32_t rf, double current, double light_level, int32_t task) {
    // "Low" is decided on the current whichever reading is shown.
    const double threshold = low_current_threshold(rf);
    // A threshold of 0 switches the test off. With rf 1, 3e-8 is low but exactly 4e-8 is not; zero
    // and negative currents go on to the code checks.
    if (threshold > 0 && current > 0 && current < threshold) {
        return {live_display_kind::low, 0};
    }
    if (task == live_display_current) {
        if (current > result_code::saturated) {
            return {live_display_kind::value, current};
        }
        if (current == result_code::saturated) {
            return {live_display_kind::saturated, 0};
        }
    } else if (task == live_display_light_level) {
        if (light_level > result_code::saturated) {
            return {live_display_kind::value, light_level};
        }
        // The code that means saturation for a current means a missing factor here; a saturated
        // light level has its own code.
        if (light_level == result_code::saturated) {
            return {live_display_kind::need_factor, 0};
        }
        if (light_level == result_code::light_level_saturated) {
            return {live_display_kind::saturated, 0};
        }
    }
    return {live_display_kind::unchanged, 0};
}

std::optional<std::string> live_display_text(const live_display_choice& choice, int32_t sig_figs) {
    switch (choice.kind) {
    case live_display_kind::low:
        return std::string("Low");
    case live_display_kind::value:
        return core::get_scientific_notation(choice.value, sig_figs);
    case live_display_kind::saturated:
        return std::string("Saturated");
    case live_display_kind::need_factor:
        return std::string("Need Factor");
    case live_display_kind::unchanged:
        break;
    }
    return std::nullopt;
}

} // namespace Brellan
