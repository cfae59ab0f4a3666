// The program's single point of contact with ZORVIK meters: the table of attached meters, the
// serial and UDP transports under sendZORVIKcmd, discovery, and (defined in meter_commands/) the
// meter's command set as typed operations. Nothing here knows of widgets.
#pragma once

#include "meter_link/port_access.h"
#include "meter_link/result_codes.h"
#include "meter_link/serial_port.h"
#include "meter_link/udp_socket.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Brellan {

class com_port_list;
class path_watch;
class progress_display;

// One attached meter. Fields keep their order and names; the "reserved" ones are never read.
struct ZORVIK_struct {
    bool defined = false;
    std::string id;                                 // meter id: friendly name, else serial number
    std::optional<std::string> ip_address;          // present only for wireless meters
    int32_t UDP_port_number = 0;                    // local port that receives this meter's replies
    std::unique_ptr<udp_socket> sendingUdpClient;   // connected to ip_address:2000, made on first use
    std::unique_ptr<udp_socket> receivingUdpClient; // bound to UDP_port_number, made on first use
    bool COM_port_busy = false;                     // reserved
    bool IP_port_busy = false;                      // reserved
    std::unique_ptr<serial_port> com_port_handle;   // open serial port; null for wireless meters
    int32_t com_port_number = 0;                    // 1..255; 0 for wireless meters
    bool cal_factor_set = false;
    double optical_density_scale_factor = 0;
    double current_scale_factor = 0;
    double ambient_temp_scale_factor = 0;
    double microcontroller_temp_scale_factor = 0;
    double percent_transmission_scale_factor = 0;
    double voltage_scale_factor = 0;
    double calibrated_reading_scale_factor = 0;
    double optical_density = 0;
    double diode_current = 0;
    double voltage = 0;
    double calibrated_reading = 0;
    double percent_transmission = 0;
    double microcontroller_temp = 0;
    double ambient_temp = 0;
    double exposure = 0;
    double peak_calibrated_reading = 0;
    double average_calibrated_reading = 0;
    std::string model_name;
    std::string firmware_version;
    std::string serial_number;
    int32_t flash_voltage_sensitivity = 0; // 0 low, 1 medium, 2 high; sent +1 with a capture
    int32_t feedback_resistor_number = 0;  // last set via usefeedbackres; 0 = meter ranges itself
                                           // (of a registered meter: under the registry's mutex)
};

// Why a scan did not use the whole of one of its lists: the file, the line (counted from 1) that stopped
// the scan or 0 when the file as a whole could not be read, and the reason in words.
struct list_problem {
    std::filesystem::path file;
    int line = 0;
    std::string reason;
};

// Meter id lists that a caller may leave out entirely ("no list") as opposed to an empty list.
using meter_id_list = std::optional<std::vector<std::string>>;

class zorvik_interface {
public:
    static constexpr int max_meters = 255;
    static constexpr int max_com_port = 255;
    // Reply buffers hold 199 characters and a terminator; command buffers 200 (serial) or 100 (UDP).
    static constexpr std::size_t max_reply_chars = 199;
    static constexpr std::size_t max_serial_command_chars = 198;
    static constexpr std::size_t max_udp_command_chars = 99;
    static constexpr int meter_udp_port = 2000;

    explicit zorvik_interface(std::string root_sub_folder);
    ~zorvik_interface();
    zorvik_interface(const zorvik_interface&) = delete;
    zorvik_interface& operator=(const zorvik_interface&) = delete;

    // ---- state (public like the record table: tests and the window read it) ----
    std::array<ZORVIK_struct, max_meters> zorvik;
    std::array<std::atomic<bool>, max_com_port + 1> ZORVIKBusy{};
    int32_t delay_after_first_char_ms = 50;
    std::atomic<bool> IP_port_busy{false};
    std::string root_sub_dir;
    int32_t number_of_ZORVIKs = 0;

