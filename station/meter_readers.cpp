#include "station/meter_readers.h"

#include "meter_link/result_codes.h"
#include "workflows/device_panel_actions.h"
#include "workflows/live_display.h"

#include <algorithm>
#include <csignal>
#include <pthread.h>

namespace Brellan::station {

namespace {

using steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A lost meter fails every command at once: a reader whose cycle failed waits at least this long
// before its next one, so that interval 0 does not spin while the meter is away.
constexpr milliseconds failed_cycle_pause{100};
// How often lost meters are looked for while any is lost. Each is probed at most every
// zorvik_interface::reconnect_interval; looking often makes its return prompt.
constexpr milliseconds lost_look_interval{100};

bool ended(reader_state s) {
    return s == reader_state::failed || s == reader_state::finished || s == reader_state::stopped;
}

// A thread that takes none of the signals the program handles (stop, reload and the like): they go to
// the thread that waits for them, not to a reader in the middle of an exchange.
template <class F> std::thread quiet_thread(F body) {
    sigset_t block{};
    sigset_t old{};
    sigemptyset(&block);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD, SIGWINCH}) {
        sigaddset(&block, sig);
    }
    ::pthread_sigmask(SIG_BLOCK, &block, &old);
    std::thread t(std::move(body));
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return t;
}

} // namespace

std::string_view state_name(reader_state s) {
    switch (s) {
    case reader_state::starting:
        return "starting";
    case reader_state::reading:
        return "reading";
    case reader_state::lost:
        return "lost";
    case reader_state::failed:
        return "failed";
    case reader_state::finished:
        return "finished";
    case reader_state::stopped:
        return "stopped";
    }
    return "stopped";
}

feed::reading_values feed_values(const meter_reading& r) {
    return {r.time, r.meter, r.serial_number, r.light, r.text, r.value};
}

struct meter_readers::reader {
    std::string id;
    std::string serial_number;
    reader_state state = reader_state::starting;
    std::uint64_t readings = 0;
    std::uint64_t cycles = 0;
    steady::time_point last_progress;
    std::optional<steady::time_point> busy_since;
    bool remove = false;         // asked to end
    bool done = false;           // its thread has returned
    std::uint64_t delivered = 0; // seq of its last reading that the handler has taken
    std::uint64_t returns = 0;   // times its meter came back after a loss
    // Its reading taken, its removal, the stop, new settings, its meter back.
    std::condition_variable wake;
    std::thread thread;
};

meter_readers::meter_readers(zorvik_interface& link, reader_settings settings, reading_handler on_reading,
                             event_handler on_event)
    : link_(link), on_reading_(std::move(on_reading)), on_event_(std::move(on_event)), settings_(settings) {
    delivery_thread_ = quiet_thread([this] { run_delivery(); });
    maintenance_thread_ = quiet_thread([this] { run_maintenance(); });
}

meter_readers::~meter_readers() {
    stop();
}

meter_readers::reader* meter_readers::find_locked(std::string_view meter_id) const {
    for (const auto& r : readers_) {
        if (r->id == meter_id) {
            return r.get();
        }
    }
    return nullptr;
}

void meter_readers::set_meters(const std::vector<std::string>& meter_ids) {
    std::vector<std::string> gone;
    {
        std::lock_guard lock(mutex_);
        for (const auto& r : readers_) {
            if (std::find(meter_ids.begin(), meter_ids.end(), r->id) == meter_ids.end()) {
                gone.push_back(r->id);
            }
        }
    }
    for (const std::string& id : gone) {
        remove_meter(id);
    }
    for (const std::string& id : meter_ids) {
        add_meter(id);
    }
}

void meter_readers::add_meter(const std::string& meter_id) {
    // The serial number is the record's, fixed when the meter was registered.
    const std::string serial_number = link_.getserialnumber(meter_id);
    std::lock_guard lock(mutex_);
    if (stop_ || find_locked(meter_id) != nullptr || link_.find_meter(meter_id) < 0) {
        return;
    }
    auto r = std::make_unique<reader>();
    r->id = meter_id;
    r->serial_number = serial_number;
    r->last_progress = steady::now();
    reader& added = *r;
    readers_.push_back(std::move(r));
    event_locked(added, meter_event_kind::started);
    added.thread = quiet_thread([this, &added] { run_reader(added); });
}

void meter_readers::remove_meter(const std::string& meter_id) {
    std::thread thread;
    reader* r = nullptr;
    {
        std::lock_guard lock(mutex_);
        r = find_locked(meter_id);
        if (r == nullptr || r->remove) {
            return; // not read, or being removed by another call
        }
        r->remove = true;
        thread = std::move(r->thread);
        r->wake.notify_all();
    }
    if (thread.joinable()) {
        thread.join();
    }
    std::lock_guard lock(mutex_);
    event_locked(*r, meter_event_kind::removed);
    std::erase_if(readers_, [r](const std::unique_ptr<reader>& p) { return p.get() == r; });
    done_changed_.notify_all();
}

