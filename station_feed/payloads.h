// The JSON objects of one measurement each: a live reading, a flash-capture results row, the figures
// of a repeating-profile run. brellan-cli prints them as its --json lines and the feed publishes the
// same text, so a subscriber reads exactly what a script reading the CLI reads. Keys are listed in
// README ("What the feed publishes").
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace Brellan::feed {

// Every payload begins with "time", "meter" (the meter id: friendly name, else serial number) and
// "serial_number", and names the unit of its measured values in "unit": "A" for a current; a light
// level is in the unit of the meter's calibration factor, which the meter does not name, and the
// window calls it "Light Level" where it says "Current (A)" for a current.
inline constexpr std::string_view current_unit = "A";
inline constexpr std::string_view light_level_unit = "Light Level";

// A live reading as the display shows it: the display text and the reading the meter gave (current
// or light level), which may be a result code.
struct reading_values {
    std::chrono::system_clock::time_point time;
    std::string meter; // the meter id (friendly name, else serial number)
    std::string serial_number;
    bool light_level = false; // the reading is the light level, not the current
    std::string text;         // the display text
    double reading = 0;
};
// {"time","meter","serial_number","reading":"current"|"light_level","unit","text","value","result"}:
// `value` is null and `result` the code when the meter answered with a result code.
std::string reading_payload(const reading_values& v);

// The meter's summary of a flash as numbers.
struct flash_figures {
    double average = 0;
    double peak = 0;
    double integral = 0;
    double time_over_10_percent = 0;
    double percent_of_range = 0;
};
// One results row of a flash capture: the cells as the grid shows them, and the figures behind them
// when the capture was good.
struct capture_row_values {
    std::chrono::system_clock::time_point time;
    std::string meter, serial_number;
    std::string average, peak, integral, time_over_10_percent, percent_of_range, range, sensitivity;
    std::optional<flash_figures> figures;
    double result = 0;
};
// {"time","meter","serial_number","unit","average","average_value","peak","peak_value","integral",
//  "integral_value","time_over_10_percent","time_over_10_percent_value","percent_of_range",
//  "percent_of_range_value","range","sensitivity","result"}: each *_value null for a failed row. A
// flash is measured as a light level (a meter without a calibration factor refuses the capture): the
// unit is the light level's, the integral's that unit times seconds.
std::string capture_payload(const capture_row_values& v);

// The figures of a repeating-profile run so far.
struct peaks_values {
    std::chrono::system_clock::time_point time;
    std::string meter, serial_number;
    std::string integral_text;
    double integral = 0;
    int peaks = 0;
    std::string frequency_text;      // "N/A" while the frequency has no value
    std::optional<double> frequency; // pulses per second
};
// {"time","meter","serial_number","unit","integral","integral_value","peaks","frequency",
//  "frequency_value"}: the pulses are light levels, the integral in the light level's unit times
// seconds.
std::string peaks_payload(const peaks_values& v);

} // namespace Brellan::feed
