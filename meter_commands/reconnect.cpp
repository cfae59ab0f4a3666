// Lost meters and their return, and meters plugged in after the first scan.
//
// A USB cable pulled or a wireless meter off the network shows up as -997 on the next command. With
// reconnection on, that meter is marked lost: its commands fail at once without touching its port,
// so one missing meter costs the others nothing. look_for_lost_meters() then tries, every two
// seconds per meter, the place where the meter was: a serial meter's device path as the COM port
// list named it at the scan (a /dev/serial/by-id name comes back with the same meter), a wireless
// meter's address. Only a device reporting the lost meter's serial number is taken for it; it gets
// back what this link last set on it, since a meter that lost power has forgotten all of that.
//
// A serial meter need not wait for its two seconds: its device path is watched, and when the path
// comes back a thread of the link's own does at once what takes longest (opening the device, the
// probe, the identity: about 200 ms of the meter's pauses). Giving the settings back stays with the
// caller's next look, between its own commands, so that a meter never turns up again halfway through
// something the caller does with the others (a capture started on all and read back from each).
//
// Threads: the settings given back are read and sent, and the meter taken back, under the meter's
// settings lock, which every command that changes one of them also holds. A lost meter's handle is
// replaced under registry_mutex_, and the old one is closed only while its port's busy flag is held,
// so no exchange is running on it; closed handles are kept until the link ends, because a thread that
// read the pointer before the meter was lost may still hold it (its next exchange on the closed port
// fails with -997, which changes nothing). The watching thread and the caller never look for the
// same serial meter at once (begin_look).
#include "meter_link/path_watch.h"
#include "meter_link/reply_text.h"
#include "meter_link/zorvik_interface.h"

#include <algorithm>
#include <csignal>
#include <pthread.h>

