// What the live display shows after a reading step: the decision of the live loop's completion step,
// without widgets, so that it can be checked case by case and brellan-cli's live readings show the
// window's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Brellan {

enum class live_display_kind {
    low,         // "Low": the current lies below what the meter's range resolves
    value,       // the value in scientific notation
    saturated,   // "Saturated"
    need_factor, // "Need Factor": the meter has no calibration factor for the light level
    unchanged,   // another result code: the previous text stays on screen
};

struct live_display_choice {
    live_display_kind kind = live_display_kind::unchanged;
    double value = 0; // for kind value
};

// Which reading the display shows.
inline constexpr int32_t live_display_current = 3;
inline constexpr int32_t live_display_light_level = 6;

// Currents strictly below this (and above 0) show "Low" on feedback resistor rf: 40 nA on the 1 mA
// range, 500 pA on 3 uA, 50 pA on 300 nA. The meter's own ranging (0) and the 100 pA range (4) have
// none; the result is then 0.
double low_current_threshold(int32_t rf);

// The decision for feedback resistor rf, the last current and light level, and the display task.
live_display_choice choose_live_display(int32_t rf, double current, double light_level, int32_t task);

// The text for the choice with sig_figs decimals, or nullopt to leave the display as it is.
std::optional<std::string> live_display_text(const live_display_choice& choice, int32_t sig_figs);

} // namespace Brellan