    // ---- platform hooks (defaults are the real machine; tests point them elsewhere) ----
    // Folder that holds "Inventory" and "Reports": the user's documents folder joined with root_sub_dir.
    std::filesystem::path documents_root() const;
    // documents_root() / "Inventory": the wireless device list, the COM port list, the inventory file.
    std::filesystem::path inventory_folder() const;
    // Overrides the user's documents folder (tests, the simulator-driven demo never need it).
    void set_documents_folder(std::filesystem::path folder);
    // Makes `root` itself the documents root, without the personality folder: brellan-station keeps
    // its Inventory directly in a folder of its own. Wins over set_documents_folder.
    void set_documents_root(std::filesystem::path root);
    // Where USB serial devices are looked for when numbering COM ports (default "/dev").
    void set_device_directory(std::filesystem::path dir);
    // Called wherever a long operation lets the window process its pending messages.
    void set_event_pump(std::function<void()> pump);
    void process_pending_events() const;
    // The monotonic clock on which serial reply deadlines are counted (std::chrono::steady_clock by
    // default). Tests replace it to land a reply exactly on a deadline; set it before any exchange.
    void set_clock(std::function<std::chrono::steady_clock::time_point()> clock);

    // ---- registry (meter_link/zorvik_registry.cpp) ----
    // Record index of the first registered meter whose id equals meter_id, or -1.
    int find_meter(std::string_view meter_id) const;
    std::string meter_id_of(int index) const;     // thread-safe read of zorvik[index].id
    void set_meter_id(int index, std::string id); // thread-safe write of zorvik[index].id
    void clear_all_busy_flags();                  // every registered record's com_port_number flag

    std::string getserialnumber(std::string_view meter_id) const;
    std::string getfwversion(std::string_view meter_id) const;
    std::string getfriendlyname(std::string_view meter_id) const;
    std::optional<std::string> get_ip_address(std::string_view meter_id) const; // "Error" if unknown
    std::string getmodelname(std::string_view meter_id) const;
    int32_t get_udp_port(std::string_view meter_id) const;
    int32_t get_com_port(std::string_view meter_id) const;
    int32_t get_flash_voltage_sensitivity(std::string_view meter_id) const;
    int32_t get_flash_feedback_resistor_number(std::string_view meter_id) const;
    double set_flash_voltage_sensitivity(std::string_view meter_id, int32_t sensitivity_range);
    std::vector<std::string> refresh_device_names() const;
    // Closes both UDP endpoints of every registered meter; the next command makes them again. Meant
    // for the end of the program, when no wireless exchange is under way.
    void close_all_UPD_clients();

    // ---- serial transport (meter_link/serial_transport.cpp) ----
    // retval: 0 meter found (comPort open), 1 cannot open, 2 line settings, 3 time-outs, 4 no meter.
    void configZORVIKCommPort(int p, int& retval, std::unique_ptr<serial_port>& comPort);
    double sendZORVIKcmd(std::unique_ptr<udp_socket>& sendingUdpClient,
                         std::unique_ptr<udp_socket>& receivingUdpClient,
                         const std::optional<std::string>& meter_IP, int receive_UDP_port, bool IP_fail_fast,
                         serial_port* comPort, int comPortNo, int firstCharBehavior, bool read_only,
                         bool wait_for_return, std::string_view cmdstring, std::string& retstring);
    // The form every command uses: repeats while the transport answers -998 (busy).
    double sendZORVIKcmd(int device_no, int firstCharBehavior, bool read_only, bool wait_for_return,
                         std::string_view cmdstring, std::string& retstring);
    // Reply time-out in milliseconds chosen from the command's first letters.
    static int reply_timeout_ms(std::string_view cmdstring, bool wireless);