namespace Brellan {

namespace {

using steady = std::chrono::steady_clock;

// Marks this thread's commands to the returning meter as part of its return.
class returning_scope {
public:
    returning_scope(zorvik_interface& link, int index) : link_(link) { link_.set_returning_meter(index); }
    ~returning_scope() { link_.set_returning_meter(-1); }
    returning_scope(const returning_scope&) = delete;
    returning_scope& operator=(const returning_scope&) = delete;

private:
    zorvik_interface& link_;
};

} // namespace

std::vector<std::string> zorvik_interface::look_for_lost_meters() {
    std::vector<std::string> returned;
    if (!reconnect_.load()) {
        return returned;
    }
    int count = 0;
    std::vector<std::filesystem::path> paths;
    {
        std::lock_guard lock(registry_mutex_);
        count = std::min(number_of_ZORVIKs, max_meters);
        for (int i = 0; i < count; ++i) {
            const auto& device = device_paths_[static_cast<std::size_t>(i)];
            if (lost_[static_cast<std::size_t>(i)].load() && device &&
                std::find(paths.begin(), paths.end(), *device) == paths.end()) {
                paths.push_back(*device);
            }
        }
    }
    // Watched before they are looked at, so that a path that comes back during the look is not missed.
    watch_device_paths(paths);
    const auto now = steady::now();
    for (int i = 0; i < count; ++i) {
        const auto index = static_cast<std::size_t>(i);
        if (!lost_[index].load()) {
            continue;
        }
        if (zorvik[index].ip_address) {
            if (wireless_probe_step(i, now) && give_back_settings(i)) {
                returned.push_back(meter_id_of(i));
            }
        } else if (serial_look_step(i, now)) {
            returned.push_back(meter_id_of(i));
        }
    }
    return returned;
}

bool zorvik_interface::serial_look_step(int index, steady::time_point now) {
    const auto i = static_cast<std::size_t>(index);
    begin_look(index, true); // the watching thread may be at this meter's path: its answer is near
    bool found = found_[i].exchange(false);
    if (!found && now - last_look_[i] >= reconnect_interval) {
        last_look_[i] = now;
        found = serial_meter_back(index);
    }
    const bool back = found && give_back_settings(index);
    end_look(index);
    return back;
}

bool zorvik_interface::begin_look(int index, bool wait) {
    std::unique_lock lock(look_mutex_);
    auto& looking = looking_[static_cast<std::size_t>(index)];
    if (looking && !wait) {
        return false;
    }
    look_done_.wait(lock, [&] { return !looking; });
    looking = true;
    return true;
}

void zorvik_interface::end_look(int index) {
    {
        std::lock_guard lock(look_mutex_);
        looking_[static_cast<std::size_t>(index)] = false;
    }
    look_done_.notify_all();
}

void zorvik_interface::watch_device_paths(const std::vector<std::filesystem::path>& paths) {
    if (paths == watched_paths_) {
        return;
    }
    if (!lost_path_watch_) {
        lost_path_watch_ = std::make_unique<path_watch>();
    }
    lost_path_watch_->watch(paths);
    watched_paths_ = paths;
    if (!paths.empty() && !path_watcher_.joinable() && lost_path_watch_->available()) {
        // The thread starts with every signal blocked, so that SIGINT and SIGTERM keep going to the
        // program's own threads and their handlers.
        sigset_t all;
        sigset_t before;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &before);
        path_watcher_ = std::jthread([this](std::stop_token stop) { look_where_paths_return(stop); });
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
}

void zorvik_interface::look_where_paths_return(std::stop_token stop) {
    // A meter that the caller is looking for right now is taken up again this soon after.
    constexpr int busy_retry_ms = 20;
    const std::stop_callback wake(stop, [this] { lost_path_watch_->wake(); });
    std::vector<int> due; // lost meters whose path came back and that were not looked at since
    while (!stop.stop_requested()) {
        const std::vector<std::filesystem::path> appeared =
            lost_path_watch_->wait(due.empty() ? -1 : busy_retry_ms);
        if (!appeared.empty()) {
            std::lock_guard lock(registry_mutex_);
            for (int i = 0; i < std::min(number_of_ZORVIKs, max_meters); ++i) {
                const auto& device = device_paths_[static_cast<std::size_t>(i)];
                if (device && lost_[static_cast<std::size_t>(i)].load() &&
                    std::find(appeared.begin(), appeared.end(), *device) != appeared.end() &&
                    std::find(due.begin(), due.end(), i) == due.end()) {
                    due.push_back(i);
                }
            }
        }
        for (auto it = due.begin(); it != due.end() && !stop.stop_requested();) {
            const int index = *it;
            const auto i = static_cast<std::size_t>(index);
            if (!begin_look(index, false)) {
                ++it;
                continue;
            }
            if (reconnect_.load() && lost_[i].load() && !found_[i].load()) {
                last_look_[i] = steady::now();
                found_[i].store(serial_meter_back(index));
            }
            end_look(index);
            it = due.erase(it);
        }
    }
}

std::string_view zorvik_interface::serial_number_query() const {
    return root_sub_dir.find("TVR") != std::string::npos ? "getauxserialno" : "getserialnumber";
}

bool zorvik_interface::serial_meter_back(int index) {
    auto& record = zorvik[static_cast<std::size_t>(index)];
    std::string reply;
    const int com = record.com_port_number;
    if (com < 1 || com > max_com_port) {
        return false;
    }
    auto& busy = ZORVIKBusy[static_cast<std::size_t>(com)];
    // Let the dead line go first: while it is held open a USB device that returns is given
    // a new name (ttyACM1 for ttyACM0). It is closed only while no exchange runs on it.
    if (busy.exchange(true)) {
        return false; // a command that began before the loss is still running: next time
    }
    {
        std::lock_guard lock(registry_mutex_);
        if (record.com_port_handle) {
            record.com_port_handle->close();
            retired_ports_.push_back(std::move(record.com_port_handle));
        }
    }
    busy.store(false);

    std::optional<std::filesystem::path> device;
    {
        std::lock_guard lock(registry_mutex_);
        device = device_paths_[static_cast<std::size_t>(index)];
    }
    std::unique_ptr<serial_port> port;
    if (!device || probe_serial_device(*device, port, false) != 0) {
        return false;
    }
    std::unique_ptr<udp_socket> no_sender;
    std::unique_ptr<udp_socket> no_receiver;
    const auto ask = [&](std::string_view command) {
        for (;;) {
            const double r = sendZORVIKcmd(no_sender, no_receiver, std::nullopt, 0, false, port.get(), com,
                                           whole_command, false, true, command, reply);
            if (r != result_code::transport_busy) {
                return r;
            }
            wait_until_clear(busy);
        }
    };
    ask("echooff");
    if (ask(serial_number_query()) < -599 || strip_line_end(reply) != record.serial_number) {
        return false; // another meter, or none, on that path: the port closes with `port`
    }
    std::lock_guard lock(registry_mutex_);
    record.com_port_handle = std::move(port);
    return true;
}

bool zorvik_interface::wireless_probe_step(int index, steady::time_point now) {
    // The probe is the serial number query, sent as every wireless command is (its first character,
    // the pause, the rest) but spread over the calls: each call does what is due and returns at
    // once. It runs on the lost meter's own endpoints and outside the wireless busy flag, so the
    // other wireless meters' exchanges never wait for it, nor does the caller's live reading. A
    // reply is looked for at every call until the next probe starts.
    auto& record = zorvik[static_cast<std::size_t>(index)];
    auto& probe = wireless_probes_[static_cast<std::size_t>(index)];
    const std::optional<uint32_t> address = parse_ipv4(*record.ip_address);
    if (!address) {
        return false;
    }
    try {
        udp_socket& receiver = receiving_endpoint(record.receivingUdpClient, record.UDP_port_number);
        if (probe.step == wireless_probe::sent_rest) {
            while (const auto datagram = receiver.receive(0)) {
                std::string text;
                for (const unsigned char byte : datagram->bytes) {
                    if (byte == 0) {
                        break;
                    }
                    text.push_back(static_cast<char>(byte));
                }
                if (datagram->sender_address == *address && strip_line_end(text) == record.serial_number) {
                    probe.step = wireless_probe::idle;
                    return true;
                }
            }
        }
        udp_socket& sender = sending_endpoint(record.sendingUdpClient, *record.ip_address);
        const std::string_view query = serial_number_query();
        if (probe.step == wireless_probe::sent_first) {
            if (now - probe.at >= std::chrono::milliseconds(delay_after_first_char_ms)) {
                std::string rest(query.substr(1));
                rest.push_back('\r');
                probe.step = sender.send(rest, 0) ? wireless_probe::sent_rest : wireless_probe::idle;
                probe.at = now;
            }
            return false;
        }
        const auto index_u = static_cast<std::size_t>(index);
        if (now - last_look_[index_u] >= reconnect_interval) {
            last_look_[index_u] = now;
            while (receiver.receive(0)) {
                // an answer to no probe of this round
            }
            probe.step = sender.send(std::string(query.substr(0, 1)), 0) ? wireless_probe::sent_first
                                                                         : wireless_probe::idle;
            probe.at = now;
        }
    } catch (const udp_error&) {
        probe.step = wireless_probe::idle; // the reply port is taken, for one: next time
    }
    return false;
}

bool zorvik_interface::give_back_settings(int index) {
    // The meter powered up with its own defaults: give it back what was set on it. The window may be
    // setting a range on it right now; that change is either in what is read here or waits for the
    // meter to be back and then reaches it (lock_settings).
    const auto settings = lock_settings(index);
    const returning_scope scope(*this, index);
    const std::string id = meter_id_of(index);
    const int32_t resistor = recorded_feedback_resistor(index);
    applied_settings applied;
    {
        std::lock_guard lock(registry_mutex_);
        applied = applied_[static_cast<std::size_t>(index)];
    }
    const auto lost_again = [](double r) { return r == result_code::transport_failure; };
    // Set without asking which range the meter powered up in: the question costs as long as the setting.
    if (lost_again(usefeedbackres(id, resistor, false, true, false))) {
        return false;
    }
    if (applied.factor && lost_again(usecalfactor(id, *applied.factor, false))) {
        return false;
    }
    if (applied.bias_5v && lost_again(*applied.bias_5v ? set5vbias(id) : set0vbias(id))) {
        return false;
    }
    lost_[static_cast<std::size_t>(index)].store(false);
    return true;
}

} // namespace Brellan
