// What the device panels do to the meters, without widgets: the commands of range, zero, factor,
// bias and erase in the order they go out, and the texts of their outcome. The window's panel
// handlers and brellan-cli's range, zero, factor, bias, name and erase commands both call these; the
// live-reading pause, the message panel and the message boxes stay with the window.
#pragma once

#include "meter_link/zorvik_interface.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Brellan::device_panel {

inline constexpr char not_checked_text[] = "Please check one or more devices in the tree view.";
inline constexpr char range_error_text[] = "Error setting range.";
inline constexpr char checked_range_error_text[] = "Error setting range on one or more devices.";
inline constexpr char bias_error_text[] =
    "Error setting bias.  \r\nVerify that bias is supported on this device.";
inline constexpr char checked_bias_error_text[] =
    "Error setting bias on one or more units.  \r\nVerify that bias is supported on desired devices.";
inline constexpr char store_name_error_text[] = "Error setting Friendly Name";
inline constexpr char clear_name_error_text[] = "Error clearing Friendly Name";
// The name a meter is given to forget its friendly name: it is then known by its serial number.
inline constexpr char no_friendly_name[] = "NOT-DEFINED";
inline constexpr char erase_error_text[] = "Error erasing data";
inline constexpr char erased_text[] = "Data erased";
inline constexpr char erase_error_on_text[] = "Error erasing data on: ";
inline constexpr char not_available_text[] = "N/A";

// After a meter is put on automatic ranging, its reading needs this long to settle before the zero
// level is taken from it.
inline constexpr int zero_settle_ms = 3000;
// A rest between the meters of an erase walk, in which the progress bar is seen to move.
inline constexpr int erase_step_ms = 200;

// The window knows which resistor a meter is on because it set it at start; a program started afresh
// asks the meter, and answering with the resistor it already uses stores that number in the record
// without changing the meter. Readings ("Low") and the zero level (which sets the resistor back
// afterwards) depend on it.
void record_resistor_in_use(zorvik_interface& link, const std::string& meter_id);

using sleep_function = std::function<void(int ms)>;
// Sleeps the calling thread.
void sleep_ms(int ms);

// The feedback resistor (1 to 4) and flash sensitivity (0 low, 1 medium, 2 high) of a Range
// Selection index 1 to 12. Index 0 ("(0) Auto-Range Next") and any other index have none.
struct range_setting {
    int resistor = 1;
    int sensitivity = 0;
};
std::optional<range_setting> fixed_range_of_index(int index);

// Range of the selected meter: the resistor in the form the meter does not store, then, whatever
// the meter answered, the record's sensitivity for the next capture. False when the meter did not
// accept the resistor (a result whose whole part is not 0, or not a number).
bool set_selected_meter_range(zorvik_interface& link, const std::string& meter_id, range_setting range);
// Range of several meters, in order: a meter that does not accept the resistor keeps its
// sensitivity and the walk goes on with the next; for one that does, `accepted` runs with its id
// before its sensitivity is set. False when any meter did not accept it.
bool set_checked_meters_range(zorvik_interface& link, const std::vector<std::string>& meter_ids,
                              range_setting range,
                              const std::function<void(const std::string&)>& accepted = {});

// Zero of the selected meter: automatic ranging, the settling time, the ambient level (a user dark
// level where the meter has none), then its former resistor again. Nothing is reported.
void zero_selected_meter(zorvik_interface& link, const std::string& meter_id,
                         const sleep_function& sleep = sleep_ms);
// Zero of several meters: all on automatic ranging, one settling time, the ambient level meter by
// meter until one refuses it, in which case every meter takes a user dark level at once; then each
// meter's former resistor again.
void zero_checked_meters(zorvik_interface& link, const std::vector<std::string>& meter_ids,
                         const sleep_function& sleep = sleep_ms);

// Factor selection: the factor in the form the meter does not store and, when the meter accepts it
// (a result of 0 or more), the factor's description and sensitivity, else "N/A" for both.
struct factor_selection {
    bool accepted = false;
    std::string description = not_available_text;
    std::string sensitivity = not_available_text;
};
factor_selection select_factor(zorvik_interface& link, const std::string& meter_id, int factor_number);

// 5 V bias on or off. The selected meter's result: true when accepted (result exactly 0).
bool set_selected_meter_bias(zorvik_interface& link, const std::string& meter_id, bool five_volts);
// Several meters in order; `accepted` runs with the id of each that accepted. False when any refused.
bool set_checked_meters_bias(zorvik_interface& link, const std::vector<std::string>& meter_ids,
                             bool five_volts, const std::function<void(const std::string&)>& accepted = {});

// Erase of the selected meter's log: the message that follows, "Data erased" or "Error erasing data".
std::string erase_selected_meter_log(zorvik_interface& link, const std::string& meter_id);
// Erase walk over several meters: each meter's log is erased, `after_each` runs with its id and, when
// it failed, the message "Error erasing data on: <id>", then the walk rests before the next meter.
// True when every meter's log was erased.
bool erase_meters_logs(
    zorvik_interface& link, const std::vector<std::string>& meter_ids,
    const std::function<void(const std::string&, const std::optional<std::string>&)>& after_each,
    const sleep_function& sleep = sleep_ms);

} // namespace Brellan::device_panel
