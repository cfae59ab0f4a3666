// The lines of the live-readings file: one per reading that the live display shows, with the local
// time to the millisecond, the meter, which reading it is, the text on screen and the number the
// meter gave. The file itself is a workflows/recording_file (a line reaches the operating system as
// it is written, the file is synced at least every 5 s and when it is closed, an automatic name never
// replaces a file). No widgets.
//
// Fields are separated by ","; a field holding a comma, a double quote or a line break is put in
// double quotes with its quotes doubled, so a friendly name like "Bench, left" stays one field.
#pragma once

#include "reports/dotnet_format.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace Brellan {

inline constexpr std::string_view live_readings_file_stem = "Live Readings";

// A local time to the millisecond.
struct local_time_ms {
    local_date_time time;
    int millisecond = 0; // 0 to 999
};
local_time_ms local_time_ms_now();
// The local time of the moment `t` (a reading's reply time).
local_time_ms local_time_ms_of(std::chrono::system_clock::time_point t);

// "dd-MMM-yyyy HH:mm:ss.fff": "05-Mar-2024 14:23:07.045".
std::string format_time_stamp_ms(const local_time_ms& t, const format_locale& locale);

// The reading's name in the file and the axis title of the trend, for the display task (3 current,
// 6 light level).
std::string reading_name(int32_t task);       // "Current", "Light Level"
std::string reading_axis_title(int32_t task); // "Current (A)", "Light Level"

// The number as the meter gave it: the shortest text that reads back as the same double, with "."
// whatever the locale ("2.4012e-06", "-500", "nan").
std::string raw_value_text(double value);

// One field as it goes into the file (quoted when it must be).
std::string csv_field(std::string_view text);

std::string live_readings_header_line(); // "Date-Time,Meter,Reading,Display,Value"
std::string live_reading_line(const local_time_ms& t, const std::string& meter_id, int32_t task,
                              const std::string& display_text, double raw_value, const format_locale& locale);

} // namespace Brellan
