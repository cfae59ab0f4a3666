// The serial transport: probing a COM port for a meter and exchanging one command with a serial meter.
// Every command of the program passes through the 12-argument sendZORVIKcmd, which also hands
// wireless meters to the UDP transport.
#include "meter_link/com_port_list.h"
#include "meter_link/reply_text.h"
#include "meter_link/zorvik_interface.h"

#include <algorithm>
#include <chrono>
#include <sys/prctl.h>
#include <thread>

namespace Brellan {

namespace {

using steady = std::chrono::steady_clock;

// The reply deadline counts whole seconds of a monotonic clock: reading stops when the seconds count
// has advanced by the deadline, so a 2-second deadline allows more than 1 and at most 2 seconds.
long long whole_seconds(steady::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The probe reads until the port has been silent for eleven 5 ms polls. A device that never stops
// talking would keep it reading for ever, so the probe also ends this long after it began.
constexpr auto probe_quiet_poll = std::chrono::milliseconds(5);
constexpr int probe_quiet_polls = 11;
constexpr auto probe_read_limit = std::chrono::milliseconds(1000);
constexpr std::size_t probe_answer_chars = 99;

// Draining stale input stops after this many bytes even if a device keeps sending (the size of the
// input queue a meter's longest reply needs).
constexpr int drain_limit = 300000;

// The pause after a command's first character, on every command. A sleeping thread wakes up to its
// timer slack late (50 us by default) on top of the scheduler's own latency, so the pause is slept
// with a slack of 1 us and the thread's own slack is given back afterwards.
void pause_after_first_char(int ms) {
    const int slack = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    const bool tightened = slack > 1 && ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (tightened) {
        ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack), 0, 0, 0);
    }
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

void zorvik_interface::set_clock(std::function<steady::time_point()> clock) {
    clock_ = std::move(clock);
}

int zorvik_interface::reply_timeout_ms(std::string_view cmdstring, bool wireless) {
    int timeout = wireless ? 100 : 2001;
    if (starts_with(cmdstring, "set") || starts_with(cmdstring, "use")) {
        timeout = 3000;
    }
    // Long-running commands: the meter answers when the capture, erase, log or stream set-up is over.
    for (const std::string_view long_running :
         {"setuserdark", "captureflash", "erase", "getlog", "startpeak"}) {
        if (starts_with(cmdstring, long_running)) {
            timeout = 80000;
        }
    }
    return timeout;
}

std::string zorvik_interface::read_probe_answer(serial_port& port) {
    std::string answer;
    int quiet = 0;
    const auto give_up = steady::now() + probe_read_limit;
    while (quiet < probe_quiet_polls && steady::now() < give_up) {
        unsigned char byte = 0;
        if (port.read_byte(byte) == 1 && byte != 0) {
            if (answer.size() < probe_answer_chars) {
                answer.push_back(static_cast<char>(byte));
            }
            quiet = 0;
            continue;
        }
        // Nothing came (or a zero byte, which a meter never sends): wait up to 5 ms for more.
        ++quiet;
        const auto until = steady::now() + probe_quiet_poll;
        if (port.wait_readable(until)) {
            // Something arrived early or the line failed. A failed line would wake every poll at
            // once, so keep the pace of the quiet polls there.
            if (port.bytes_waiting().value_or(0) == 0) {
                std::this_thread::sleep_until(until);
            }
        }
    }
    return answer;
}

void zorvik_interface::configZORVIKCommPort(int p, int& retval, std::unique_ptr<serial_port>& comPort) {
    comPort.reset();
    retval = 1;
    if (p < 1 || p > max_com_port) {
        return;
    }
    std::optional<std::filesystem::path> device;
    if (com_ports_) {
        device = com_ports_->device_path(p);
    } else {
        device = com_port_list(inventory_folder() / "serial port list.csv", device_directory_).device_path(p);
    }
    if (!device) {
        return;
    }
    std::unique_ptr<serial_port> port;
    retval = probe_serial_device(*device, port, true);
    if (retval == 0) {
        ZORVIKBusy[static_cast<std::size_t>(p)].store(false);
        comPort = std::move(port);
    }
}

int zorvik_interface::probe_serial_device(const std::filesystem::path& device,
                                          std::unique_ptr<serial_port>& port, bool note_denied) {
    port.reset();
    switch (serial_port::open(device, port)) {
    case serial_port::open_result::ok:
        break;
    case serial_port::open_result::cannot_open:
        return 1;
    case serial_port::open_result::permission_denied:
        // Still "cannot open" to the scan, but the user is told why (the device's group).
        if (note_denied && std::none_of(denied_devices_.begin(), denied_devices_.end(),
                                        [&](const denied_device& d) { return d.device == device; })) {
            denied_devices_.push_back({device, owning_group(device)});
        }
        return 1;
    case serial_port::open_result::line_settings_failed:
        return 2;
    case serial_port::open_result::timeouts_failed:
        return 3;
    }

    // A meter answers an unknown command with a line holding -999 (older firmware: "unknown ...").
    const std::string_view probe = "badcmd\r";
    for (std::size_t i = 0; i < probe.size(); ++i) {
        port->write_byte(static_cast<unsigned char>(probe[i]));
        if (i == 0) {
            pause_after_first_char(delay_after_first_char_ms);
        }
    }
    const std::string answer = read_probe_answer(*port);
    if (answer.find("999") != std::string::npos || answer.find("unk") != std::string::npos) {
        return 0;
    }
    port.reset();
    return 4;
}

double zorvik_interface::sendZORVIKcmd(std::unique_ptr<udp_socket>& sendingUdpClient,
                                       std::unique_ptr<udp_socket>& receivingUdpClient,
                                       const std::optional<std::string>& meter_IP, int receive_UDP_port,
                                       bool IP_fail_fast, serial_port* comPort, int comPortNo,
                                       int firstCharBehavior, bool read_only, bool wait_for_return,
                                       std::string_view cmdstring, std::string& retstring) {
    const int timeout_ms = reply_timeout_ms(cmdstring, meter_IP.has_value());
    if (meter_IP) {
        return sendZORVIK_udp_cmd(sendingUdpClient, receivingUdpClient, *meter_IP, receive_UDP_port,
                                  IP_fail_fast, timeout_ms, firstCharBehavior, read_only, wait_for_return,
                                  cmdstring, retstring);
    }
    return serial_exchange(comPort, comPortNo, firstCharBehavior, read_only, wait_for_return, cmdstring,
                           timeout_ms, retstring);
}

double zorvik_interface::serial_exchange(serial_port* comPort, int comPortNo, int firstCharBehavior,
                                         bool read_only, bool wait_for_return, std::string_view cmdstring,
                                         int timeout_ms, std::string& retstring) {
    // A command that would not fit the 200-character command buffer is refused before anything is
    // touched: cutting it could turn it into a different, valid command.
    if (comPort == nullptr || comPortNo < 0 || comPortNo > max_com_port ||
        (!read_only && cmdstring.size() > max_serial_command_chars)) {
        return result_code::transport_failure;
    }
    auto& busy = ZORVIKBusy[static_cast<std::size_t>(comPortNo)];
    if (firstCharBehavior == rest_of_command) {
        busy.store(true); // completes an earlier first-character-only call, which holds the flag
    } else if (busy.exchange(true)) {
        return result_code::transport_busy;
    }

    bool failed = false;
    if (!read_only) {
        // Stale input (a late reply to an earlier command) would be taken as this command's reply.
        int drained = 0;
        for (auto waiting = comPort->bytes_waiting(); waiting && *waiting > 0 && drained < drain_limit;
             waiting = comPort->bytes_waiting()) {
            unsigned char dropped = 0;
            int got = 0;
            for (int i = 0; i < *waiting && (got = comPort->read_byte(dropped)) == 1; ++i) {
                ++drained;
            }
            if (got != 1) {
                break;
            }
        }

        std::string line(cmdstring);
        line.push_back('\r');
        for (std::size_t i = firstCharBehavior == rest_of_command ? 1 : 0; i < line.size(); ++i) {
            if (!comPort->write_byte(static_cast<unsigned char>(line[i]))) {
                failed = true;
            }
            if (i == 0 && firstCharBehavior == first_char_only) {
                return result_code::first_char_only;
            }
            // The meter needs time after a command's first character before it takes the rest.
            if (i == 0 && firstCharBehavior != rest_of_command) {
                pause_after_first_char(delay_after_first_char_ms);
            }
        }
    }
    if (!wait_for_return) {
        return result_code::not_awaited;
    }

    const auto now = [this] { return clock_ ? clock_() : steady::now(); };
    const long long deadline_s = timeout_ms / 1000;
    const long long start_s = whole_seconds(now());
    const steady::time_point stop_at{std::chrono::seconds(start_s + deadline_s)};
    long long elapsed_s = 0;
    std::string stored;
    bool line_feed = false;
    while (elapsed_s < deadline_s && !line_feed && !failed) {
        unsigned char byte = 0;
        const int got = comPort->read_byte(byte);
        if (got < 0) {
            failed = true;
        } else if (got == 1 && byte != 0) {
            // Bytes beyond the 199 a reply buffer holds are read and dropped; a line feed among them
            // does not end the reply.
            if (stored.size() < max_reply_chars) {
                stored.push_back(static_cast<char>(byte));
                line_feed = byte == '\n';
            }
        } else if (got == 0) {
            comPort->wait_readable(stop_at);
        }
        elapsed_s = whole_seconds(now()) - start_s;
    }
    // The 199 characters are counted as they came; the text is handed on in UTF-8.
    retstring = latin1_to_utf8(stored);
    busy.store(false);
    const double value = reply_value(stored);
    if (elapsed_s >= deadline_s) {
        return result_code::reply_timeout;
    }
    if (failed) {
        return result_code::transport_failure;
    }
    return value;
}

double zorvik_interface::sendZORVIKcmd(int device_no, int firstCharBehavior, bool read_only,
                                       bool wait_for_return, std::string_view cmdstring,
                                       std::string& retstring) {
    if (device_no < 0 || device_no >= max_meters) {
        return result_code::transport_failure;
    }
    auto& record = zorvik[static_cast<std::size_t>(device_no)];
    for (;;) {
        // A lost meter's port is not touched: the command fails as its last one did.
        if (fails_as_lost(device_no)) {
            return result_code::transport_failure;
        }
        serial_port* port = nullptr;
        {
            // A returning meter's new line replaces the handle under this lock (reconnect.cpp).
            std::lock_guard lock(registry_mutex_);
            port = record.com_port_handle.get();
        }
        double result = result_code::transport_failure;
        try {
            result = sendZORVIKcmd(record.sendingUdpClient, record.receivingUdpClient, record.ip_address,
                                   record.UDP_port_number, false, port, record.com_port_number,
                                   firstCharBehavior, read_only, wait_for_return, cmdstring, retstring);
        } catch (const udp_error&) {
            // A reply port that another program took, for example. Device operations report through
            // their result, never by raising errors into the window.
            return result_code::transport_failure;
        }
        if (result == result_code::transport_failure) {
            const bool fits =
                read_only ||
                (!cmdstring.empty() &&
                 cmdstring.size() <= (record.ip_address ? max_udp_command_chars : max_serial_command_chars));
            if (fits) {
                note_transport_failure(device_no, port);
            }
        }
        if (result != result_code::transport_busy) {
            return result;
        }
        wait_until_free(device_no);
    }
}

} // namespace Brellan