    // ---- UDP transport (meter_link/udp_transport.cpp) ----
    // Throws udp_error for an address that is not numeric or a reply port that cannot be bound.
    double sendZORVIK_udp_cmd(std::unique_ptr<udp_socket>& sendingUdpClient,
                              std::unique_ptr<udp_socket>& receivingUdpClient, const std::string& meter_IP,
                              int receive_UDP_port, bool IP_fail_fast, int rcv_to_msecs,
                              int firstCharBehavior, bool read_only, bool wait_for_return,
                              std::string_view cmdstring, std::string& retstring);

    // ---- discovery (meter_link/discovery.cpp) ----
    std::optional<std::vector<std::string>> get_device_list(bool rescan);
    int open_all_USB_ZORVIKs_found();
    int open_all_wireless_ZORVIKs_found();
    int get_zorvik_info(int zorvik_index, bool update_inventory_file);
    // The device that COM port p meant at the last serial scan (a USB serial device of the device
    // directory, or a path the serial port list names); nothing when no device carried that number.
    std::optional<std::filesystem::path> com_port_device(int p) const;
    // The serial devices the last serial scan was not allowed to open (EACCES, EPERM), in COM port
    // order, with the group that owns each; permission_message() tells the user about them.
    const std::vector<denied_device>& denied_serial_devices() const { return denied_devices_; }
    // What kept the last serial and wireless scans from using their lists whole, serial list first:
    // a list that could not be read, or the line that stopped the wireless scan. Empty when nothing did.
    std::vector<list_problem> list_problems() const;

    // ---- lost meters and their return (meter_link/lost_meters.cpp, meter_commands/reconnect.cpp) ----
    // With reconnection on, a meter whose command ends with -997 (its serial line failed or hung up,
    // or a wireless meter answered none of the attempts) is lost: every command to it fails at once
    // with -997 and touches nothing, until look_for_lost_meters() finds it where it was. Off (the
    // default), -997 is only a result, as it always was.
    void set_reconnect_lost_meters(bool on);
    bool reconnect_lost_meters() const { return reconnect_.load(); }
    bool is_lost(std::string_view meter_id) const;
    std::vector<std::string> lost_meter_ids() const; // in record order
    // Looks once for every lost meter that was last looked for reconnect_interval or more ago: a
    // serial meter by opening the device its COM port number named and probing it as discovery does,
    // a wireless meter by asking its address for its serial number, a probe that is sent and answered
    // across the next calls and never waits (call this at least every few hundred milliseconds for a
    // prompt return). A device counts as the lost meter only if it reports the same serial number. A
    // returning meter gets back what was last set on it through this link (feedback resistor or automatic
    // ranging, calibration factor in use, bias) and is no longer lost. Returns the ids of the meters that
    // came back. Call it from one thread at a time, between other commands (the live-reading worker, or the
    // CLI's reading loop), and before the readings it is meant to bring back.
    // A lost serial meter's device path is also watched from the first call on: the moment it comes
    // back, a thread of the link's own opens, probes and identifies the device there, and the next
    // call only gives the meter its settings back (waiting for that thread if it is still at it). The
    // interval is then the fallback for a path that never went away or cannot be watched.
    std::vector<std::string> look_for_lost_meters();
    // While a lost meter is being brought back, this thread's commands to record `index` pass the
    // lost-meter rule (-1: none); meter_commands/reconnect.cpp sets it around the return.
    void set_returning_meter(int index);
    // Called by the command operations when a meter accepted a factor or a bias.
    void remember_factor(std::string_view meter_id, int factor_number);
    void remember_bias(std::string_view meter_id, bool five_volts);
    static constexpr std::chrono::milliseconds reconnect_interval{2000};
    // Test seam: the attempts a wireless command gets in normal mode (1000, which the meter protocol
    // fixes). Tests lower it so that a silent meter is given up in seconds, not minutes.
    void set_wireless_attempts(int attempts) { wireless_attempts_ = attempts; }
    // Looks for meters plugged in since the last scan: COM port numbers that no registered meter uses,
    // then the lines of the wireless device list whose meter is not registered yet. New meters are
    // added after the registered ones; nothing registered changes. Returns the ids of the new meters.
    std::vector<std::string> add_new_meters();

