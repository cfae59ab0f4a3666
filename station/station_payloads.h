// What brellan-station publishes besides the feed's own messages: each reading with its sequence
// number, and the retained summary of the station on <prefix>/station. Both written by the feed's
// JSON writer, so that texts and numbers read as in every other message.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace Brellan::station {

// A reading's payload (feed::reading_payload, the object `brellan-cli read --json` prints) with
// "seq" added as its last key: the meter's readings counted from 1 since the station started, so
// that a subscriber tells a lost message from a slow one.
std::string with_sequence_number(std::string reading_payload, std::uint64_t seq);

struct meter_summary {
    std::string id;
    std::string serial_number;
    bool lost = false;
    std::uint64_t readings = 0; // readings taken since the station started
};
struct station_summary {
    std::chrono::system_clock::time_point time;
    std::string host;
    std::string version;
    std::vector<meter_summary> meters; // in the order the station reads them
    std::size_t waiting = 0;           // messages the broker has not taken yet
    std::uint64_t dropped = 0;         // messages dropped because the queue was full
};
// {"time","host","version","meters":[{"id","serial_number","state":"reading"|"lost","readings"}...],
//  "waiting","dropped"}
std::string station_payload(const station_summary& s);

} // namespace Brellan::station
