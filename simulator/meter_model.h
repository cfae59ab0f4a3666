// The inside of one simulated meter: its state, the light scene, and the firmware that turns a
// command line into reply lines. It knows nothing of pseudo-terminals or sockets: the transport hands
// it complete command lines with the time they arrived, and takes out the reply lines when they are
// due. Not thread-safe by itself; the transport guards it with its mutex.
#pragma once

#include "simulator/simulator.h"

#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace zsim {

using sim_clock = std::chrono::steady_clock;

struct out_line {
    sim_clock::time_point due;
    std::string text;
    bool line_end = true; // serial: followed by "\r\n"
    int tag = 0;          // which activity produced it, so that it can be called back
};

class meter_model {
public:
    meter_model(const meter_config& config, sim_clock::time_point power_up, unsigned seed);

    // One complete command line (without its carriage return), arrived at `now`.
    void handle_command(const std::string& line, sim_clock::time_point now);
    void fire_trigger(sim_clock::time_point now);

    std::optional<sim_clock::time_point> next_due() const;
    // Moves the lines due at `now` into `out`, in the order they were produced.
    void take_due(sim_clock::time_point now, std::vector<out_line>& out);

    const std::vector<std::string>& received() const { return received_; }
    const std::vector<sim_clock::time_point>& received_at() const { return received_at_; }
    void clear_received() {
        received_.clear();
        received_at_.clear();
    }
    faults& fault() { return fault_; }
    void set_scene(const scene& s) { light_ = s; }
    meter_status status(sim_clock::time_point now) const;

    // The photodiode current of the scene at `t` (steady level and pulses; flashes belong to captures).
    double scene_current(sim_clock::time_point t) const;

private:
    enum tag_kind { tag_none = 0, tag_capture = 1, tag_peak = 2 };

    struct capture_params {
        int trigger_type = 3;
        double min_level = 0.0;
        int time_out_secs = 2;
        int gain_stage = 1;
        int offset_ms = 0;
        int duration_ms = 80;
        bool to_flash = false;
        bool only_above_min = false;
    };

    struct capture_state {
        bool started = false;         // a capture has been taken since power-up
        bool waiting_trigger = false; // trigger input/output armed, not yet fired
        capture_params params;
        int resistor = 1;
        sim_clock::time_point arm;
        sim_clock::time_point complete_at; // summary ready from here on
        int code = 0;                      // 0 captured, -512 no trigger
        double peak = 0, average = 0, integral = 0, time_over_10 = 0, percent = 0;
    };

    struct log_state {
        std::vector<double> times;  // seconds from the first sample of the window
        std::vector<double> levels; // light level
        int interval_us = 0;
        bool holds_data() const { return !times.empty(); }
    };

    void reply(sim_clock::time_point now, std::string text, int tag = tag_none,
               sim_clock::duration after = {});
    void cancel(int tag);
    std::string execute(const std::string& line, const std::vector<std::string>& words,
                        sim_clock::time_point now, bool& answered);

    int max_resistor() const;
    int measuring_resistor(double current) const; // the resistor a reading uses
    double noisy(double current);
    double zero_offset() const;
    const calibration_factor* factor() const;
    double light_units_per_amp() const;

    std::string reading_current(sim_clock::time_point now);
    std::string reading_light(sim_clock::time_point now);
    std::string start_capture(const std::vector<std::string>& words, sim_clock::time_point now,
                              bool& answered);
    void resolve_capture(sim_clock::time_point trigger, sim_clock::time_point now);
    void resolve_timeout(sim_clock::time_point now);
    double flash_current(double since_flash_s) const;
    std::string flash_summary(sim_clock::time_point now) const;
    std::string start_peak(const std::vector<std::string>& words, sim_clock::time_point now, bool& answered);
    void send_log(sim_clock::time_point now);

    meter_config config_;
    identity id_;
    std::optional<std::string> friendly_name_;
    scene light_;
    faults fault_;
    sim_clock::time_point power_up_;
    std::mt19937 rng_;

    int resistor_ = 0;
    int saved_resistor_ = 0;
    int factor_in_use_ = 0;
    int saved_factor_ = 0;
    double bias_ = 0.0;
    std::optional<double> ambient_level_; // zero level: current subtracted from readings
    std::optional<double> user_dark_;     // recorded dark current
    bool use_user_dark_ = false;
    double reference_100_ = 1.0e-3; // current taken as 100 % transmission
    double irr_threshold_low_ = 1.0e-9;
    int voltage_gain_stage_ = 1;
    capture_state capture_;
    log_state log_;

    std::vector<std::string> received_;
    std::vector<sim_clock::time_point> received_at_; // when each of received_ arrived
    std::vector<out_line> pending_;                  // sorted by due time, stable
};

} // namespace zsim