    // ==== command operations (meter_commands/) ====
    // readings_and_settings.cpp
    double send_zorvik_cmd(std::string_view meter_id, std::string_view cmdstring, std::string& retstring);
    double getcurrent(std::string_view meter_id);
    double getvoltage(std::string_view meter_id);
    double getlightlevel(std::string_view meter_id);
    double gettrans(std::string_view meter_id);
    double getod(std::string_view meter_id);
    double getchiptemp(std::string_view meter_id);
    double getambienttemp(std::string_view meter_id);
    double set0vbias(std::string_view meter_id);
    double set5vbias(std::string_view meter_id);
    double getbias(std::string_view meter_id);
    double setambientlevel(std::string_view meter_id);
    double clearambientlevel(std::string_view meter_id);
    double setuserdark(std::string_view meter_id);
    double useuserdark(std::string_view meter_id);
    double setuserdark_all(const meter_id_list& meter_id);
    double usefeedbackres(std::string_view meter_id, int res_no, bool get_only, bool force,
                          bool save_to_flash);
    double getfeedbackresnumber(std::string_view meter_id);
    double getgeneration(std::string_view meter_id);
    double set100perc(std::string_view meter_id);
    double get100perc(std::string_view meter_id);
    double getirrthresholdlow(std::string_view meter_id);
    double setirrthresholdlow(std::string_view meter_id, double light_level, bool force);
    double getvoltagestage(std::string_view meter_id);

    // calibration_and_names.cpp
    double getcalfactor_number(std::string_view meter_id);
    double getcalfactor(std::string_view meter_id, std::string& cal_factor_desc,
                        std::string& cal_factor_sensitivity);
    double usecalfactor(std::string_view meter_id, int factor_number, bool save_to_flash);
    double setfriendlyname(std::string_view meter_id, std::string_view friendly_name);

    // flash_capture.cpp
    double captureflash(std::string_view meter_id, int trigger_type, int trigger_level,
                        double min_light_level, int time_out_secs, int voltage_gain_stage,
                        int trigger_offset_ms, int duration_ms, int capture_to_flash,
                        int capture_only_above_min, bool wait);
    double captureflash_all(const meter_id_list& meter_id, int trigger_type, int trigger_level,
                            double min_light_level, int time_out_secs, int voltage_gain_stage,
                            int trigger_offset_ms, int duration_ms, int capture_to_flash,
                            int capture_only_above_min);
    double getflash(std::string_view meter_id, double& flash_peak, double& flash_average,
                    double& flash_integral, double& flash_time_over_10_perc, double& flash_percent_of_range);

    // log_download.cpp. An empty span is an array the caller did not give. A download that ends
    // because a meter's line failed gives -997 (getlogdata_parallel: also as that meter's count).
    double getlogdata(std::string_view meter_id, std::span<double> time_data, std::span<double> od_data,
                      std::span<double> trans_data, std::span<double> current_data,
                      std::span<double> voltage_data, std::span<double> temp_data,
                      std::span<double> light_level_data, double& interval, int& num_data_points,
                      bool stop_before_get, bool erase_after_get, progress_display* pbar);
    double getlogdata_parallel(const std::vector<std::string>& meter_id,
                               std::vector<std::span<double>> time_data,
                               std::vector<std::span<double>> light_level_data, std::vector<double>& interval,
                               std::vector<int>& num_data_points, bool stop_before_get, bool erase_after_get,
                               progress_display* pbar);
    double eraselogdata(std::string_view meter_id);