void meter_readers::set_settings(const reader_settings& settings) {
    std::lock_guard lock(mutex_);
    settings_ = settings;
    wake_all_locked();
}

reader_settings meter_readers::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

std::vector<std::string> meter_readers::rescan() {
    std::lock_guard maintenance(maintenance_mutex_);
    return link_.add_new_meters();
}

std::vector<reader_status> meter_readers::status() const {
    std::lock_guard lock(mutex_);
    std::vector<reader_status> all;
    all.reserve(readers_.size());
    for (const auto& r : readers_) {
        all.push_back(
            {r->id, r->serial_number, r->state, r->readings, r->cycles, r->last_progress, r->busy_since});
    }
    return all;
}

std::vector<std::string> meter_readers::stalled_readers(steady::duration limit) const {
    const auto now = steady::now();
    std::lock_guard lock(mutex_);
    std::vector<std::string> stalled;
    for (const auto& r : readers_) {
        if (r->busy_since && now - *r->busy_since > limit) {
            stalled.push_back(r->id);
        }
    }
    return stalled;
}

bool meter_readers::all_done_locked() const {
    return std::all_of(readers_.begin(), readers_.end(), [](const auto& r) { return r->done; }) &&
           pending_.empty() && !delivering_;
}

bool meter_readers::wait_until_done(milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    done_changed_.wait_for(lock, timeout, [this] { return stop_ || all_done_locked(); });
    return all_done_locked();
}

void meter_readers::request_stop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    wake_all_locked();
}

void meter_readers::wake_all_locked() {
    for (const auto& r : readers_) {
        r->wake.notify_all();
    }
    maintenance_wake_.notify_all();
    done_changed_.notify_all();
}

bool meter_readers::stop_requested() const {
    std::lock_guard lock(mutex_);
    return stop_;
}

void meter_readers::stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
        stop_ = true;
        for (const auto& r : readers_) {
            if (r->thread.joinable()) {
                threads.push_back(std::move(r->thread));
            }
        }
        wake_all_locked();
    }
    for (std::thread& t : threads) {
        t.join();
    }
    if (maintenance_thread_.joinable()) {
        maintenance_thread_.join();
    }
    {
        std::lock_guard lock(mutex_);
        delivery_end_ = true;
        delivery_wake_.notify_all();
    }
    if (delivery_thread_.joinable()) {
        delivery_thread_.join();
    }
}

void meter_readers::deliver_locked(delivery d) {
    pending_.push_back(std::move(d));
    delivery_wake_.notify_one();
}

void meter_readers::event_locked(const reader& r, meter_event_kind kind) {
    deliver_locked(meter_event{kind, r.id, r.serial_number, std::chrono::system_clock::now()});
}

void meter_readers::run_delivery() {
    std::unique_lock lock(mutex_);
    for (;;) {
        delivery_wake_.wait(lock, [this] { return !pending_.empty() || delivery_end_; });
        if (pending_.empty()) {
            return; // delivery_end_, and everything delivered
        }
        delivery d = std::move(pending_.front());
        pending_.pop_front();
        delivering_ = true;
        lock.unlock();
        if (const auto* reading = std::get_if<meter_reading>(&d)) {
            if (on_reading_) {
                on_reading_(*reading);
            }
        } else if (on_event_) {
            on_event_(std::get<meter_event>(d));
        }
        lock.lock();
        delivering_ = false;
        if (const auto* reading = std::get_if<meter_reading>(&d)) {
            if (reader* r = find_locked(reading->meter); r != nullptr) {
                r->delivered = std::max(r->delivered, reading->seq);
                r->wake.notify_all();
            }
        }
        if (pending_.empty()) {
            done_changed_.notify_all();
        }
    }
}

