// The simulator's record of every meter it serves, kept while a meter is unplugged so that it can
// power up again as the same meter. Shared by simulator.cpp and replug.cpp only.
#pragma once

#include "simulator/simulator.h"

#include <filesystem>
#include <string>
#include <vector>

namespace zsim {

// What a meter slot keeps while its meter is unplugged, to power it up again.
struct slot {
    meter_config config;
    unsigned seed = 0;
    bool serial = true;
    std::string ip;
    int reply_port = 0;
    std::filesystem::path link; // stable link of a serial meter (empty: none)
    bool silent = false;        // a wireless meter unplugged: powered, but off the network
};

struct simulator::impl {
    std::vector<slot> slots;
};

} // namespace zsim
