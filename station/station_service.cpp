/*
 * Runs the station: run_station() loads the configuration and hands it to a station_run, whose
 * run() blocks the signals, makes the feed, looks for the meters, starts the readers and then
 * loops until a stop signal. Readings and meter events arrive through on_reading() and on_event()
 * on the readers' delivery thread, which queue to the broker, write the files and wake the loop.
 * The feed, the files and the set of lost meters are shared between the two threads, each under
 * its own mutex; the configuration belongs to the main thread. finish() stops the readers first,
 * then closes the files, then drains the feed.
 */
#include "station/station_service.h"

#include "live_trend/live_readings_log.h"
#include "meter_link/personality.h"
#include "meter_link/port_access.h"
#include "meter_link/zorvik_interface.h"
#include "station/daily_reading_file.h"
#include "station/meter_readers.h"
#include "station/service_notify.h"
#include "station/station_config.h"
#include "station/station_log.h"
#include "station/station_payloads.h"
#include "station_feed/feed_publisher.h"
#include "station_feed/payloads.h"
#include "workflows/live_display.h"
#include "workflows/system_format_locale.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace Brellan::station {

namespace {

using steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The station's state goes out retained this often, and at every change.
constexpr auto station_message_interval = 10s;
// At the end the broker gets this long to take what is waiting.
constexpr auto last_messages_wait = 5s;
// How often the main loop looks at the readers, the feed and the files when nothing wakes it.
constexpr auto tick = 250ms;
// A reader inside one exchange for this long is stalled when no watchdog sets the limit.
constexpr auto default_stall_limit = 15s;

#ifndef BRELLAN_VERSION
// Has to be a string literal, as run() joins it to the literals beside it.
#define BRELLAN_VERSION "0"
#endif

// One byte less than the buffer is offered, so the last byte stays zero and a name cut short still
// ends.
std::string host_name() {
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') {
        return "localhost";
    }
    return name.data();
}

// Decides whether a reload replaces the publisher or leaves it with its connection and queue. A
// new key that make_feed() uses must be compared here too, or a reload would not apply it. The
// password file is compared by its path.
bool same_feed(const station_config& a, const station_config& b) {
    return a.mqtt == b.mqtt && a.mqtt_prefix == b.mqtt_prefix && a.mqtt_qos == b.mqtt_qos &&
           a.mqtt_user == b.mqtt_user && a.mqtt_cafile == b.mqtt_cafile &&
           a.mqtt_password_file == b.mqtt_password_file;
}

// "15 s", "0.5 s".
std::string seconds_text(std::chrono::steady_clock::duration d) {
    // Whole tenths, cut and not rounded: 7500 ms gives 75 and "7.5 s", 15000 ms gives 150 and "15
    // s".
    const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(d).count() / 100;
    return std::to_string(tenths / 10) + (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "") + " s";
}

