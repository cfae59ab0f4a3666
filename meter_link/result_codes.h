// Result codes shared by every device operation. Codes -993..-998 are made by the transports; the
// others arrive in the meter's own replies.
#pragma once

namespace Brellan::result_code {
inline constexpr double not_awaited = -993;    // sent, no reply awaited (serial busy flag stays set)
inline constexpr double not_registered = -994; // meter id names no registered meter
inline constexpr double reply_timeout = -995;
inline constexpr double first_char_only = -996; // only the first character sent; busy flag stays set
inline constexpr double transport_failure = -997;
inline constexpr double transport_busy = -998;
inline constexpr double unknown_command = -999; // the meter's own answer
inline constexpr double saturated = -500;       // current saturated / no calibration factor for light level
inline constexpr double light_level_saturated = -502;
inline constexpr double flash_no_factor = -510;
inline constexpr double flash_erase_first = -511;
inline constexpr double flash_trigger_timeout = -512;
inline constexpr double flash_bad_trigger_value = -513;
} // namespace Brellan::result_code

namespace Brellan {
// First-character behaviour of a send.
enum first_char_behavior : int { whole_command = 0, first_char_only = 1, rest_of_command = 2 };
} // namespace Brellan