    // peak_stream.cpp
    double startpeak_all(const meter_id_list& meter_id, double multiplier, int capture_time_ms);
    double stoppeak_all(const meter_id_list& meter_id);
    int await_startpeak_data(const std::vector<std::string>& meter_id,
                             std::vector<std::span<double>> time_data,
                             std::vector<std::span<double>> light_level_data, int time_out_secs);

private:
    // Probe reading of configZORVIKCommPort after "badcmd" has been written.
    static std::string read_probe_answer(serial_port& port);
    // The serial exchange of the 12-argument sendZORVIKcmd.
    double serial_exchange(serial_port* comPort, int comPortNo, int firstCharBehavior, bool read_only,
                           bool wait_for_return, std::string_view cmdstring, int timeout_ms,
                           std::string& retstring);
    // The record's endpoint, created when it is absent or closed (throws udp_error).
    udp_socket& receiving_endpoint(std::unique_ptr<udp_socket>& endpoint, int port);
    udp_socket& sending_endpoint(std::unique_ptr<udp_socket>& endpoint, const std::string& ip);
    void close_udp_endpoints(ZORVIK_struct& record);
    // Waits, without spinning, until the busy flag that a -998 came from is clear.
    void wait_until_free(int device_no) const;
    static void wait_until_clear(const std::atomic<bool>& flag);
    // Opens `device` and probes it with an unknown command as discovery does: 0 a meter answered
    // (`port` open), 1 cannot open, 2 line settings, 3 time-outs, 4 no meter.
    int probe_serial_device(const std::filesystem::path& device, std::unique_ptr<serial_port>& port,
                            bool note_denied);
    // Probes the wireless meter at `address` (replies to `reply_port`) as discovery does and, when it
    // answers and its serial number is not registered before `slot`, fills record `slot` with it and
    // reads its identity: true when the record now holds a new meter. Throws udp_error when the
    // address is not numeric or the reply port cannot be bound.
    bool register_wireless_meter(int slot, const std::string& address, int reply_port);
    // The lost-meter rule of the 6-argument sendZORVIKcmd.
    bool fails_as_lost(int device_no) const;
    void note_transport_failure(int device_no, const serial_port* used);
    // The return of lost meter `index`, in steps of look_for_lost_meters(): found again (a serial
    // meter at its device path, a wireless one answering the probe), then its settings given back,
    // after which it is no longer lost. serial_meter_back blocks for the probe of the device path;
    // wireless_probe_step never waits (see there).
    bool serial_meter_back(int index);
    bool wireless_probe_step(int index, std::chrono::steady_clock::time_point now);
    // The look for lost serial meter `index` in look_for_lost_meters(): its settings given back when
    // the watch found it, else serial_meter_back() when the interval is up. True when it is back.
    bool serial_look_step(int index, std::chrono::steady_clock::time_point now);
    // Points the watch at these device paths, starting the watching thread the first time.
    void watch_device_paths(const std::vector<std::filesystem::path>& paths);
    // The watching thread: serial_meter_back() for each lost meter whose path came back.
    void look_where_paths_return(std::stop_token stop);
    // One thread at a time looks for a serial meter (the watching thread or the caller's): true when
    // this one now does. With `wait`, waits for the other one to finish instead of giving up.
    bool begin_look(int index, bool wait);
    void end_look(int index);
    bool give_back_settings(int index);
    std::string_view serial_number_query() const; // "getauxserialno" (TVR) or "getserialnumber"
    // The feedback resistor recorded for record `index`, read and written under registry_mutex_: the
    // window's thread sets it while the worker may be giving it back to a returning meter.
    int32_t recorded_feedback_resistor(int index) const;
    void record_feedback_resistor(int index, int32_t res_no);
    // Held by a command that changes what is re-applied to a returning meter (range, factor, bias)
    // for the whole of the change, and by the meter's return from reading what it re-applies until
    // the meter is no longer lost. A change made while the meter returns so waits for the return and
    // then goes to the meter itself, and one made before it is among what the return re-applies.
    // Recursive: the return re-applies through those same commands.
    std::unique_lock<std::recursive_mutex> lock_settings(int index);
    // The UDP exchange with its attempts and receive time-out given (sendZORVIK_udp_cmd's body).
    double udp_exchange(std::unique_ptr<udp_socket>& sendingUdpClient,
                        std::unique_ptr<udp_socket>& receivingUdpClient, const std::string& meter_IP,
                        int receive_UDP_port, int attempts_allowed, int receive_ms, int firstCharBehavior,
                        bool read_only, bool wait_for_return, std::string_view cmdstring,
                        std::string& retstring);

