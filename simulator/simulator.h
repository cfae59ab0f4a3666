// The stand-in ZORVIK meter. A `simulator` serves any number of meters: serial ones on
// pseudo-terminals, wireless ones on a loopback address, port 2000. Tests start it in-process;
// `zorvik-sim` wraps it for the demo. Each meter computes its answers from a light scene and its own
// state (range, sensitivity, bias, zero level, calibration factors, log), like a real photodiode meter.
//
// Wire forms: a command is ASCII ended by a carriage return; the meter accepts it in pieces (the first
// character, later the rest). A serial reply is one line ended by "\r\n". A wireless command is two
// datagrams (a datagram holding a single character starts a new command; the next one carries the
// rest and the carriage return; a command in one datagram is accepted too); every reply line is one
// datagram without line end, sent from the meter's ip:2000 to the reply port at the sender's address.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zsim {

struct identity {
    std::string model_name = "ZORVIK-1";
    std::string firmware_version = "1.0.0";
    std::string serial_number = "ZV000001";
    std::string aux_serial_number = "AUX000001";
    std::string friendly_name; // empty: the meter answers "NOT-DEFINED"
    int generation = 3;        // 1: resistor 1 only, 2: resistors 1-3, 3: resistors 1-4
};

struct calibration_factor {
    std::string description = "Visible"; // one word: the program splits the factor line at spaces
    std::string sensitivity = "1.0e+03";
    double units_per_amp = 1.0e3; // light level = current x this
};

// The light that falls on the photodiode, expressed as photodiode current in amperes.
//
// Flash: a fast rise over the first 10 % of `flash_duration_ms`, a plateau to 70 %, then an
// exponential decay. With the manual and light-level triggers the flash starts `flash_delay_ms`
// after the capture is armed; with the trigger input/output it starts `flash_delay_ms` after the
// trigger fires (simulator::fire_trigger, or `trigger_delay_ms` after arming when that is >= 0).
//
// Pulses: rectangular pulses of `pulse_peak_current` on top of the steady level, `pulse_width_ms`
// long, repeating at `pulse_rate_hz` from the meter's power-up, with 30 us edges. "startpeak M T"
// answers "0" at once, waits for the next edge that reaches M x the level (a fall for M < 1),
// captures T ms from 1 ms before it and then sends "time,level" lines: 50 us points for 0.5 ms on
// either side of that edge, 5 ms points elsewhere ("-500" for a point beyond the range), then "END".
struct scene {
    double steady_current = 1.0e-6;
    double noise_fraction = 0.0;        // relative noise on every reading
    double flash_peak_current = 5.0e-4; // a flash seen by captures (0: no flash)
    double flash_duration_ms = 10.0;
    double flash_delay_ms = 0.0; // after arming, when the light-level trigger waits
    double pulse_rate_hz = 0.0;  // repeating pulses for the peak stream (0: none)
    double pulse_peak_current = 0.0;
    double pulse_width_ms = 2.0;
    double trigger_delay_ms = -1.0; // trigger input/output fires by itself this long after arming (<0: never)
};

// One command refused: the meter answers `code` to every command whose text begins with `prefix`,
// and the command changes nothing. The test is on the leading characters, so "usefeedbackres"
// covers the query and both setting forms, "usefeedbackrestemp" only the temporary one, and
// "getcalfactor " (with its space) the factor lines but not the query of the factor in use.
struct refusal {
    std::string prefix;
    int code = -999;
};

// Misbehaviour switched on per meter; changeable at run time.
struct faults {
    bool no_reply = false;
    int late_reply_ms = 0;         // delay before every reply
    bool no_line_feed = false;     // replies lack their line end
    bool over_long_reply = false;  // replies padded past 199 characters before the line feed
    int answer_998_count = 0;      // the next N commands are answered "-998"
    bool answer_999 = false;       // every command answered "-999"
    std::vector<refusal> refusals; // chosen commands answered with a chosen code (first match wins)
    int drop_datagrams = 0;        // the next N wireless commands are lost on the way (both datagrams)
    bool hang_up = false;          // the serial line goes away (pseudo-terminal closed); a wireless
                                   // meter falls silent for good
    // A log download sends its count, mask and interval lines and this many sample lines, then
    // nothing more of that block; later commands are answered as usual (-1: the whole block).
    int log_lines_then_silent = -1;
};

struct meter_config {
    identity id;
    std::vector<calibration_factor> factors; // numbered from 1
    int factor_in_use = 0;                   // 0: none
    bool bias_supported = true;
    scene light;
    faults fault;
    // Pacing of the serial reply bytes in baud, 10 bits per byte (0: as fast as the pseudo-terminal
    // takes them). 115200 gives about 86.8 us per byte.
    int baud_pacing = 0;
    // Spacing of the datagrams of a multi-line wireless reply (log block, peak stream), so that a
    // receiver's socket buffer is not overrun, as a real meter's radio paces them.
    int udp_line_interval_us = 250;
    int feedback_resistor = 0; // at power-up; 0: the meter ranges by itself
};

