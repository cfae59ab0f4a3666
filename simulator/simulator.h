// The stand-in ZORVIK meter. A `simulator` serves any number of meters: serial ones on
// pseudo-terminals, wireless ones on a loopback address, port 2000. Tests start it in-process;
// `zorvik-sim` wraps it for the demo. Each meter computes its answers from a light scene and its own
// state (range, sensitivity, bias, zero level, calibration factors, log), like a real photodiode meter.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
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
    std::string description = "Visible";
    std::string sensitivity = "1.0e+03";
    double units_per_amp = 1.0e3; // light level = current x this
};

// The light that falls on the photodiode, expressed as photodiode current in amperes.
struct scene {
    double steady_current = 1.0e-6;
    double noise_fraction = 0.0;       // relative noise on every reading
    double flash_peak_current = 5.0e-4; // a flash seen by captures (0: no flash)
    double flash_duration_ms = 10.0;
    double flash_delay_ms = 0.0;       // after arming, when the light-level trigger waits
    double pulse_rate_hz = 0.0;        // repeating pulses for the peak stream (0: none)
    double pulse_peak_current = 0.0;
    double pulse_width_ms = 2.0;
};

// Misbehaviour switched on per meter; changeable at run time.
struct faults {
    bool no_reply = false;
    int late_reply_ms = 0;              // delay before every reply
    bool no_line_feed = false;          // replies lack their line end
    bool over_long_reply = false;       // replies padded past 199 characters before the line feed
    int answer_998_count = 0;           // the next N commands are answered "-998"
    bool answer_999 = false;            // every command answered "-999"
    int drop_datagrams = 0;             // the next N command datagrams are lost (wireless)
    bool hang_up = false;               // the serial line goes away (pseudo-terminal closed)
};

struct meter_config {
    identity id;
    std::vector<calibration_factor> factors;  // numbered from 1
    int factor_in_use = 0;                     // 0: none
    bool bias_supported = true;
    scene light;
    faults fault;
    // Pacing of the serial reply bytes (0: as fast as the pseudo-terminal takes them).
    int baud_pacing = 0;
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
    int add_wireless_meter(const meter_config& config, const std::string& ip, int reply_port);

    std::filesystem::path serial_path(int index) const;
    int meter_count() const;

    // Every command line the meter received, in order, without its carriage return.
    std::vector<std::string> received_commands(int index) const;
    void clear_received_commands(int index);

    // Run-time changes.
    void set_faults(int index, const faults& f);
    void set_scene(int index, const scene& s);
    void hang_up(int index);

    // State a test may want to check.
    int feedback_resistor(int index) const;
    bool log_holds_data(int index) const;

    // Writes "serial port list.csv" (COM1.. for the serial meters, in order) and
    // "wireless device list.csv" into `inventory_dir`.
    void write_inventory_lists(const std::filesystem::path& inventory_dir, int first_com_port = 1) const;

private:
    std::vector<std::unique_ptr<meter>> meters_;
    struct impl;
    std::unique_ptr<impl> impl_;
};

// A UDP port that is free on this machine now (bound and released).
int free_udp_port();

} // namespace zsim
