/*
 * Turns one measurement into one line of JSON text. Each builder fills an ordered object key by
 * key, so the order of the assignments is the order of the keys in the output, and hands it to
 * json_line at the end. Texts pass through json_text and measured doubles through json_number, so
 * invalid bytes and non-finite values are replaced before the object is written out. The builders
 * share no state.
 */
#include "station_feed/payloads.h"

#include "meter_link/result_codes.h"
#include "station_feed/json_line.h"

namespace Brellan::feed {

namespace {

json optional_number(const std::optional<double>& value) {
    return value ? json_number(*value) : json(nullptr);
}

} // namespace

std::string reading_payload(const reading_values& v) {
    json o;
    o["time"] = iso_time_stamp(v.time);
    o["meter"] = json_text(v.meter);
    o["serial_number"] = json_text(v.serial_number);
    o["reading"] = v.light_level ? "light_level" : "current";
    o["unit"] = v.light_level ? light_level_unit : current_unit;
    o["text"] = json_text(v.text);
    // Result codes share the reading's number: a script gets null and the code on its own.
    if (v.reading > result_code::saturated) {
        o["value"] = json_number(v.reading);
        o["result"] = 0;
    } else {
        // A NaN reading also ends up here, because its comparison with the limit is false;
        // json_number then makes `result` null too.
        o["value"] = nullptr;
        o["result"] = json_number(v.reading);
    }
    return json_line(o);
}

std::string capture_payload(const capture_row_values& v) {
    // Picks one figure through a pointer to member. The figures are present or missing as a set,
    // so a row without them gets null for all five *_value keys, while a single non-finite figure
    // gives null only for its own key.
    const auto figure = [&](double flash_figures::*member) {
        return v.figures ? json_number((*v.figures).*member) : json(nullptr);
    };
    json o;
    o["time"] = iso_time_stamp(v.time);
    o["meter"] = json_text(v.meter);
    o["serial_number"] = json_text(v.serial_number);
    o["unit"] = light_level_unit;
    o["average"] = json_text(v.average);
    o["average_value"] = figure(&flash_figures::average);
    o["peak"] = json_text(v.peak);
    o["peak_value"] = figure(&flash_figures::peak);
    o["integral"] = json_text(v.integral);
    o["integral_value"] = figure(&flash_figures::integral);
    o["time_over_10_percent"] = json_text(v.time_over_10_percent);
    o["time_over_10_percent_value"] = figure(&flash_figures::time_over_10_percent);
    o["percent_of_range"] = json_text(v.percent_of_range);
    o["percent_of_range_value"] = figure(&flash_figures::percent_of_range);
    o["range"] = json_text(v.range);
    o["sensitivity"] = json_text(v.sensitivity);
    o["result"] = json_number(v.result);
    return json_line(o);
}

std::string peaks_payload(const peaks_values& v) {
    json o;
    o["time"] = iso_time_stamp(v.time);
    o["meter"] = json_text(v.meter);
    o["serial_number"] = json_text(v.serial_number);
    o["unit"] = light_level_unit;
    o["integral"] = json_text(v.integral_text);
    o["integral_value"] = json_number(v.integral);
    // An int goes in as it is; only doubles need the rounding of json_number.
    o["peaks"] = v.peaks;
    o["frequency"] = json_text(v.frequency_text);
    o["frequency_value"] = optional_number(v.frequency);
    return json_line(o);
}

} // namespace Brellan::feed