    // What was last set on each meter through this link and is lost with a meter's power.
    struct applied_settings {
        std::optional<int> factor;   // calibration factor in use (usecalfactor)
        std::optional<bool> bias_5v; // set5vbias / set0vbias
    };
    std::atomic<bool> reconnect_{false};
    std::array<std::atomic<bool>, max_meters> lost_{};
    // Of a wireless meter: look_for_lost_meters only; of a serial one: between begin_look and end_look.
    std::array<std::chrono::steady_clock::time_point, max_meters> last_look_{};
    // Found again at its device path by the watching thread, its settings not given back yet (the
    // meter is still lost). A new loss clears it.
    std::array<std::atomic<bool>, max_meters> found_{};
    std::mutex look_mutex_;
    std::condition_variable look_done_;
    std::array<bool, max_meters> looking_{};           // under look_mutex_; see begin_look
    std::vector<std::filesystem::path> watched_paths_; // look_for_lost_meters only
    std::unique_ptr<path_watch> lost_path_watch_;      // made by the first look, before the thread
    struct wireless_probe {
        enum { idle, sent_first, sent_rest } step = idle;
        std::chrono::steady_clock::time_point at; // when the step was taken
    };
    std::array<wireless_probe, max_meters> wireless_probes_{};                    // look_for_lost_meters only
    std::array<applied_settings, max_meters> applied_{};                          // under registry_mutex_
    std::array<std::optional<std::filesystem::path>, max_meters> device_paths_{}; // under registry_mutex_
    std::array<std::recursive_mutex, max_meters> settings_mutex_;                 // see lock_settings
    std::vector<std::unique_ptr<serial_port>> retired_ports_; // closed handles of lost lines (mutex)
    std::atomic<int> wireless_attempts_{1000};

    mutable std::mutex registry_mutex_;            // guards ids and UDP endpoints across the two threads
    std::unique_ptr<com_port_list> com_ports_;     // COM port numbering, held during a serial scan
    std::unique_ptr<com_port_list> scanned_ports_; // the numbering the last serial scan used
    std::vector<denied_device> denied_devices_;    // found by the last serial scan
    std::optional<std::filesystem::path> documents_folder_override_;
    std::optional<std::filesystem::path> documents_root_override_;
    std::filesystem::path device_directory_ = "/dev";
    std::function<void()> event_pump_;
    std::function<std::chrono::steady_clock::time_point()> clock_;
    std::optional<list_problem> serial_list_problem_;
    std::optional<list_problem> wireless_list_problem_;
    // Last, so that it is stopped and joined before anything it uses goes.
    std::jthread path_watcher_;
};

// ---- the wireless device list's text (discovery.cpp), apart from any meter ----
// Lines end at "\r\n", "\n" or "\r"; a final line end does not start another line.
std::vector<std::string> split_list_lines(std::string_view text);
// The lines the wireless scan reads from the list's whole text: a byte-order mark at the start is
// dropped, and empty or blank lines at the very end are the list's end, not lines of it.
std::vector<std::string> wireless_list_lines(std::string_view content);
// One line of "wireless device list.csv": the address before the first comma, verbatim, and the
// reply port of the second field. Nothing when the line ends the scan: no comma (an empty line too),
// or a second field that is not a decimal integer.
struct wireless_list_entry {
    std::string address;
    int reply_port = 0;
};
std::optional<wireless_list_entry> parse_wireless_list_line(std::string_view line);

} // namespace Brellan
