// The command tests' view of the shared meter fixture (tests/support): a test adds its meters first
// (simulated ones for the physical model, scripted ones for replies the model never gives), then
// connect() starts them and runs discovery; the meter ids are the serial numbers.
#pragma once

#include "meter_commands/progress_display.h"
#include "meter_link/zorvik_interface.h"
#include "scripted_meter.h"
#include "simulator/simulator.h"
#include "tests/support/meter_fixture.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace meter_commands_test {

class meter_fixture : public testing::Test {
protected:
    // A simulated serial meter with the simulator's identity n; returns its meter id.
    std::string add_meter(int n);
    std::string add_meter(const zsim::meter_config& config);
    // A simulated wireless meter on a loopback address of its own; returns its meter id.
    std::string add_wireless_meter(const zsim::meter_config& config);
    // A scripted serial meter; returns it (its meter id is `serial_number`).
    scripted_meter& add_scripted(const std::string& serial_number, scripted_meter::script script);
    // Starts the simulated meters and runs discovery over every meter added; all must be found.
    void connect();

    zsim::simulator& sim() { return meters_->sim(); }
    // Simulator index of a meter id given by add_meter or add_wireless_meter.
    int sim_index(const std::string& meter_id) const;
    std::vector<std::string> received(const std::string& meter_id) const;
    // The commands once the meter has taken at least `count` of them (a send without waiting
    // returns before the meter has read its line), or after two seconds whatever it has.
    std::vector<std::string> received_at_least(const std::string& meter_id, std::size_t count) const;
    void clear_received();
    bool any_busy_flag() const;

    Brellan::zorvik_interface* link_ = nullptr; // set by connect()

private:
    std::vector<zsim::meter_config> serial_;
    std::vector<zsim::meter_config> wireless_;
    std::vector<std::unique_ptr<scripted_meter>> scripted_;
    // Declared last, so the link closes its ports before the scripted meters go.
    std::unique_ptr<Brellan::test_support::meter_fixture> meters_;
};

// Records what a download shows.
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
