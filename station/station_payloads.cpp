#include "station/station_payloads.h"

#include "station_feed/json_line.h"

namespace Brellan::station {

std::string with_sequence_number(std::string reading_payload, std::uint64_t seq) {
    // The object's own bytes stay as they are, so that a reading reads exactly as the CLI prints it
    // up to the added key.
    if (reading_payload.size() < 3 || reading_payload.back() != '}') {
        return reading_payload;
    }
    reading_payload.pop_back();
    reading_payload += ",\"seq\":" + std::to_string(seq) + "}";
    return reading_payload;
}

std::string station_payload(const station_summary& s) {
    feed::json meters = feed::json::array();
    for (const meter_summary& m : s.meters) {
        feed::json o;
        o["id"] = feed::json_text(m.id);
        o["serial_number"] = feed::json_text(m.serial_number);
        o["state"] = m.lost ? "lost" : "reading";
        o["readings"] = m.readings;
        meters.push_back(std::move(o));
    }
    feed::json o;
    o["time"] = feed::iso_time_stamp(s.time);
    o["host"] = feed::json_text(s.host);
    o["version"] = s.version;
    o["meters"] = std::move(meters);
    o["waiting"] = s.waiting;
    o["dropped"] = s.dropped;
    return feed::json_line(o);
}

} // namespace Brellan::station