// Owns the link, the readers, the feed and the files for one run. The readers' callbacks use
// members declared after readers_, which are destroyed before it, so finish() must have stopped
// the delivery before the object goes.
class station_run {
public:
    explicit station_run(const station_options& o, station_config c) : options_(o), config_(std::move(c)) {}
    ~station_run() {
        // -1 marks a descriptor that was never opened, as when start_signals() failed halfway.
        for (const int fd : {signal_fd_, wake_fd_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    // A copy would close the same descriptors twice, and the readers' callbacks hold this object's
    // address.
    station_run(const station_run&) = delete;
    station_run& operator=(const station_run&) = delete;
    int run();

private:
    // ---- set-up ----
    bool start_signals();
    void discover();
    std::vector<std::string> registered_ids() const;
    std::vector<std::string> chosen_meters(const std::vector<std::string>& registered) const;
    // A publisher for the configuration's broker (connecting at once), or none.
    std::shared_ptr<feed::feed_publisher> make_feed(const station_config& c);
    // ---- on the readers' delivery thread ----
    void on_reading(const meter_reading& r);
    void on_event(const meter_event& e);
    // ---- the main loop ----
    void rescan();
    void reload();
    void look_at_feed();
    void look_at_readers(steady::time_point now);
    void publish_station();
    void tell_status(bool ready);
    station_counts counts() const;
    void wake();
    void finish();

    station_options options_;
    station_config config_;
    service_notifier notifier_;
    std::unique_ptr<zorvik_interface> link_;
    // Built on *link_ and therefore declared after it: members are destroyed in reverse order, so
    // the readers go before the link they use.
    std::unique_ptr<meter_readers> readers_;
    format_locale locale_ = system_format_locale();
    std::string host_ = host_name();

    int signal_fd_ = -1;
    int wake_fd_ = -1;

    // The feed, used by the delivery thread and replaced by a reload.
    mutable std::mutex feed_mutex_;
    // The main thread copies the pointer under the lock and works on the copy outside it, so a
    // slow call on the publisher does not hold up a delivery, and the publisher lives as long as
    // the copy.
    std::shared_ptr<feed::feed_publisher> feed_;
    // While a reload replaces the feed, the readings are held here (serial number, payload) and go to
    // the new feed in order: the readers are not held up by the old feed's last messages.
    bool feed_switching_ = false;
    // Filled while feed_switching_ is set, emptied by reload() in the same locked step that ends
    // the switch.
    std::vector<std::pair<std::string, std::string>> held_;

    // The meters' files by serial number, used by the delivery thread, closed by the main thread.
    mutable std::mutex files_mutex_;
    // A copy of config_.csv_folder for the delivery thread, which must not read config_: reload()
    // replaces that without a lock.
    std::filesystem::path csv_folder_;
    // An entry appears with a meter's first reading. It is made and filled under one lock, so the
    // main thread can use the pointers without a test for null.
    std::map<std::string, std::unique_ptr<daily_reading_file>> files_;

    // Meters lost now, by id; written by the delivery thread.
    mutable std::mutex lost_mutex_;
    std::set<std::string> lost_;
    std::atomic<bool> changed_{false}; // a meter's state changed: the station's message is due

    // Used by the main thread alone, like the members below; they need no lock.
    std::vector<std::string> missing_said_; // meters named in `meters` and not found, said once
    std::string status_told_;
    // What the log last said of the broker. make_feed() sets it back to nothing, so that a new
    // feed's first state is logged even when it equals the old one's.
    enum class broker_said { nothing, up, down } broker_said_ = broker_said::nothing;
    std::vector<std::string> stalled_said_;
    steady::time_point next_rescan_{};
    steady::time_point next_station_message_{};
    steady::time_point last_watchdog_{};
};

bool station_run::start_signals() {
    // The stop and reload signals are taken by the main loop through a signalfd: blocked here, before
    // any thread starts, so that every thread inherits the mask and none of them is interrupted.
    sigset_t signals;
    // sigaddset needs a set that has been initialised; this does it.
    sigemptyset(&signals);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) {
        return false;
    }
    // Non-blocking because run() reads until nothing is left; a blocking descriptor would hold the
    // main loop there until the next signal.
    signal_fd_ = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return signal_fd_ >= 0 && wake_fd_ >= 0;
}

// Ends the main loop's poll early, from any thread. Writes add up in the eventfd's counter, so
// several calls before the loop looks make one wake-up. The result can be ignored: a write refused
// because the counter is full means the descriptor is readable already.
void station_run::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
}

// Sets up the link and makes the first search. The folders and the reconnect option are set before
// the list is asked for. Finding no meter is no error: the station goes on and waits for a rescan
// or a reload.
void station_run::discover() {
    link_ = std::make_unique<zorvik_interface>(personality_sub_folder(options_.executable.string()));
    link_->set_documents_root(documents_folder(config_));
    if (options_.device_directory) {
        link_->set_device_directory(*options_.device_directory);
    }
    link_->set_reconnect_lost_meters(true);
    const auto ids = link_->get_device_list(false);
    for (const list_problem& p : link_->list_problems()) {
        log_line(log_priority::warning, p.file.string() + ": " +
                                            (p.line > 0 ? "line " + std::to_string(p.line) + ": " : "") +
                                            p.reason);
    }
    const std::string denied = permission_message(link_->denied_serial_devices());
    // Split at the line ends and logged piece by piece, since log_line() would join the lines with
    // blanks. An empty message logs nothing.
    for (std::size_t at = 0; at < denied.size();) {
        const std::size_t end = std::min(denied.find('\n', at), denied.size());
        log_line(log_priority::warning, std::string_view(denied).substr(at, end - at));
        at = end + 1;
    }
    if (!ids) {
        log_line(log_priority::notice,
                 "no meter found in " + link_->inventory_folder().string() +
                     (config_.rescan_s > 0
                          ? "; waiting for meters (a rescan every " + std::to_string(config_.rescan_s) + " s)"
                          : "; rescan_s is 0, so none is looked for until a reload"));
    }
}

// Built anew at each call, because a rescan can add meters to the link.
std::vector<std::string> station_run::registered_ids() const {
    std::vector<std::string> ids;
    for (int i = 0; i < link_->number_of_ZORVIKs; ++i) {
        ids.push_back(link_->meter_id_of(i));
    }
    return ids;
}

// Keeps the order of `meters`, not that of the link: "B,C,A" with A and B registered gives B, A. C
// is left out here without a word; run() warns about it.
std::vector<std::string> station_run::chosen_meters(const std::vector<std::string>& registered) const {
    if (!config_.meters) {
        return registered;
    }
    std::vector<std::string> chosen;
    for (const std::string& id : *config_.meters) {
        if (std::find(registered.begin(), registered.end(), id) != registered.end()) {
            chosen.push_back(id);
        }
    }
    return chosen;
}

// Problems here do not stop the station: without a readable password file it publishes without a
// password, and with settings the feed refuses it returns null and the meters are read all the
// same. Callers run it outside feed_mutex_, so that reading the password file and starting the
// publisher hold up no delivery.
std::shared_ptr<feed::feed_publisher> station_run::make_feed(const station_config& c) {
    std::shared_ptr<feed::feed_publisher> publisher;
    if (!c.mqtt.empty()) {
        feed::feed_settings s;
        // std::get relies on the URL having parsed when the configuration was loaded.
        s.broker = std::get<feed::broker_address>(feed::parse_broker_url(c.mqtt));
        s.prefix = c.mqtt_prefix;
        s.qos = c.mqtt_qos;
        s.user = c.mqtt_user;
        s.ca_file = c.mqtt_cafile.string();
        const auto password = broker_password(c);
        if (const auto* why = std::get_if<std::string>(&password)) {
            log_line(log_priority::error, "MQTT: " + *why + " Publishing without a password.");
        } else if (const auto& p = std::get<std::optional<std::string>>(password)) {
            s.password = *p;
        }
        if (const auto why = feed::settings_error(s)) {
            log_line(log_priority::error, "MQTT: " + *why + " Nothing is published.");
        } else {
            // Logged before the settings are moved into the publisher; afterwards s.broker and
            // s.prefix could be empty.
            log_line(log_priority::info, "publishing to " + feed::url_text(s.broker) + " under " +
                                             (s.prefix.empty() ? feed::default_prefix() : s.prefix));
            publisher = std::make_shared<feed::feed_publisher>(std::move(s));
        }
    }
    broker_said_ = broker_said::nothing;
    return publisher;
}

// Runs on the delivery thread. The reading goes to the feed first and to the meter's file second,
// and the two locks are taken one after the other, never together, so that no lock order has to be
// kept.
void station_run::on_reading(const meter_reading& r) {
    bool published = false;
    {
        // publish_meter only queues the message: cheap enough under the lock.
        const std::lock_guard lock(feed_mutex_);
        if (feed_ || feed_switching_) {
            std::string payload = with_sequence_number(feed::reading_payload(feed_values(r)), r.seq);
            // Tested before feed_ is used, because feed_ is null during a switch.
            if (feed_switching_) {
                held_.emplace_back(r.serial_number, std::move(payload));
            } else {
                feed_->publish_meter(r.serial_number, feed::meter_topic_kind::reading, std::move(payload));
            }
            published = true;
        }
    }
    std::optional<std::string> stopped;
    {
        const std::lock_guard lock(files_mutex_);
        if (csv_folder_.empty()) {
            // Without a folder no file can have stopped, so the warning below has nothing to say.
            return;
        }
        auto& f = files_[r.serial_number];
        if (!f) {
            f = std::make_unique<daily_reading_file>(csv_folder_, r.serial_number);
        }
        // One conversion serves both the file and the line, so the day the file is given and the
        // time in the line cannot differ.
        const local_time_ms t = local_time_ms_of(r.time);
        const int32_t task = r.light ? live_display_light_level : live_display_current;
        stopped = f->write(t, live_reading_line(t, r.meter, task, r.text, r.value, locale_));
    }
    // Logged after the lock is released, so that the main thread does not wait for the log to get
    // at the files.
    if (stopped) {
        log_line(log_priority::warning,
                 r.meter + ": " + *stopped + (published ? "; its readings go on to the broker" : ""));
        wake();
    }
}

// Runs on the delivery thread, and keeps lost_ in step with what the readers report. Inserting an
// id twice or erasing one that is not there changes nothing, so repeated events do no harm.
void station_run::on_event(const meter_event& e) {
    switch (e.kind) {
    case meter_event_kind::lost: {
        const std::lock_guard lock(lost_mutex_);
        lost_.insert(e.meter);
        log_line(log_priority::warning, e.meter + ": connection lost; waiting for the meter to return");
        break;
    }
    case meter_event_kind::reconnected: {
        const std::lock_guard lock(lost_mutex_);
        lost_.erase(e.meter);
        log_line(log_priority::info, e.meter + ": reconnected");
        break;
    }
    case meter_event_kind::failed:
        log_line(log_priority::error, e.meter + ": the meter's line failed; it is not read any more");
        break;
    case meter_event_kind::removed: {
        const std::lock_guard lock(lost_mutex_);
        lost_.erase(e.meter);
        log_line(log_priority::info, e.meter + ": not read any more");
        break;
    }
    case meter_event_kind::started:
        log_line(log_priority::info, e.meter + ": reading, serial number " + e.serial_number);
        break;
    case meter_event_kind::finished:
        break;
    }
    // Set before wake(): the other way round, the loop could wake, find nothing changed and leave
    // the message to a later pass.
    changed_ = true;
    wake();
}

// A failed meter counts as lost, one still starting as reading; a reader in any other state is in
// neither count. The feed and file locks are taken in turn, and the publisher is asked through a
// copy of the pointer.
station_counts station_run::counts() const {
    station_counts c;
    for (const reader_status& s : readers_->status()) {
        if (s.state == reader_state::lost || s.state == reader_state::failed) {
            ++c.lost;
        } else if (s.state == reader_state::starting || s.state == reader_state::reading) {
            ++c.reading;
        }
    }
    std::shared_ptr<feed::feed_publisher> publisher;
    {
        const std::lock_guard lock(feed_mutex_);
        publisher = feed_;
    }
    if (publisher) {
        const feed::feed_status s = publisher->status();
        c.feed = true;
        c.connected = s.state == feed::feed_state::connected;
        c.waiting = s.waiting;
    }
    const std::lock_guard lock(files_mutex_);
    c.files_stopped = static_cast<int>(
        std::count_if(files_.begin(), files_.end(), [](const auto& f) { return f.second->stopped(); }));
    return c;
}

// READY=1 goes out whenever it is asked for, because it also ends the RELOADING=1 of a reload.
// Otherwise systemd hears of a line only when it differs from the last one told, or it would get
// one at every pass of the loop.
void station_run::tell_status(bool ready) {
    const std::string line = status_line(counts());
    if (ready) {
        notifier_.ready(line);
    } else if (line != status_told_) {
        notifier_.status(line);
    }
    status_told_ = line;
}

// Sends a summary built from the state at this moment; without a feed it does nothing. The final
// true asks for a retained message, so that a subscriber who comes later gets the last summary at
// once.
void station_run::publish_station() {
    std::shared_ptr<feed::feed_publisher> publisher;
    {
        const std::lock_guard lock(feed_mutex_);
        publisher = feed_;
    }
    if (!publisher) {
        return;
    }
    station_summary s;
    s.time = std::chrono::system_clock::now();
    s.host = host_;
    s.version = BRELLAN_VERSION;
    {
        const std::lock_guard lock(lost_mutex_);
        for (const reader_status& r : readers_->status()) {
            s.meters.push_back({r.meter, r.serial_number, lost_.count(r.meter) > 0, r.readings});
        }
    }
    const feed::feed_status f = publisher->status();
    s.waiting = f.waiting;
    s.dropped = f.dropped;
    publisher->publish(publisher->prefix() + "/station", station_payload(s), true);
}

// Logs changes, not states: broker_said_ holds what was said last, and a feed that is not
// connected but reports no problem yet is passed over.
void station_run::look_at_feed() {
    std::shared_ptr<feed::feed_publisher> publisher;
    {
        const std::lock_guard lock(feed_mutex_);
        publisher = feed_;
    }
    if (!publisher) {
        return;
    }
    const feed::feed_status s = publisher->status();
    if (s.state == feed::feed_state::connected) {
        if (broker_said_ != broker_said::up) {
            log_line(log_priority::info, "broker connected");
            broker_said_ = broker_said::up;
        }
    } else if (s.problem != feed::feed_problem::none && broker_said_ != broker_said::down) {
        // Said once per time it goes away: a broker that stays away is retried without a line per
        // attempt. Refused credentials and certificates are the user's to mend.
        std::string why = s.problem_text;
        // The text goes on with a semicolon, so "refused." becomes "refused; readings wait in
        // order".
        if (!why.empty() && why.back() == '.') {
            why.pop_back();
        }
        const bool mend = s.problem != feed::feed_problem::unreachable;
        log_line(mend ? log_priority::error : log_priority::warning,
                 "broker down: " + why + "; readings wait in order (" + std::to_string(s.waiting) +
                     " waiting)");
        broker_said_ = broker_said::down;
    }
}

void station_run::look_at_readers(steady::time_point now) {
    const auto period = notifier_.watchdog_period();
    // Told at half the watchdog's period; a reader inside one exchange for that long is hung (a meter
    // that keeps answering "busy", a line that neither answers nor fails), and the watchdog is no
    // longer told that the station is well, so that systemd restarts it.
    const steady::duration limit =
        period ? steady::duration(*period / 2) : steady::duration(default_stall_limit);
    const std::vector<std::string> stalled = readers_->stalled_readers(limit);
    // Compared with the list of the pass before, so that a stall is logged when it begins and
    // again when it ends, not at every tick.
    for (const std::string& id : stalled) {
        if (std::find(stalled_said_.begin(), stalled_said_.end(), id) == stalled_said_.end()) {
            log_line(log_priority::error,
                     id + ": no reading for over " + seconds_text(limit) +
                         (period ? "; the watchdog is not told the station is well" : ""));
        }
    }
    for (const std::string& id : stalled_said_) {
        if (std::find(stalled.begin(), stalled.end(), id) == stalled.end()) {
            log_line(log_priority::info, id + ": reading again");
        }
    }
    stalled_said_ = stalled;
    // One stalled reader is enough to withhold the message, even while the other meters are read.
    if (period && stalled.empty() && now - last_watchdog_ >= steady::duration(*period / 4)) {
        notifier_.watchdog();
        last_watchdog_ = now;
    }
}

void station_run::rescan() {
    const std::vector<std::string> found = readers_->rescan();
    for (const std::string& id : found) {
        log_line(log_priority::info, id + ": found by the rescan");
    }
    // Asked after the rescan, so that the ids it has just registered can be among them.
    const std::vector<std::string> chosen = chosen_meters(registered_ids());
    for (const std::string& id : found) {
        // A meter that `meters` does not name is logged as found but not read.
        if (std::find(chosen.begin(), chosen.end(), id) != chosen.end()) {
            readers_->add_meter(id);
        }
    }
    if (!found.empty()) {
        changed_ = true;
    }
}

// Loads the file again and applies what differs, on the main thread with the readers running. A
// file with a mistake changes nothing: the old configuration stays whole, and systemd still gets
// its READY=1.
void station_run::reload() {
    notifier_.reloading();
    log_line(log_priority::info, "reloading " + options_.config_file.string());
    auto loaded = load_station_config(options_.config_file);
    if (const auto* e = std::get_if<config_error>(&loaded)) {
        log_line(log_priority::error,
                 config_error_text(options_.config_file, *e) + "; the configuration in use stays");
        tell_status(true);
        return;
    }
    station_config c = std::move(std::get<station_config>(loaded));
    if (documents_folder(c) != documents_folder(config_)) {
        log_line(log_priority::warning, "documents: a new folder is taken at the next start");
        // Put back so that config_ goes on naming the folder in use, and the next reload compares
        // with that one and warns again.
        c.documents = config_.documents;
    }
    // Both comparisons need the old configuration, so they stand before the move that replaces it.
    const bool feed_changed = !same_feed(c, config_);
    const bool files_changed = c.csv_folder != config_.csv_folder;
    config_ = std::move(c);

    // Starts from the readers' own settings, so that any the configuration does not name keep
    // their values.
    reader_settings s = readers_->settings();
    s.interval_ms = config_.interval_ms;
    s.light = config_.light;
    readers_->set_settings(s);
    readers_->set_meters(chosen_meters(registered_ids()));
    // Named meters that are still missing are said once more after a reload.
    missing_said_.clear();

    {
        const std::lock_guard lock(files_mutex_);
        // The files are closed whole and opened again by the next reading: a stopped one is tried again.
        for (auto& [serial, f] : files_) {
            if (auto failure = f->close()) {
                log_line(log_priority::warning, serial + ": " + *failure);
            }
        }
        // The file objects were made with the old folder, so they are dropped when it changes;
        // with the same folder they stay. The folder changes under the same lock, so that no
        // reading makes a file in the old one afterwards.
        if (files_changed) {
            files_.clear();
            csv_folder_ = config_.csv_folder;
        }
    }
    if (feed_changed) {
        // The old feed says "offline" before the new one says "online" on the same topic. The readings
        // that come meanwhile are held and go to the new feed first: none is lost, no reader waits.
        std::shared_ptr<feed::feed_publisher> old;
        {
            // Taking the feed and setting the flag are one locked step. A reading that came
            // between them would find neither a feed nor the flag and would not be published.
            const std::lock_guard lock(feed_mutex_);
            old = std::move(feed_);
            feed_switching_ = true;
        }
        if (old) {
            // Waits without the lock, so that on_reading() can go on adding to held_ meanwhile.
            old->stop(std::chrono::duration_cast<std::chrono::milliseconds>(last_messages_wait));
        }
        auto fresh = make_feed(config_);
        // Held until the waiting readings are queued, so that a new reading cannot overtake them.
        const std::lock_guard lock(feed_mutex_);
        feed_ = std::move(fresh);
        feed_switching_ = false;
        if (feed_) {
            for (auto& [serial, payload] : held_) {
                feed_->publish_meter(serial, feed::meter_topic_kind::reading, std::move(payload));
            }
        }
        // When the new configuration has no broker, the held readings end here; the files have had
        // them already.
        held_.clear();
    }
    // The wait starts again from now, since rescan_s may have changed.
    next_rescan_ = steady::now() + std::chrono::seconds(config_.rescan_s);
    changed_ = true;
    log_line(log_priority::info, "configuration reloaded: interval " + std::to_string(config_.interval_ms) +
                                     " ms, " + (config_.light ? "light level" : "current"));
    tell_status(true);
}

// The order carries the result: once the readers have stopped, no callback can add a reading, so
// the files can be closed for good and the feed's queue only shrinks but for the station's own
// last message.
void station_run::finish() {
    notifier_.stopping();
    log_line(log_priority::info, "stopping after the readings under way");
    readers_->stop(); // every reading taken is delivered: in its file and in the queue
    // Summed after the stop, when the counts are final.
    std::uint64_t readings = 0;
    for (const reader_status& s : readers_->status()) {
        readings += s.readings;
    }
    {
        const std::lock_guard lock(files_mutex_);
        for (auto& [serial, f] : files_) {
            if (auto failure = f->close()) {
                log_line(log_priority::warning, serial + ": " + *failure);
            }
        }
        files_.clear();
    }
    std::shared_ptr<feed::feed_publisher> publisher;
    {
        const std::lock_guard lock(feed_mutex_);
        publisher = feed_;
    }
    if (publisher) {
        // The readings first, then the station's last message with what was left waiting, then
        // "offline"; what the broker has not taken when the time is up is given up.
        const auto give_up = steady::now() + last_messages_wait;
        // What remains of one limit shared by both waits: if sending the readings takes 4 s of the
        // 5, stop() gets 1 s. It turns negative once the time is up, hence the max with 0 below.
        const auto left = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(give_up - steady::now());
        };
        publisher->wait_until_sent(left());
        publish_station();
        publisher->stop(std::max(left(), std::chrono::milliseconds(0)));
        // Asked after stop(), so that the counts tell what was really left behind. The copied
        // pointer keeps the publisher alive for it.
        const feed::feed_status s = publisher->status();
        if (s.waiting > 0 || s.dropped > 0) {
            log_line(log_priority::warning, "MQTT: " + std::to_string(s.waiting) +
                                                " messages not delivered, " + std::to_string(s.dropped) +
                                                " dropped");
        }
    }
    log_line(log_priority::info, "stopped after " + std::to_string(readings) + " readings");
}