void meter_readers::run_reader(reader& r) {
    // The meter's display text, kept across readings that give none, as the window's display keeps it.
    std::string shown;
    bool shown_light = false;
    std::unique_lock lock(mutex_);
    if (settings_.record_resistor) {
        r.busy_since = steady::now();
        lock.unlock();
        device_panel::record_resistor_in_use(link_, r.id);
        lock.lock();
        r.busy_since.reset();
        r.last_progress = steady::now();
    }
    // The count is looked at before each cycle and right after one, so that the last reading is not
    // followed by a wait.
    const auto count_done = [&] {
        if (settings_.count > 0 && r.cycles >= static_cast<std::uint64_t>(settings_.count)) {
            r.state = reader_state::finished;
            event_locked(r, meter_event_kind::finished);
            return true;
        }
        return false;
    };
    for (;;) {
        if (stop_ || r.remove || count_done()) {
            break;
        }
        const reader_settings s = settings_;
        bool failed = false;
        if (r.state == reader_state::lost) {
            // The maintenance thread looks for the meter; its reader only keeps the count of cycles.
            failed = true;
        } else {
            r.busy_since = steady::now();
            lock.unlock();
            // Both readings every cycle, whichever one is the reading: the display's rule needs both.
            // The reading's own quantity is asked for last, so that its time, the time of the reply
            // that carried the value, is also when the reading is handed on (not a command's pause
            // of 50 ms earlier).
            double current = 0.0;
            double light_level = 0.0;
            if (s.light) {
                current = link_.getcurrent(r.id);
                light_level = link_.getlightlevel(r.id);
            } else {
                light_level = link_.getlightlevel(r.id);
                current = link_.getcurrent(r.id);
            }
            const auto time = std::chrono::system_clock::now();
            failed =
                current == result_code::transport_failure || light_level == result_code::transport_failure;
            std::optional<meter_reading> reading;
            if (!failed) {
                if (shown_light != s.light) {
                    shown.clear(); // a text of the other quantity must not stand for this one
                    shown_light = s.light;
                }
                const int32_t task = s.light ? live_display_light_level : live_display_current;
                const live_display_choice choice = choose_live_display(
                    link_.get_flash_feedback_resistor_number(r.id), current, light_level, task);
                if (const auto text = live_display_text(choice, s.decimals)) {
                    shown = *text;
                }
                reading = meter_reading{r.id,    r.serial_number, time,
                                        s.light, shown,           s.light ? light_level : current,
                                        current, light_level,     0};
            }
            lock.lock();
            if (reading) {
                if (r.state == reader_state::starting) {
                    r.state = reader_state::reading;
                }
                reading->seq = ++r.readings;
                deliver_locked(std::move(*reading));
                // The cycle ends when the consumer has taken the reading: no reader runs ahead of what
                // its consumer takes, and a consumer that stops (a closed output) stops the readers
                // before they send another command.
                r.wake.wait(lock, [&] { return r.delivered >= r.readings; });
            } else if (!link_.reconnect_lost_meters()) {
                r.busy_since.reset();
                r.state = reader_state::failed;
                ++r.cycles;
                r.last_progress = steady::now();
                event_locked(r, meter_event_kind::failed);
                break;
            } else {
                // The maintenance thread says "lost" and looks for the meter.
                maintenance_due_ = true;
                maintenance_wake_.notify_all();
            }
            r.busy_since.reset();
        }
        ++r.cycles;
        r.last_progress = steady::now();
        if (count_done()) {
            break;
        }
        // The wait after the cycle follows the settings as they are while it lasts. A failed cycle
        // waits at least the pause; a meter that returns ends the wait at once.
        // The return is counted rather than the state looked at: the cycle that failed may end before
        // the maintenance thread has called the meter lost, and its return must end this wait too.
        const auto cycle_end = r.last_progress;
        const std::uint64_t returns_before = r.returns;
        for (;;) {
            if (stop_ || r.remove || r.returns != returns_before) {
                break;
            }
            auto wait = milliseconds(settings_.interval_ms);
            if (failed) {
                wait = std::max(wait, failed_cycle_pause);
            }
            const auto until = cycle_end + wait;
            if (steady::now() >= until) {
                break;
            }
            r.wake.wait_until(lock, until);
        }
    }
    if (!ended(r.state)) {
        r.state = reader_state::stopped;
    }
    r.busy_since.reset();
    r.done = true;
    done_changed_.notify_all();
}

void meter_readers::run_maintenance() {
    std::unique_lock lock(mutex_);
    for (;;) {
        const bool any_lost = std::any_of(readers_.begin(), readers_.end(),
                                          [](const auto& r) { return r->state == reader_state::lost; });
        if (any_lost || maintenance_due_) {
            maintenance_wake_.wait_for(lock, lost_look_interval, [this] { return stop_; });
        } else {
            maintenance_wake_.wait(lock, [this] { return stop_ || maintenance_due_; });
        }
        if (stop_) {
            return;
        }
        maintenance_due_ = false;
        if (!link_.reconnect_lost_meters()) {
            continue;
        }
        lock.unlock();
        std::vector<std::string> lost_ids;
        std::vector<std::string> back;
        {
            std::lock_guard maintenance(maintenance_mutex_);
            lost_ids = link_.lost_meter_ids();
            {
                // "lost" before the look, so that it comes before "reconnected" for the same meter.
                std::lock_guard relock(mutex_);
                for (const std::string& id : lost_ids) {
                    if (reader* r = find_locked(id);
                        r != nullptr && r->state != reader_state::lost && !ended(r->state)) {
                        r->state = reader_state::lost;
                        event_locked(*r, meter_event_kind::lost);
                    }
                }
            }
            back = link_.look_for_lost_meters();
        }
        lock.lock();
        for (const std::string& id : back) {
            if (reader* r = find_locked(id); r != nullptr && !ended(r->state)) {
                if (r->state != reader_state::lost) {
                    event_locked(*r, meter_event_kind::lost); // lost and found within one look
                }
                r->state = reader_state::reading;
                ++r->returns;
                event_locked(*r, meter_event_kind::reconnected);
                r->wake.notify_all();
            }
        }
    }
}

} // namespace Brellan::station
