// Discovery: the serial scan over COM1 to COM255, then the meters of the user's wireless device list;
// each meter found is examined (model, firmware, serial number, friendly name) and written to the
// inventory file "scannedportinfo.txt".
#include "meter_link/com_port_list.h"
#include "meter_link/input_file.h"
#include "meter_link/locale_number.h"
#include "meter_link/reply_text.h"
#include "meter_link/zorvik_interface.h"

#include <cctype>
#include <charconv>
#include <fstream>
#include <system_error>

namespace Brellan {

namespace {

// A reply port as the user writes it: a decimal integer that fits 32 bits, white space around it and
// one leading sign allowed.
std::optional<int> parse_port_field(std::string_view field) {
    const auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!field.empty() && is_space(field.front())) {
        field.remove_prefix(1);
    }
    while (!field.empty() && is_space(field.back())) {
        field.remove_suffix(1);
    }
    // std::from_chars takes a leading minus but no plus, so the plus is removed by hand; without
    // the inner test "+-5" would then pass as -5.
    if (!field.empty() && field.front() == '+') {
        field.remove_prefix(1);
        if (!field.empty() && field.front() == '-') {
            return std::nullopt;
        }
    }
    int value = 0;
    const auto [end, err] = std::from_chars(field.data(), field.data() + field.size(), value);
    // from_chars stops at the first character it cannot use, so "50x" gives 50 with end before the
    // x and is refused; a number beyond 32 bits fails through err.
    if (field.empty() || err != std::errc() || end != field.data() + field.size()) {
        return std::nullopt;
    }
    return value;
}

// Why a line of the wireless list that parse_wireless_list_line refuses ends the scan.
std::string line_stop_reason(std::string_view line) {
    if (line.find_first_not_of(" \t\v\f") == std::string_view::npos) {
        return line.empty() ? "empty line before the end of the list"
                            : "blank line before the end of the list";
    }
    const auto comma = line.find(',');
    if (comma == std::string_view::npos) {
        return "no comma between address and reply port";
    }
    // The field is quoted as written, blanks included; a number too large for int also ends up
    // here, as parse_port_field refuses it.
    std::string_view port = line.substr(comma + 1);
    port = port.substr(0, port.find(','));
    return "the reply port \"" + std::string(port) + "\" is not a whole number";
}

} // namespace

// Takes \n, \r and \r\n as line ends. "a\r\n\r\nb" gives "a", "" and "b"; a last line without an
// end is kept, while a line end at the close of the text adds no empty line.
std::vector<std::string> split_list_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            line.push_back(c);
        }
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

// Only blank lines at the end are removed. Those in between stay, so that index plus one is still
// the line number in the file and the scan can stop at them.
std::vector<std::string> wireless_list_lines(std::string_view content) {
    std::vector<std::string> lines = split_list_lines(without_byte_order_mark(content));
    const auto blank = [](const std::string& line) {
        return line.find_first_not_of(" \t\v\f") == std::string::npos;
    };
    while (!lines.empty() && blank(lines.back())) {
        lines.pop_back();
    }
    return lines;
}

