// What a flash capture decides, apart from the window: the Flash Setup values turned into the
// arguments of "captureflash" (with the messages about values that had to be corrected), a result
// code turned into the failure word of the results grid and the text of the error labels, the
// warnings about a peak near either end of the range, the step along the range ladder that
// auto-ranging takes after a capture, and the texts of a results row and of a recording line.
// The window's capture members and brellan-cli both call these. Qt Core only (the user's number
// format); no widgets.
#pragma once

#include "reports/dotnet_format.h"

#include <QLocale>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Brellan {

// The selected meter alone or all checked meters: several texts differ between the two.
enum class capture_scope { selected_meter, checked_meters };

// The trigger radio buttons of the Flash Setup page.
enum class trigger_source { trigger_in = 0, trigger_out = 1, light_level = 2, manual = 3 };

// The items of the Trigger In and Trigger Out edge boxes, in their order.
inline constexpr std::array<const char*, 2> trigger_in_edge_items = {"Low-to-High", "High-to-Low"};
inline constexpr std::array<const char*, 2> trigger_out_edge_items = {"High-to-Low", "Low-to-High"};

// The Flash Setup page as the capture reads it (spin boxes already whole numbers).
struct flash_setup_values {
    std::optional<trigger_source> trigger = trigger_source::manual; // none when no button is chosen
    int trigger_in_edge_index = 0;                                  // "Low-to-High", "High-to-Low"
    int trigger_out_edge_index = 0;                                 // "High-to-Low", "Low-to-High"
    int trigger_in_prelay_ms = 0;
    int trigger_out_delay_ms = 0;
    int light_level_prelay_ms = 0;
    QString min_light_level_text; // in the user's number format
    int time_out_secs = 2;
    int integration_time = 80;
    bool integration_in_seconds = false;
    bool only_save_above_min = false;
};

// The nine arguments of captureflash / captureflash_all, in their order.
struct capture_settings {
    int trigger_type = 0;
    int trigger_level = 0; // 1 sends "high", anything else "low"
    double min_light_level = 0;
    int time_out_secs = 0;
    int voltage_gain_stage = 0; // 0: the meter record's flash sensitivity
    int trigger_offset_ms = 0;
    int duration_ms = 0;
    int capture_to_flash = 0;
    int capture_only_above_min = 0;
};

struct capture_settings_reading {
    capture_settings settings;
    // Shown before the integration time is looked at, when the minimum light level does not parse.
    std::optional<std::string> light_level_message;
    // The value the Integration Time box is set to when the time was out of bounds, and the message.
    std::optional<int> integration_time_box;
    std::optional<std::string> integration_time_message;
};

// The capture arguments for the page's values. In silent mode the selected-meter capture shows no
// message; the checked-meters capture always shows its messages. capture_to_flash is left 0: it is
// the caller's own argument.
capture_settings_reading read_capture_settings(const flash_setup_values& values, capture_scope scope,
                                               bool silent, const QLocale& locale);

// A result (a meter's reply or a link's code) as the whole number a capture returns: truncated toward
// zero, except that a nonzero result never becomes 0 (-0.4 gives -1, 0.4 gives 1), so that a failure
// is never taken for a good capture. Not-a-number gives the lowest 32-bit number; values beyond the
// 32-bit range are held at its ends.
int32_t result_as_code(double result);
// The peak percent of range truncated toward zero, as the silent capture returns it (NaN: lowest).
int32_t truncate_percent(double percent);

struct capture_failure {
    std::string word;             // column 1 of the failed row
    std::string label;            // both error labels
    bool auto_range_down = false; // with auto-range on, one step down the ladder (percent 100)
};
// The failure for a result that is not a good capture: a meter's refusal, a code of the link, or a
// negative peak. "Error(<code>)" for codes the meter does not name, grouped as the user's locale does.
capture_failure capture_failure_for(double result, capture_scope scope,
                                    const format_locale& locale = invariant_format_locale());

// The warning about a peak below 5 % or above 95 % of range; none in between, at exactly 5 or 95 and
// for a percent that is not a number.
std::optional<std::string> percent_warning(double percent, capture_scope scope, bool auto_range);

// One step of auto-ranging. The sensitivity changes within the resistor when it can; only otherwise
// does the step depend on the meter's generation, which the caller then reads and passes in.
struct range_step {
    int sensitivity = 0;            // the record's flash sensitivity after the step
    std::optional<int> resistor;    // the resistor to switch to, when it changes
    bool generation_needed = false; // the sensitivity alone could not move: the generation decides
};
range_step auto_range_step(double percent, int sensitivity, int resistor, std::optional<int> generation);
// A generation as the meter reports it, as a whole number (NaN and codes give 0: never switches).
int generation_of(double reply);

// "1mA", "3uA", "300nA", "100pA" for resistors 1 to 4; "Low", "Med", "High" for sensitivities 0 to 2.
// Any other number gives an empty text.
std::string range_text(int resistor);
std::string sensitivity_text(int sensitivity);

// The meter's summary of its last capture, in the order getflash delivers it.
struct flash_summary {
    double peak = 0;
    double average = 0;
    double integral = 0;
    double time_over_10_perc = 0;
    double percent_of_range = 0;
};

// The eight columns of the results grid.
enum results_column : int {
    meter_column = 0,
    average_column,
    peak_column,
    integral_column,
    time_over_10_column,
    percent_column,
    range_column,
    sensitivity_column,
    results_columns
};
using results_row = std::array<std::string, results_columns>;
// Their headers, in column order; a recording's header line repeats them.
inline constexpr std::array<const char*, results_columns> results_column_headers = {
    "Meter",           "Average", "Peak",       "Integral", "Time over 10% of Peak",
    "Peak % of Range", "Range",   "Sensitivity"};

results_row good_results_row(const std::string& meter_id, const flash_summary& summary, int resistor,
                             int sensitivity, const format_locale& locale = invariant_format_locale());
// Peak to percent columns empty.
results_row failed_results_row(const std::string& meter_id, const std::string& failure_word, int resistor,
                               int sensitivity);

// The first line of a recording: "Date-Time" and the grid's column headers, comma-separated.
std::string recording_header_line(const std::vector<std::string>& column_headers);
// One recorded results row: the time stamp "dd-MMM-yyyy HH:mm:ss" and the row's cells as shown,
// comma-separated, unquoted. No line end.
std::string recording_line(const local_date_time& time, const std::vector<std::string>& cells,
                           const format_locale& locale = invariant_format_locale());

} // namespace Brellan
