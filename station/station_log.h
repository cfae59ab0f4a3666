// brellan-station's log: short lines on standard error, each with the sd-daemon priority prefix
// ("<6>" information, "<4>" warning, "<3>" error) that the journal turns into the line's priority.
// On a terminal the prefixes are left out. A line is written with one system call, so that lines of
// different threads never mix.
#pragma once

#include <string_view>

namespace Brellan::station {

enum class log_priority { error = 3, warning = 4, notice = 5, info = 6 };

void log_line(log_priority priority, std::string_view text);

} // namespace Brellan::station
