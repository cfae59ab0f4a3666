/*
 * Finds a range position for a flash by trying positions from a start downwards. start_position
 * turns the meter's generation into the first position; walk then calls the caller's capture
 * function at one position after another and lets judge decide whether to stop, go on or give up.
 * No state is kept between calls, and the meter is reached solely through that function.
 */
#include "workflows/auto_set_decisions.h"

#include <array>
#include <cmath>

namespace Brellan::auto_set {

namespace {

// The meter's own code for a trigger that did not come within the time-out: not a failure of the
// setting, the flash may come at the next position.
constexpr int trigger_timeout = -512;

} // namespace

int start_position(double generation) {
    const double g = std::trunc(generation);
    // Written as a negated comparison so that not-a-number, which fails >=, also lands on position
    // 1. A generation of 2.9 truncates to 2 and gives 9.
    if (!(g >= 2)) {
        return 1;
    }
    return g == 2 ? 9 : 12;
}

std::string step_text(int position) {
    // Position 2's spelling is the one the program has always shown.
    static const std::array<const char*, 12> texts = {
        "Setting to 1mA range with low sensitivity.",      "Setting to 1mA range with meduim sensitivity.",
        "Setting to 1mA range with high sensitivity.",     "Setting to 3uA range with low sensitivity.",
        "Setting to 3uA range with medium sensitivity.",   "Setting to 3uA range with high sensitivity.",
        "Setting to 300nA range with low sensitivity.",    "Setting to 300nA range with medium sensitivity.",
        "Setting to 300nA range with high sensitivity.",   "Setting to 100pA range with low sensitivity.",
        "Setting to 100pA range with medium sensitivity.", "Setting to 100pA range with high sensitivity.",
    };
    if (position < 1 || position > 12) {
        return {};
    }
    return texts[static_cast<std::size_t>(position - 1)];
}

verdict judge(int r) {
    if (r >= 0) {
        // Both bounds are exclusive: 6 and 94 are accepted, 5 and 95 move on.
        return r > 5 && r < 95 ? verdict::accept : verdict::next_position;
    }
    return r == trigger_timeout ? verdict::next_position : verdict::fail;
}

std::string failure_text(int r) {
    std::string text;
    switch (r) {
    case -510:
        text = "A valid Factor must be selected to detect flash light level.";
        break;
    case -511:
        text = "Data found on device.  Erase with Erase from File menu.";
        break;
    case -999:
        text = "Flash capture is not supported on this device.";
        break;
    default:
        text = "Unknown error detected.";
        break;
    }
    return text + "\r\n\r\nRestoring range and sensitivity settings to defaults.";
}

outcome walk(int start, const std::function<int(int position)>& capture_at) {
    // With a start below 1 the loop body does not run, and the walk ends as result_exhausted
    // without a capture.
    for (int p = start; p >= lowest_position; --p) {
        const int r = capture_at(p);
        switch (judge(r)) {
        case verdict::accept:
            return {result_set, p, success_text};
        case verdict::fail:
            // Position 0 is just reported here; walk itself sends nothing to put the meter back.
            return {result_failed, auto_range_position, failure_text(r)};
        case verdict::next_position:
            break;
        }
    }
    return {result_exhausted, lowest_position, exhausted_text};
}

} // namespace Brellan::auto_set
