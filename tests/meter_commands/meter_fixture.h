// A meter link against stand-in meters in a private temp folder: simulated meters (the physical
// model) and, where a test needs a reply the model never gives, scripted ones. Meters are added
// first, then connect() runs discovery; the meter ids are the serial numbers.
#pragma once

#include "meter_commands/progress_display.h"
#include "meter_link/zorvik_interface.h"
#include "scripted_meter.h"
#include "simulator/simulator.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace meter_commands_test {

class meter_fixture : public testing::Test {
protected:
    meter_fixture();
    ~meter_fixture() override;

    // A simulated serial meter with identity n; returns its meter id.
    std::string add_meter(int n);
    std::string add_meter(const zsim::meter_config& config);
    // A simulated wireless meter on 127.<a>.<b>.<c> with a free reply port; returns its meter id.
    std::string add_wireless_meter(const zsim::meter_config& config);
    // A scripted serial meter; returns it (its meter id is `serial_number`).
    scripted_meter& add_scripted(const std::string& serial_number, scripted_meter::script script);
    // Discovery over every meter added; expects all of them to be found.
    void connect();

    // Simulator index of a meter id given by add_meter.
    int sim_index(const std::string& meter_id) const;
    std::vector<std::string> received(const std::string& meter_id) const;
    // The commands once the meter has taken at least `count` of them (a send without waiting
    // returns before the meter has read its line), or after two seconds whatever it has.
    std::vector<std::string> received_at_least(const std::string& meter_id, std::size_t count) const;
    void clear_received();
    bool any_busy_flag() const;

    std::filesystem::path folder_;
    zsim::simulator sim_;
    std::unique_ptr<Brellan::zorvik_interface> link_;

private:
    struct added {
        std::string id;
        int sim_index = -1;                 // simulated meters
        scripted_meter* scripted = nullptr; // scripted meters
    };
    std::vector<added> meters_;
    std::vector<std::unique_ptr<scripted_meter>> scripted_;
};

// Records what a download shows, and counts the event pumps between the calls.
class recording_progress : public Brellan::progress_display {
public:
    void set_label_text(const std::string& text) override { calls.push_back("label " + text); }
    void show_bar(int minimum, int maximum, int value, int step) override {
        calls.push_back("show " + std::to_string(minimum) + ' ' + std::to_string(maximum) + ' ' +
                        std::to_string(value) + ' ' + std::to_string(step));
    }
    void step_bar() override { ++steps; }
    void hide_bar() override { calls.push_back("hide"); }
    std::vector<std::string> calls;
    int steps = 0;
};

} // namespace meter_commands_test
