// The table of attached meters: construction, lookup by meter id, the plain getters and the platform
// hooks. The meter id is a record field that the window changes while the live-reading worker may be
// looking meters up, so every read and write of it goes through registry_mutex_; so does the recorded
// feedback resistor, which the worker gives back to a returning meter while the window may set it.
#include "meter_link/com_port_list.h"
#include "meter_link/documents_folder.h"
#include "meter_link/path_watch.h"
#include "meter_link/zorvik_interface.h"

#include <chrono>
#include <thread>

namespace Brellan {

// Every record starts undefined and every port flag clear, so wait_until_free on a serial meter
// returns at once until something sets its port's flag.
zorvik_interface::zorvik_interface(std::string root_sub_folder) : root_sub_dir(std::move(root_sub_folder)) {
    for (auto& record : zorvik) {
        record.defined = false;
    }
    for (auto& flag : ZORVIKBusy) {
        flag.store(false);
    }
}

zorvik_interface::~zorvik_interface() = default;

// The root override wins and is used as it stands; otherwise root_sub_dir is appended to the
// documents folder. With root_sub_dir "Lab", a folder override of "/tmp/docs" gives
// "/tmp/docs/Lab", while a root override of "/data" gives "/data".
std::filesystem::path zorvik_interface::documents_root() const {
    if (documents_root_override_) {
        return *documents_root_override_;
    }
    const std::filesystem::path folder =
        documents_folder_override_ ? *documents_folder_override_ : user_documents_folder();
    return folder / root_sub_dir;
}

std::filesystem::path zorvik_interface::inventory_folder() const {
    return documents_root() / "Inventory";
}

void zorvik_interface::set_documents_folder(std::filesystem::path folder) {
    documents_folder_override_ = std::move(folder);
}

void zorvik_interface::set_documents_root(std::filesystem::path root) {
    documents_root_override_ = std::move(root);
}

void zorvik_interface::set_device_directory(std::filesystem::path dir) {
    device_directory_ = std::move(dir);
}

void zorvik_interface::set_event_pump(std::function<void()> pump) {
    event_pump_ = std::move(pump);
}

// Without a pump this does nothing, so the link can also run where there is no window.
void zorvik_interface::process_pending_events() const {
    if (event_pump_) {
        event_pump_();
    }
}

// Gives the lowest matching index, so of two records with the same id only the first is found. The
// lock ends with the call: the result names a slot and does not hold the id in place.
int zorvik_interface::find_meter(std::string_view meter_id) const {
    std::lock_guard lock(registry_mutex_);
    // The count is capped at the table size so that the loop cannot index past the array.
    const int count = number_of_ZORVIKs < max_meters ? number_of_ZORVIKs : max_meters;
    for (int i = 0; i < count; ++i) {
        if (zorvik[static_cast<std::size_t>(i)].id == meter_id) {
            return i;
        }
    }
    return -1;
}

// The copy is made under the lock, so the caller's text stays whole if the window changes the id
// afterwards. An index out of range gives the same empty text as a record with an empty id.
std::string zorvik_interface::meter_id_of(int index) const {
    if (index < 0 || index >= max_meters) {
        return {};
    }
    std::lock_guard lock(registry_mutex_);
    return zorvik[static_cast<std::size_t>(index)].id;
}

void zorvik_interface::set_meter_id(int index, std::string id) {
    if (index < 0 || index >= max_meters) {
        return;
    }
    std::lock_guard lock(registry_mutex_);
    zorvik[static_cast<std::size_t>(index)].id = std::move(id);
}

// The flags are indexed by COM port, not by meter: a meter at index 0 on port 7 clears
// ZORVIKBusy[7]. Records whose port lies outside 0 to max_com_port are skipped, and IP_port_busy
// is left as it is.
void zorvik_interface::clear_all_busy_flags() {
    for (int i = 0; i < number_of_ZORVIKs && i < max_meters; ++i) {
        const int port = zorvik[static_cast<std::size_t>(i)].com_port_number;
        if (port >= 0 && port <= max_com_port) {
            ZORVIKBusy[static_cast<std::size_t>(port)].store(false);
        }
    }
}

// An unregistered id gives the text "Error", not an exception or an empty text, so callers have to
// compare.
std::string zorvik_interface::getserialnumber(std::string_view meter_id) const {
    const int i = find_meter(meter_id);
    return i < 0 ? "Error" : zorvik[static_cast<std::size_t>(i)].serial_number;
}

std::string zorvik_interface::getfwversion(std::string_view meter_id) const {
    const int i = find_meter(meter_id);
    return i < 0 ? "Error" : zorvik[static_cast<std::size_t>(i)].firmware_version;
}

// find_meter has released the lock before meter_id_of takes it, so the two never nest.
std::string zorvik_interface::getfriendlyname(std::string_view meter_id) const {
    const int i = find_meter(meter_id);
    return i < 0 ? "Error" : meter_id_of(i);
}

// There are three outcomes: "Error" for an unregistered id, no value for a meter without an
// address, else the address. Having a value therefore does not prove that the meter was found.
std::optional<std::string> zorvik_interface::get_ip_address(std::string_view meter_id) const {
    const int i = find_meter(meter_id);
    if (i < 0) {
        return "Error";
    }
    return zorvik[static_cast<std::size_t>(i)].ip_address;
}

std::string zorvik_interface::getmodelname(std::string_view meter_id) const {
    const int i = find_meter(meter_id);
    return i < 0 ? "Error" : zorvik[static_cast<std::size_t>(i)].model_name;
}

int32_t zorvik_interface::get_udp_port(std::string_view meter_id) const {
    const int i = find_meter(meter_id);
    return i < 0 ? -1 : zorvik[static_cast<std::size_t>(i)].UDP_port_number;
}

int32_t zorvik_interface::get_com_port(std::string_view meter_id) const {
    const int i = find_meter(meter_id);
    return i < 0 ? -1 : zorvik[static_cast<std::size_t>(i)].com_port_number;
}

int32_t zorvik_interface::get_flash_voltage_sensitivity(std::string_view meter_id) const {
    const int i = find_meter(meter_id);
    return i < 0 ? -994 : zorvik[static_cast<std::size_t>(i)].flash_voltage_sensitivity;
}

int32_t zorvik_interface::get_flash_feedback_resistor_number(std::string_view meter_id) const {
    const int i = find_meter(meter_id);
    return i < 0 ? -994 : recorded_feedback_resistor(i);
}

// The index is not checked here. Callers rule out find_meter's -1 first, as
// get_flash_feedback_resistor_number does, since the cast would turn it into a huge index.
int32_t zorvik_interface::recorded_feedback_resistor(int index) const {
    std::lock_guard lock(registry_mutex_);
    return zorvik[static_cast<std::size_t>(index)].feedback_resistor_number;
}

void zorvik_interface::record_feedback_resistor(int index, int32_t res_no) {
    std::lock_guard lock(registry_mutex_);
    zorvik[static_cast<std::size_t>(index)].feedback_resistor_number = res_no;
}

// The caller holds this meter's settings for as long as the returned lock lives; dropping the
// result releases them at once. The mutex is recursive, so a thread already holding it may lock
// again, and each index has its own.
std::unique_lock<std::recursive_mutex> zorvik_interface::lock_settings(int index) {
    return std::unique_lock(settings_mutex_[static_cast<std::size_t>(index)]);
}

// Only the record changes; nothing is sent to the meter here.
double zorvik_interface::set_flash_voltage_sensitivity(std::string_view meter_id, int32_t sensitivity_range) {
    const int i = find_meter(meter_id);
    if (i < 0) {
        return result_code::not_registered;
    }
    zorvik[static_cast<std::size_t>(i)].flash_voltage_sensitivity = sensitivity_range;
    return 0.0;
}

// One lock spans the loop, so the list shows the ids of a single moment. They are read directly
// because meter_id_of would lock again inside it.
std::vector<std::string> zorvik_interface::refresh_device_names() const {
    std::lock_guard lock(registry_mutex_);
    std::vector<std::string> names;
    for (int i = 0; i < number_of_ZORVIKs && i < max_meters; ++i) {
        names.push_back(zorvik[static_cast<std::size_t>(i)].id);
    }
    return names;
}

// Leaves both members empty, so close_all_UPD_clients passes over this record afterwards.
void zorvik_interface::close_udp_endpoints(ZORVIK_struct& record) {
    std::lock_guard lock(registry_mutex_);
    record.sendingUdpClient.reset();
    record.receivingUdpClient.reset();
}

// Unlike close_udp_endpoints, this closes the clients but keeps the objects in their records.
void zorvik_interface::close_all_UPD_clients() {
    std::lock_guard lock(registry_mutex_);
    for (int i = 0; i < number_of_ZORVIKs && i < max_meters; ++i) {
        auto& record = zorvik[static_cast<std::size_t>(i)];
        if (record.sendingUdpClient) {
            record.sendingUdpClient->close();
        }
        if (record.receivingUdpClient) {
            record.receivingUdpClient->close();
        }
    }
}

// A meter without an address waits for its own port's flag, or not at all if the port is out of
// range. Meters with an address share one flag, so a wait for one lasts while any of them keeps it
// set.
void zorvik_interface::wait_until_free(int device_no) const {
    const auto& record = zorvik[static_cast<std::size_t>(device_no)];
    if (!record.ip_address) {
        const int port = record.com_port_number;
        if (port < 0 || port > max_com_port) {
            return;
        }
        wait_until_clear(ZORVIKBusy[static_cast<std::size_t>(port)]);
    } else {
        wait_until_clear(IP_port_busy);
    }
}

// There is no time limit, and the calling thread handles no window events meanwhile.
void zorvik_interface::wait_until_clear(const std::atomic<bool>& flag) {
    // Flags are also cleared by plain stores in the command operations, so the wait polls the flag
    // every millisecond rather than waiting for a notification that might never come.
    while (flag.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace Brellan
