#include "station_feed/json_line.h"

#include "station_feed/utf8_text.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace Brellan::feed {

json json_text(std::string_view text) {
    return valid_utf8(text);
}

json json_number(double value) {
    if (!std::isfinite(value)) {
        return nullptr;
    }
    // Through the 15-digit decimal form: the library writes the shortest text that reads back, which
    // for such a value is those 15 digits without trailing zeros.
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%.15g", value);
    const double rounded = std::strtod(text.data(), nullptr);
    // Below 1e15 a whole number prints without the library's ".0"; from there on the exponent form
    // of the library and of "%.15g" agree.
    if (std::fabs(rounded) < 1e15 && std::trunc(rounded) == rounded) {
        return static_cast<long long>(rounded);
    }
    return rounded;
}

std::string json_line(const json& object) {
    // The library leaves DEL as it is; a terminal showing the line should not get it raw.
    std::string dumped = object.dump(-1, ' ', false, json::error_handler_t::replace);
    if (dumped.find('\x7f') == std::string::npos) {
        return dumped;
    }
    std::string out;
    out.reserve(dumped.size());
    for (const char c : dumped) {
        if (c == '\x7f') {
            out += "\\u007f";
        } else {
            out += c;
        }
    }
    return out;
}

std::string iso_time_stamp(std::chrono::system_clock::time_point t) {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
    // Whole seconds rounded down, so that a moment before 1970 keeps a fraction from 0 to 999.
    auto ms = since_epoch.count() % 1000;
    std::time_t seconds = static_cast<std::time_t>(since_epoch.count() / 1000);
    if (ms < 0) {
        ms += 1000;
        --seconds;
    }
    std::tm tm{};
    ::localtime_r(&seconds, &tm);
    const int offset_minutes = static_cast<int>(tm.tm_gmtoff / 60);
    const int offset = std::abs(offset_minutes);
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms), offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
    return text.data();
}

} // namespace Brellan::feed