// A configuration with identity number `n` (1, 2, ...): distinct model, firmware, serial and
// auxiliary serial numbers, and two calibration factors (none in use).
meter_config default_meter_config(int n);

// Full scale of feedback resistor 1-4 in amperes (1 mA, 3 uA, 300 nA, 100 pA); 0 for others.
double full_scale_current(int resistor);
// Flash sensitivity (voltage gain stage 1-3) divides the resistor's full scale by 1, 3 or 9.
double gain_stage_divisor(int stage);

// What a test may want to check of a meter's inner state.
struct meter_status {
    int feedback_resistor = 0; // as set (0: auto-ranging)
    int factor_in_use = 0;
    double bias_volts = 0.0;
    bool log_holds_data = false;
    int log_sample_count = 0;
    int voltage_gain_stage = 1;
    std::optional<std::string> friendly_name;
    bool capture_running = false; // a flash capture is armed or sampling
    bool peak_stream_armed = false;
};

// A command line as the meter received it, and when: the moment its carriage return arrived, on
// std::chrono::steady_clock (the clock of the process that runs the simulator).
struct received_command {
    std::string text;
    std::chrono::steady_clock::time_point at;
};

class meter; // internal

class simulator {
public:
    simulator();
    ~simulator(); // stops every meter
    simulator(const simulator&) = delete;
    simulator& operator=(const simulator&) = delete;

    // Starts a serial meter; returns its index. Its device path is serial_path(index).
    int add_serial_meter(const meter_config& config);
    // Starts a wireless meter listening on ip:2000 that answers to `reply_port` of the sender's address.
    // Throws std::runtime_error when the address cannot be bound.
    int add_wireless_meter(const meter_config& config, const std::string& ip, int reply_port);

    std::filesystem::path serial_path(int index) const; // empty for a wireless meter
    int meter_count() const;
    bool is_serial(int index) const;
    std::string wireless_address(int index) const; // empty for a serial meter
    int reply_port(int index) const;               // 0 for a serial meter

    // Every command line the meter received, in order, without its carriage return.
    std::vector<std::string> received_commands(int index) const;
    // The same commands with the time each one arrived, so that a test can measure the pauses
    // between them.
    std::vector<received_command> received_command_log(int index) const;
    void clear_received_commands(int index);

    // Run-time changes.
    void set_faults(int index, const faults& f);
    void set_scene(int index, const scene& s);
    void hang_up(int index);
    // Fires the trigger line of a capture armed with trigger input or output (types 0 and 1).
    void fire_trigger(int index);

    // State a test may want to check.
    int feedback_resistor(int index) const;
    bool log_holds_data(int index) const;
    meter_status status(int index) const;

    // Writes "serial port list.csv" (COM1.. for the serial meters, in order) and
    // "wireless device list.csv" into `inventory_dir`, creating it when missing. A serial meter with
    // a stable link is listed by its link.
    void write_inventory_lists(const std::filesystem::path& inventory_dir, int first_com_port = 1) const;

    // ---- unplugging and replugging (replug.cpp) ----
    // Gives serial meter `index` a stable path: a symbolic link at `link` to its pseudo-terminal, kept
    // pointing at the meter's line across replugs, as a /dev/serial/by-id name follows a USB meter.
    void set_stable_link(int index, const std::filesystem::path& link);
    std::filesystem::path stable_link(int index) const; // empty when none was given
    // Unplugs meter `index`. A serial meter's pseudo-terminal goes away (the program's open port
    // hangs up) and its stable link is removed; a wireless meter drops off the network and answers
    // nothing. Nothing happens to a meter that is unplugged already.
    void unplug(int index);
    // Plugs meter `index` back in. It powers up as a meter does: range, sensitivity, bias, zero
    // level, factor in use and log as at power-up; identity, friendly name, factors and scene kept.
    // A serial meter comes back on a new pseudo-terminal, its stable link pointing at it.
    void replug(int index);
    bool plugged(int index) const;

private:
    // The meter at `index` as a fresh power-up from its slot's configuration (simulator.cpp).
    void power_on(int index);
    void power_off(int index);
    bool status_silent(int index) const;

    std::vector<std::unique_ptr<meter>> meters_;
    struct impl;
    std::unique_ptr<impl> impl_;
};

// Lines of text that unplug and replug meters of a running simulator: "unplug K" and "replug K",
// K counted from 1 as zorvik-sim's --meter counts. The listener creates a named pipe at `path`
// (`echo "unplug 1" > PATH`) and serves it on a thread of its own until it is destroyed; `report`
// gets one line per command carried out or refused.
class control_pipe {
public:
    control_pipe(simulator& sim, std::filesystem::path path, std::function<void(const std::string&)> report);
    ~control_pipe();
    control_pipe(const control_pipe&) = delete;
    control_pipe& operator=(const control_pipe&) = delete;

    // Carries out one command line; the text that `report` would get.
    static std::string run_command(simulator& sim, const std::string& line);

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// A UDP port that is free on this machine now (bound and released).
int free_udp_port();

} // namespace zsim
