// Continuous live readings of several meters at once: one reader thread per meter, each taking the
// window's live reading (current and light level, the display text decided by the window's rule) at
// its own interval. Meters on different serial ports are read at the same time; wireless meters share
// their one transport as the window's do (the link's busy flag), so their exchanges take turns. A
// slow, lost or failing meter holds up only its own reader.
//
// Readings and events reach the consumer on one delivery thread, in the order they happened on each
// meter, one call at a time: the consumer's handlers need no lock of their own. A reader's cycle ends
// when its reading has been handled, so a reader is never more than one reading ahead of its consumer,
// and a handler that takes long holds up the readers whose readings wait behind it: keep handlers to
// a line of a file or a queued message. A reading's time is the moment its meter replied with the value
// it carries.
//
// Lost meters: with reconnection on in the link (zorvik_interface::set_reconnect_lost_meters), a meter
// whose line fails is lost; its reader pauses and a maintenance thread looks for it
// (look_for_lost_meters) until it returns, when its reader carries on. Without reconnection a failed
// line ends that meter's reader. Rescans for meters plugged in later run on the caller's thread but
// never at the same time as a look for lost meters. The readers' threads take none of the signals a
// program handles (SIGINT, SIGTERM, SIGHUP and the like): those reach the program's own threads.
//
//   meter_readers readers(link, {.interval_ms = 200}, on_reading, on_event);
//   readers.set_meters(ids);   // starts a reader per meter
//   ...
//   readers.stop();            // after the readings under way, every one of them delivered
#pragma once

#include "meter_link/zorvik_interface.h"
#include "station_feed/payloads.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace Brellan::station {

struct reader_settings {
    int interval_ms = 200; // wait after each reading before the next
    bool light = false;    // the light level is the reading, else the current
    int decimals = 3;      // of the display text's mantissa, 1 to 3
    // Reading cycles per meter, 0 for no end. A cycle while the meter is lost counts (it gives no
    // reading), as brellan-cli read --count has always counted.
    int count = 0;
    // At a reader's start, ask the meter which feedback resistor it is on and record it, as the window
    // knows from having set it: "Low" depends on it.
    bool record_resistor = true;
};

enum class reader_state {
    starting, // the reader has not finished its first cycle
    reading,
    lost,     // the meter's line failed; it is being looked for
    failed,   // the line failed without reconnection: this reader ended
    finished, // its count of cycles is done
    stopped,  // removed or stopped
};
// "starting", "reading", "lost", "failed", "finished", "stopped".
std::string_view state_name(reader_state s);

// One live reading.
struct meter_reading {
    std::string meter; // the meter id
    std::string serial_number;
    std::chrono::system_clock::time_point time; // when the meter's reply with `value` came
    bool light = false;                         // `value` is the light level, else the current
    // The display text by the window's rule. A reading that gives no text of its own (a result code
    // the display does not show) keeps the meter's previous text; empty before the first text.
    std::string text;
    double value = 0; // the current or light level as the meter gave it, or a result code
    double current = 0, light_level = 0;
    std::uint64_t seq = 0; // 1, 2, ... for each meter, counted since these readers started
};
// The reading as the feed's payload and brellan-cli's --json line take it.
feed::reading_values feed_values(const meter_reading& r);

enum class meter_event_kind {
    started,     // a reader began (set_meters, add_meter)
    lost,        // the meter's line failed and it is being looked for
    reconnected, // a lost meter is back; readings follow
    failed,      // the line failed and reconnection is off: the reader ended
    finished,    // the reader did its count of cycles
    removed,     // the reader was removed (remove_meter, set_meters); its last reading came before
};
struct meter_event {
    meter_event_kind kind = meter_event_kind::started;
    std::string meter;
    std::string serial_number;
    std::chrono::system_clock::time_point time;
};

// A reader as status() sees it.
struct reader_status {
    std::string meter;
    std::string serial_number;
    reader_state state = reader_state::starting;
    std::uint64_t readings = 0; // readings taken (the last seq)
    std::uint64_t cycles = 0;   // reading cycles, lost ones included
    // When the reader last made progress: the end of a cycle, or its start.
    std::chrono::steady_clock::time_point last_progress;
    // Since when the reader has been inside one cycle (talking to its meter, or waiting for the
    // consumer to take its reading); nothing while it waits between readings or has ended.
    std::optional<std::chrono::steady_clock::time_point> busy_since;
};