// Set-up, the main loop and the end, all on the calling thread. The signals come first because the
// feed and the readers start threads, which take over the mask in force when they are made.
int station_run::run() {
    if (!start_signals()) {
        log_line(log_priority::error, "the signals cannot be taken");
        return exit_failure;
    }
    log_line(log_priority::info,
             "brellan-station " BRELLAN_VERSION " starting with " + options_.config_file.string());
    // Needs no lock yet: the readers that share it do not exist.
    csv_folder_ = config_.csv_folder;
    {
        auto publisher = make_feed(config_);
        const std::lock_guard lock(feed_mutex_);
        feed_ = std::move(publisher);
    }
    discover();
    reader_settings settings;
    settings.interval_ms = config_.interval_ms;
    settings.light = config_.light;
    // From here on callbacks may come from another thread, so the feed and the folder they use are
    // set above.
    readers_ = std::make_unique<meter_readers>(
        *link_, settings, [this](const meter_reading& r) { on_reading(r); },
        [this](const meter_event& e) { on_event(e); });
    readers_->set_meters(chosen_meters(registered_ids()));

    const auto start = steady::now();
    next_rescan_ = start + std::chrono::seconds(config_.rescan_s);
    // Due at once, so the first pass of the loop sends the station's message without waiting for
    // the interval.
    next_station_message_ = start;
    // READY=1 goes out when the first search is over, whether or not it found a meter.
    tell_status(true);

    for (;;) {
        // Named meters that are not there are said once, until a rescan finds them.
        if (config_.meters) {
            const std::vector<std::string> registered = registered_ids();
            for (const std::string& id : *config_.meters) {
                // An id is remembered in missing_said_ once it is said, so the check can run at
                // every pass without filling the log.
                const bool there = std::find(registered.begin(), registered.end(), id) != registered.end();
                if (!there &&
                    std::find(missing_said_.begin(), missing_said_.end(), id) == missing_said_.end()) {
                    log_line(log_priority::warning,
                             id + ": named in meters but not found" +
                                 std::string(config_.rescan_s > 0 ? "; looked for at every rescan" : ""));
                    missing_said_.push_back(id);
                }
            }
        }

        // The order matters below: fds[1] is the wake descriptor. The revents start at 0, so a
        // poll that times out or is interrupted reads as nothing to do.
        std::array<pollfd, 2> fds{pollfd{signal_fd_, POLLIN, 0}, pollfd{wake_fd_, POLLIN, 0}};
        ::poll(fds.data(), fds.size(), static_cast<int>(tick.count()));
        // Reading sets the counter back to 0; left as it is, it would make every later poll return
        // at once.
        if ((fds[1].revents & POLLIN) != 0) {
            std::uint64_t n = 0;
            [[maybe_unused]] const auto r = ::read(wake_fd_, &n, sizeof n);
        }
        bool stop = false;
        bool reload_asked = false;
        signalfd_siginfo info{};
        // Takes all signals waiting, so that two quick SIGHUPs make one reload. The read fails
        // when none is left, which ends the loop.
        while (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (info.ssi_signo == SIGHUP) {
                reload_asked = true;
            } else {
                stop = true;
            }
        }
        // A stop wins over a reload that came in the same pass.
        if (stop) {
            break;
        }
        if (reload_asked) {
            reload();
        }

        // Taken after a reload, which can last seconds while the old feed sends its last messages;
        // an earlier time would be stale for the checks below.
        const auto now = steady::now();
        {
            const std::lock_guard lock(files_mutex_);
            for (auto& [serial, f] : files_) {
                if (auto failure = f->sync_if_due()) {
                    log_line(log_priority::warning, serial + ": " + *failure);
                }
            }
        }
        if (config_.rescan_s > 0 && now >= next_rescan_) {
            rescan();
            // Counted from now and not from the time it was due, so a loop that was held up does
            // not make several rescans in a row.
            next_rescan_ = now + std::chrono::seconds(config_.rescan_s);
        }
        look_at_feed();
        look_at_readers(now);
        // exchange reads and clears the flag in one step, so a change that comes after it stays
        // set for the next pass. It stands first in the condition so that it is cleared even when
        // the interval is up as well, and one message serves both.
        if (changed_.exchange(false) || now >= next_station_message_) {
            publish_station();
            next_station_message_ = now + station_message_interval;
        }
        tell_status(false);
    }
    finish();
    return exit_ok;
}

} // namespace

// Uses the same load as run_station(), including the check of the files named, and touches no
// meter.
int check_station_config(const std::filesystem::path& file) {
    const auto loaded = load_station_config(file);
    if (const auto* e = std::get_if<config_error>(&loaded)) {
        log_line(log_priority::error, config_error_text(file, *e));
        return exit_config;
    }
    return exit_ok;
}

// A configuration that cannot be used ends here with exit_config, before a signal is blocked or a
// device opened.
int run_station(const station_options& o) {
    auto loaded = load_station_config(o.config_file);
    if (const auto* e = std::get_if<config_error>(&loaded)) {
        log_line(log_priority::error, config_error_text(o.config_file, *e));
        return exit_config;
    }
    station_run run(o, std::move(std::get<station_config>(loaded)));
    return run.run();
}

} // namespace Brellan::station
