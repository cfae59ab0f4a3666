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
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Brellan {

class com_port_list;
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

    // log_download.cpp. An empty span is an array the caller did not give.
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

    mutable std::mutex registry_mutex_;            // guards ids and UDP endpoints across the two threads
    std::unique_ptr<com_port_list> com_ports_;     // COM port numbering, held during a serial scan
    std::unique_ptr<com_port_list> scanned_ports_; // the numbering the last serial scan used
    std::vector<denied_device> denied_devices_;    // found by the last serial scan
    std::optional<std::filesystem::path> documents_folder_override_;
    std::filesystem::path device_directory_ = "/dev";
    std::function<void()> event_pump_;
    std::function<std::chrono::steady_clock::time_point()> clock_;
    std::optional<list_problem> serial_list_problem_;
    std::optional<list_problem> wireless_list_problem_;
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