// For "A, 5000 ,lab" the address is "A" and the port 5000; text after a second comma is ignored.
// Blanks around the address stay part of it, unlike those around the port.
std::optional<wireless_list_entry> parse_wireless_list_line(std::string_view line) {
    const auto comma = line.find(',');
    if (comma == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view rest = line.substr(comma + 1);
    const std::optional<int> port = parse_port_field(rest.substr(0, rest.find(',')));
    if (!port) {
        return std::nullopt;
    }
    return wireless_list_entry{std::string(line.substr(0, comma)), *port};
}

// The serial scan must run first: it sets number_of_ZORVIKs anew, and the wireless scan appends
// after that count. Both return codes are ignored, as the count alone decides between names and
// nullopt.
std::optional<std::vector<std::string>> zorvik_interface::get_device_list(bool rescan) {
    if (rescan) {
        for (int i = 0; i < number_of_ZORVIKs && i < max_meters; ++i) {
            auto& record = zorvik[static_cast<std::size_t>(i)];
            record.defined = false;
            record.com_port_handle.reset();
        }
        // A wireless meter may land in another record this time (a serial meter gone, an earlier
        // line silent); the reply port its old record still held would then refuse the new probe and
        // end the wireless scan. Every record hands its endpoints back; the next command makes them.
        for (auto& record : zorvik) {
            close_udp_endpoints(record);
        }
    }
    open_all_USB_ZORVIKs_found();
    open_all_wireless_ZORVIKs_found();
    if (number_of_ZORVIKs == 0) {
        return std::nullopt;
    }
    return refresh_device_names();
}

// Probes the port numbers in ascending order and fills the records from 0 without gaps, so a port
// that fails costs no slot. Returns 0 when at least one meter was found, else 1.
int zorvik_interface::open_all_USB_ZORVIKs_found() {
    std::error_code ec;
    std::filesystem::create_directories(inventory_folder(), ec);
    const auto list_path = inventory_folder() / "serial port list.csv";
    com_ports_ = std::make_unique<com_port_list>(list_path, device_directory_);
    serial_list_problem_.reset();
    denied_devices_.clear();
    if (com_ports_->problem()) {
        serial_list_problem_ =
            list_problem{list_path, 0,
                         "cannot be read (" + *com_ports_->problem() + "); none of its port numbers is used"};
    }
    int next = 0;
    for (int p = 1; p <= max_com_port && next < max_meters; ++p) {
        int retval = 1;
        std::unique_ptr<serial_port> handle;
        configZORVIKCommPort(p, retval, handle);
        if (retval != 0) {
            continue;
        }
        // The record must be filled before get_zorvik_info, which gives up on an undefined record
        // and takes one with an ip_address for a wireless meter.
        auto& record = zorvik[static_cast<std::size_t>(next)];
        record.defined = true;
        record.com_port_handle = std::move(handle);
        record.com_port_number = p;
        {
            std::lock_guard lock(registry_mutex_);
            device_paths_[static_cast<std::size_t>(next)] = com_ports_->device_path(p);
            applied_[static_cast<std::size_t>(next)] = applied_settings{};
        }
        // A flag left by the slot's former meter could make fails_as_lost true for the new one, so
        // it is cleared before the first query.
        lost_[static_cast<std::size_t>(next)].store(false);
        record.ip_address.reset();
        record.UDP_port_number = 0;
        close_udp_endpoints(record);
        get_zorvik_info(next, true);
        ++next;
    }
    // com_port_device reads scanned_ports_, so it answers from the previous scan until this one
    // has finished; the move leaves com_ports_ empty.
    scanned_ports_ = std::move(com_ports_);
    number_of_ZORVIKs = next;
    return next == 0 ? 1 : 0;
}

// Probes the address with "getcurrent" and, on an answer, fills the record and examines the meter.
// False means silent or already registered; the caller then offers the same slot to the next line.
// Exceptions are not caught here but left to the caller.
bool zorvik_interface::register_wireless_meter(int slot, const std::string& address, int reply_port) {
    auto& record = zorvik[static_cast<std::size_t>(slot)];
    close_udp_endpoints(record);
    std::string reply;
    double probe = result_code::transport_busy;
    for (;;) {
        probe = sendZORVIKcmd(record.sendingUdpClient, record.receivingUdpClient, address, reply_port, true,
                              nullptr, 0, whole_command, false, true, "getcurrent", reply);
        if (probe != result_code::transport_busy) {
            break;
        }
        wait_until_clear(IP_port_busy);
    }
    // Written as a negation so that NaN, for which >= is false, would count as no answer too.
    if (!(probe >= result_code::saturated)) {
        close_udp_endpoints(record);
        return false;
    }
    record.defined = true;
    record.com_port_handle.reset();
    record.com_port_number = 0;
    record.ip_address = address;
    record.UDP_port_number = reply_port;
    record.feedback_resistor_number = 0;
    record.flash_voltage_sensitivity = 0;
    {
        std::lock_guard lock(registry_mutex_);
        device_paths_[static_cast<std::size_t>(slot)].reset();
        applied_[static_cast<std::size_t>(slot)] = applied_settings{};
    }
    lost_[static_cast<std::size_t>(slot)].store(false);
    get_zorvik_info(slot, true);
    // The serial number is known only after get_zorvik_info, so the duplicate check comes last. It
    // catches a meter already found by the serial scan or by an earlier line; the endpoints opened
    // for the second one are closed again.
    for (int i = 0; i < slot; ++i) {
        if (zorvik[static_cast<std::size_t>(i)].serial_number == record.serial_number) {
            close_udp_endpoints(record);
            return false;
        }
    }
    return true;
}

// All or nothing: a malformed line or an exception drops the wireless meters found so far, whereas
// a silent meter is merely skipped. Returns 1 for a missing list or a stop, else 0, even if no
// meter answered.
int zorvik_interface::open_all_wireless_ZORVIKs_found() {
    const int serial_count = number_of_ZORVIKs;
    int next = serial_count;
    const auto list_path = inventory_folder() / "wireless device list.csv";
    wireless_list_problem_.reset();
    const auto stopped = [&](int line, std::string why) {
        wireless_list_problem_ =
            list_problem{list_path, line, why + "; none of the list's meters is registered"};
        number_of_ZORVIKs = serial_count;
        return 1;
    };
    const input_file list = read_input_file(list_path);
    if (list.state == input_file::status::missing) {
        return 1;
    }
    if (list.state == input_file::status::unreadable) {
        return stopped(0, "cannot be read (" + list.problem + ")");
    }

    const std::vector<std::string> lines = wireless_list_lines(list.content);
    int line_number = 0;
    try {
        for (const std::string& line : lines) {
            ++line_number;
            // Parsed before the table check, so a malformed line that directly follows the one
            // filling the last slot still stops the scan.
            const std::optional<wireless_list_entry> entry = parse_wireless_list_line(line);
            if (!entry) {
                return stopped(line_number, line_stop_reason(line));
            }
            // The table is full: the rest of the list cannot be registered.
            if (next >= max_meters) {
                break;
            }
            if (register_wireless_meter(next, entry->address, entry->reply_port)) {
                ++next;
            }
        }
    } catch (const std::exception& error) {
        // An address that is not numeric, a reply port that another program holds: the list cannot be
        // used, and none of its meters is registered.
        return stopped(line_number, error.what());
    }
    number_of_ZORVIKs = next;
    return 0;
}

std::optional<std::filesystem::path> zorvik_interface::com_port_device(int p) const {
    if (!scanned_ports_) {
        return std::nullopt;
    }
    return scanned_ports_->device_path(p);
}

std::vector<list_problem> zorvik_interface::list_problems() const {
    std::vector<list_problem> problems;
    for (const auto* problem : {&serial_list_problem_, &wireless_list_problem_}) {
        if (*problem) {
            problems.push_back(**problem);
        }
    }
    return problems;
}

// Asks the meter for its data one query after another and stores the replies in the record.
// Returns 1 for an index out of range or an undefined record, else 0, even when queries went
// unanswered.
int zorvik_interface::get_zorvik_info(int zorvik_index, bool update_inventory_file) {
    if (zorvik_index < 0 || zorvik_index >= max_meters) {
        return 1;
    }
    const auto folder = inventory_folder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::ofstream inventory;
    if (update_inventory_file) {
        // Created anew for every meter examined; a folder that cannot be written leaves it unopened
        // and discovery goes on without it.
        inventory.open(folder / "scannedportinfo.txt", std::ios::binary | std::ios::trunc);
    }
    auto& record = zorvik[static_cast<std::size_t>(zorvik_index)];
    if (!record.defined) {
        return 1;
    }

    std::string line;
    if (record.ip_address) {
        line = "IP:" + *record.ip_address + "." + group_thousands(record.UDP_port_number);
    } else {
        line = "COM:" + std::to_string(record.com_port_number);
    }

    // One reply buffer for all queries: over UDP a query without an answer leaves the previous text.
    std::string reply;
    sendZORVIKcmd(zorvik_index, whole_command, false, true, "echooff", reply);
    sendZORVIKcmd(zorvik_index, whole_command, false, true, "getmodelname", reply);
    record.model_name = strip_line_end(reply);
    line += ", Model:" + record.model_name;
    sendZORVIKcmd(zorvik_index, whole_command, false, true, "getfwversion", reply);
    record.firmware_version = strip_line_end(reply);
    line += ", Firmware Version:" + record.firmware_version;

    // The TVR personality identifies meters by their auxiliary serial number.
    const bool tvr = root_sub_dir.find("TVR") != std::string::npos;
    sendZORVIKcmd(zorvik_index, whole_command, false, true, tvr ? "getauxserialno" : "getserialnumber",
                  reply);
    record.serial_number = strip_line_end(reply);
    // The serial number serves as the id first; a usable friendly name replaces it below.
    set_meter_id(zorvik_index, record.serial_number);
    line += ", Serial Number:" + record.serial_number;

    const double named = sendZORVIKcmd(zorvik_index, whole_command, false, true, "getfriendlyname", reply);
    const std::string friendly = strip_line_end(reply);
    // Over UDP an unanswered query leaves the serial number in reply, so the text counts as a name
    // only when the command returned 0.
    if (named == 0 && friendly != "NOT-DEFINED") {
        set_meter_id(zorvik_index, friendly);
    }
    line += ", Friendly Name:" + friendly;

    if (inventory.is_open()) {
        inventory << line << "\r\n";
        inventory.close();
    }
    return 0;
}

} // namespace Brellan
