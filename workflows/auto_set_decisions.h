// The decisions of the range auto-set: where on the range ladder the walk starts for a meter's
// generation, what each step shows, which flash is good enough, and how the walk ends. No widgets:
// the window runs the walk with its range box and silent capture, brellan-cli with its own.
//
// Ladder positions are those of the Range Selection boxes: 1 (1 mA, low sensitivity) to 12 (100 pA,
// high), 0 being auto-range. The walk starts at the most sensitive position the meter has and only
// goes down, one position per capture, until a flash peaks at more than 5 % and less than 95 % of
// the range.
#pragma once

#include <functional>
#include <string>

namespace Brellan::auto_set {

inline constexpr int auto_range_position = 0;
inline constexpr int lowest_position = 1;

// The results of an auto-set.
inline constexpr int result_set = 0;
inline constexpr int result_declined = -1;
inline constexpr int result_failed = -2;
inline constexpr int result_exhausted = -3;

inline constexpr char question_caption[] = "Auto-Set Fixed Range Selection";
inline constexpr char question_text[] =
    "Multipe flash samples will be taken to determine the best Range Selection.\r\n\r\n"
    "Setup requirements:\r\n"
    "1. Set the flash integration time for greater than flash time (to ensure the peak is caught).\r\n"
    "2. Either setup a repeated flash or use the minimum light level feature with repeated or manual "
    "flash.\r\n\r\n"
    "Continue?";
inline constexpr char success_text[] = "Range and sensitivity successfully set.";
inline constexpr char exhausted_text[] = "Signal still saturated.  Using lowest gain settings.";

// The position the walk starts at for a meter of generation `generation` (truncated toward zero):
// 1 below generation 2 (one resistor), 9 for generation 2 (300 nA, high), 12 above (100 pA, high).
int start_position(double generation);

// The text shown while position 1 to 12 is tried; empty for any other position.
std::string step_text(int position);

// What a silent capture's result r (the peak percent of range, truncated, or a negative result code)
// means for the walk: keep the position, try the next one down, or give up.
enum class verdict { accept, next_position, fail };
verdict judge(int r);

// The message that ends a walk on a failed capture with code r: what went wrong, then the note that
// the range boxes go back to auto-range.
std::string failure_text(int r);

// How a walk ended: the result, the position for the range boxes (the accepted one, 0 after a
// failure, 1 when every position was tried) and the message to show.
struct outcome {
    int result = result_set;
    int position = lowest_position;
    std::string message;
};

// Walks down from `start`: capture_at(p) puts the meter at position p, takes one silent capture and
// returns its result.
outcome walk(int start, const std::function<int(int position)>& capture_at);

} // namespace Brellan::auto_set