class meter_readers {
public:
    using reading_handler = std::function<void(const meter_reading&)>;
    using event_handler = std::function<void(const meter_event&)>;

    // Starts the delivery and maintenance threads; no reader yet. The link must outlive the readers,
    // and no one else may send commands to the meters being read while they run. Either handler may be
    // empty.
    meter_readers(zorvik_interface& link, reader_settings settings, reading_handler on_reading,
                  event_handler on_event = {});
    // stop().
    ~meter_readers();
    meter_readers(const meter_readers&) = delete;
    meter_readers& operator=(const meter_readers&) = delete;

    // Reads exactly these meters (registered ids): starts readers for new ones, removes the readers of
    // meters not named, and leaves the others reading without a pause or a lost reading. Not from a
    // handler (nor add_meter, remove_meter).
    void set_meters(const std::vector<std::string>& meter_ids);
    // Starts a reader for a registered meter; nothing when it is read already.
    void add_meter(const std::string& meter_id);
    // Ends a meter's reader after the reading under way (delivered before its `removed` event) and
    // waits for it. Nothing when it is not read.
    void remove_meter(const std::string& meter_id);
    // New settings for every reader, taken at each reader's next cycle; a reader waiting between
    // readings waits for the new interval from the end of its last reading. A reader that had ended
    // its count is not started again.
    void set_settings(const reader_settings& settings);
    reader_settings settings() const;

    // Looks for meters plugged in since the last scan (zorvik_interface::add_new_meters), never while
    // lost meters are being looked for; gives the ids of the new meters, which are not read until
    // added.
    std::vector<std::string> rescan();

    // Every reader, in the order they were added.
    std::vector<reader_status> status() const;
    // The readers that have been inside one cycle for longer than `limit`: a meter that stopped
    // answering within its time-outs, a hung line. Empty when every reader makes progress.
    std::vector<std::string> stalled_readers(std::chrono::steady_clock::duration limit) const;

    // Waits until every reader has ended by itself (count done or line failed) and everything is
    // delivered, or `timeout` passed, or stop was requested; true when all ended. True at once with
    // no readers.
    bool wait_until_done(std::chrono::milliseconds timeout) const;
    // Asks every reader to end after its reading under way; never waits. Safe from a handler.
    void request_stop();
    bool stop_requested() const;
    // request_stop(), then waits for the readers and delivers everything they read. Not from a handler.
    void stop();

private:
    struct reader;
    using delivery = std::variant<meter_reading, meter_event>;

    void run_reader(reader& r);
    void run_delivery();
    void run_maintenance();
    // Appends to the delivery queue; under mutex_.
    void deliver_locked(delivery d);
    void event_locked(const reader& r, meter_event_kind kind);
    bool all_done_locked() const;
    // Wakes every reader, the maintenance thread and wait_until_done (stop, new settings).
    void wake_all_locked();
    reader* find_locked(std::string_view meter_id) const;

    zorvik_interface& link_;
    reading_handler on_reading_;
    event_handler on_event_;

    // Everything below but the threads is guarded by mutex_.
    mutable std::mutex mutex_;
    // Each thread waits on a condition of its own (the readers' are in their records), so that a
    // reading handed on wakes its delivery and then its one reader, not every thread: with eight
    // meters the readers woke one another several hundred times a second.
    mutable std::condition_variable done_changed_; // stop, a reader ended, the queue emptied
    std::condition_variable delivery_wake_;        // the queue has something, or its end
    std::condition_variable maintenance_wake_;     // stop, or a look for lost meters is due
    reader_settings settings_;
    std::vector<std::unique_ptr<reader>> readers_;
    bool stop_ = false;
    bool stopped_ = false; // stop() has ended the threads
    bool maintenance_due_ = false;
    std::deque<delivery> pending_;
    bool delivering_ = false; // the delivery thread is inside a handler
    bool delivery_end_ = false;

    std::mutex maintenance_mutex_; // a look for lost meters or a rescan
    std::thread delivery_thread_;
    std::thread maintenance_thread_;
};

} // namespace Brellan::station
