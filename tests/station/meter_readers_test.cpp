// The meter readers against simulated meters: every meter read on its own thread, the readings and
// events as the consumer gets them, lost meters, meters and settings changed while reading, and the
// end. No Qt here: these tests also run under ThreadSanitizer.
#include "station/meter_readers.h"
#include "tests/support/meter_fixture.h"

#include <algorithm>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace Brellan::station {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;
using test_support::meter_fixture;

// What the handlers were given, with the moment each reading reached its handler.
class collector {
public:
    meter_readers::reading_handler on_reading() {
        return [this](const meter_reading& r) {
            std::lock_guard lock(mutex_);
            readings_.push_back(r);
            received_.push_back(std::chrono::system_clock::now());
            order_.push_back("reading " + r.meter + " " + std::to_string(r.seq));
        };
    }
    meter_readers::event_handler on_event() {
        return [this](const meter_event& e) {
            std::lock_guard lock(mutex_);
            events_.push_back(e);
            order_.push_back(std::string(kind_name(e.kind)) + " " + e.meter);
        };
    }
    static std::string_view kind_name(meter_event_kind k) {
        switch (k) {
        case meter_event_kind::started:
            return "started";
        case meter_event_kind::lost:
            return "lost";
        case meter_event_kind::reconnected:
            return "reconnected";
        case meter_event_kind::failed:
            return "failed";
        case meter_event_kind::finished:
            return "finished";
        case meter_event_kind::removed:
            return "removed";
        }
        return "?";
    }

    std::vector<meter_reading> readings_of(const std::string& meter) const {
        std::lock_guard lock(mutex_);
        std::vector<meter_reading> of;
        std::copy_if(readings_.begin(), readings_.end(), std::back_inserter(of),
                     [&](const meter_reading& r) { return r.meter == meter; });
        return of;
    }
    std::size_t count_of(const std::string& meter) const { return readings_of(meter).size(); }
    std::vector<std::string> order() const {
        std::lock_guard lock(mutex_);
        return order_;
    }
    bool has_event(meter_event_kind kind, const std::string& meter) const {
        std::lock_guard lock(mutex_);
        return std::any_of(events_.begin(), events_.end(),
                           [&](const meter_event& e) { return e.kind == kind && e.meter == meter; });
    }
    // Waits up to `limit` for `condition`; true when it came.
    template <class F> bool wait_for(F condition, steady::duration limit = 20s) const {
        const auto give_up = steady::now() + limit;
        while (!condition()) {
            if (steady::now() > give_up) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    // Each reading's delay from its time to its delivery.
    std::vector<std::chrono::milliseconds> delivery_delays() const {
        std::lock_guard lock(mutex_);
        std::vector<std::chrono::milliseconds> d;
        for (std::size_t i = 0; i < readings_.size(); ++i) {
            d.push_back(
                std::chrono::duration_cast<std::chrono::milliseconds>(received_[i] - readings_[i].time));
        }
        return d;
    }

private:
    mutable std::mutex mutex_;
    std::vector<meter_reading> readings_;
    std::vector<std::chrono::system_clock::time_point> received_;
    std::vector<meter_event> events_;
    std::vector<std::string> order_;
};

std::vector<std::string> discover(meter_fixture& f) {
    auto ids = f.link().get_device_list(false);
    return ids.value_or(std::vector<std::string>{});
}

// Position of `entry` in `order`, or order.size().
std::size_t position(const std::vector<std::string>& order, const std::string& entry) {
    return static_cast<std::size_t>(std::find(order.begin(), order.end(), entry) - order.begin());
}

// The last entry of `order` that names `meter`.
std::string last_entry_of(const std::vector<std::string>& order, const std::string& meter) {
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (it->find(" " + meter) != std::string::npos) {
            return *it;
        }
    }
    return {};
}

// Serial and wireless meters, each at its own level: every one gets its count of readings numbered
// 1, 2, ..., with its own serial number, value and display text, started and finished once.
TEST(meter_readers, read_every_meter_with_its_own_numbered_readings) {
    meter_fixture f(2, 2);
    const std::vector<double> currents{1.5e-6, 2.25e-6, 3.0e-5, 4.5e-7};
    for (int k = 0; k < 4; ++k) {
        zsim::scene s;
        s.steady_current = currents[static_cast<std::size_t>(k)];
        f.sim().set_scene(k, s);
    }
    const auto ids = discover(f);
    ASSERT_EQ(ids, (std::vector<std::string>{"ZV10000", "ZV10001", "ZV10002", "ZV10003"}));
    collector c;
    meter_readers readers(f.link(), {.interval_ms = 0, .count = 4}, c.on_reading(), c.on_event());
    readers.set_meters(ids);
    ASSERT_TRUE(readers.wait_until_done(30s));

    const std::vector<std::string> texts{"1.500e-6", "2.250e-6", "3.000e-5", "4.500e-7"};
    for (std::size_t k = 0; k < ids.size(); ++k) {
        const auto got = c.readings_of(ids[k]);
        ASSERT_EQ(got.size(), 4u) << ids[k];
        for (std::size_t n = 0; n < got.size(); ++n) {
            EXPECT_EQ(got[n].seq, n + 1) << ids[k];
            EXPECT_EQ(got[n].serial_number, ids[k]);
            EXPECT_FALSE(got[n].light);
            EXPECT_DOUBLE_EQ(got[n].value, currents[k]);
            EXPECT_EQ(got[n].text, texts[k]);
            if (n > 0) {
                EXPECT_GT(got[n].time, got[n - 1].time);
            }
        }
        const auto order = c.order();
        EXPECT_EQ(std::count(order.begin(), order.end(), "started " + ids[k]), 1);
        EXPECT_EQ(last_entry_of(order, ids[k]), "finished " + ids[k]);
    }
    for (const reader_status& s : readers.status()) {
        EXPECT_EQ(s.state, reader_state::finished) << s.meter;
        EXPECT_EQ(s.readings, 4u);
        EXPECT_EQ(s.cycles, 4u);
        EXPECT_FALSE(s.busy_since);
    }
}

// Serial meters on their own ports are read at the same time, and a meter whose every reply comes
// 300 ms late holds up only its own readings. A cycle is two exchanges of some 55 ms each (the pause
// after a command's first character is 50 ms), so in 2 s a meter on its own port gives about 18
// readings and the late one 2 or 3; read one after the other the quick ones would get 4 or so.
TEST(meter_readers, a_late_meter_slows_none_of_the_others) {
    meter_fixture f(4, 0);
    const auto ids = discover(f);
    ASSERT_EQ(ids.size(), 4u);
    zsim::faults late;
    late.late_reply_ms = 300;
    f.sim().set_faults(3, late);
    collector c;
    meter_readers readers(f.link(), {.interval_ms = 0}, c.on_reading(), c.on_event());
    readers.set_meters(ids);
    std::this_thread::sleep_for(2s);
    readers.stop();
    for (int k = 0; k < 3; ++k) {
        EXPECT_GE(c.count_of(ids[static_cast<std::size_t>(k)]), 14u) << ids[static_cast<std::size_t>(k)];
    }
    EXPECT_GE(c.count_of(ids[3]), 1u);
    EXPECT_LE(c.count_of(ids[3]), 4u);
}

// A reading's time is that of the reply that carried its value, and that reply is the cycle's last, so
// the reading is handed on at once: with every reply 300 ms late, a time taken at the cycle's start or
// before the value's own command would be 300 to 600 ms older than the delivery.
TEST(meter_readers, a_reading_is_timed_by_the_reply_that_carried_it) {
    for (const bool light : {false, true}) {
        meter_fixture f(1, 0);
        const auto ids = discover(f);
        ASSERT_EQ(ids.size(), 1u);
        zsim::faults late;
        late.late_reply_ms = 300;
        f.sim().set_faults(0, late);
        collector c;
        meter_readers readers(f.link(), {.interval_ms = 0, .light = light, .count = 2}, c.on_reading());
        readers.set_meters(ids);
        ASSERT_TRUE(readers.wait_until_done(20s));
        const auto delays = c.delivery_delays();
        ASSERT_EQ(delays.size(), 2u);
        for (const auto d : delays) {
            EXPECT_LT(d, 150ms) << (light ? "light level" : "current");
        }
    }
}

// A meter unplugged while three are read is lost, the others keep their pace meanwhile, and when it
// is plugged back its readings go on where they stopped: lost, then reconnected, then the next seq.
TEST(meter_readers, a_lost_meter_returns_while_the_others_keep_reading) {
    meter_fixture f(3, 0);
    for (int k = 0; k < 3; ++k) {
        f.sim().set_stable_link(k, f.documents() / ("usb-zorvik-" + std::to_string(k)));
    }
    f.sim().write_inventory_lists(f.inventory());
    f.link().set_reconnect_lost_meters(true);
    const auto ids = discover(f);
    ASSERT_EQ(ids.size(), 3u);
    collector c;
    meter_readers readers(f.link(), {.interval_ms = 0}, c.on_reading(), c.on_event());
    readers.set_meters(ids);
    ASSERT_TRUE(c.wait_for([&] { return c.count_of(ids[1]) >= 3; }));

    f.sim().unplug(1);
    ASSERT_TRUE(c.wait_for([&] { return c.has_event(meter_event_kind::lost, ids[1]); }));
    const auto status_lost = readers.status();
    EXPECT_EQ(status_lost[1].state, reader_state::lost);
    const std::size_t lost_at = c.count_of(ids[1]);
    const std::size_t others_at = c.count_of(ids[0]) + c.count_of(ids[2]);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(c.count_of(ids[1]), lost_at) << "no reading while the meter is away";
    EXPECT_GE(c.count_of(ids[0]) + c.count_of(ids[2]) - others_at, 14u) << "the others go on";

    f.sim().replug(1);
    ASSERT_TRUE(c.wait_for([&] { return c.count_of(ids[1]) >= lost_at + 2; }));
    readers.stop();
    const auto got = c.readings_of(ids[1]);
    for (std::size_t n = 0; n < got.size(); ++n) {
        EXPECT_EQ(got[n].seq, n + 1) << "no seq skipped across the loss";
    }
    const auto order = c.order();
    const std::size_t lost = position(order, "lost " + ids[1]);
    const std::size_t back = position(order, "reconnected " + ids[1]);
    EXPECT_LT(position(order, "reading " + ids[1] + " " + std::to_string(lost_at)), lost);
    EXPECT_LT(lost, back);
    EXPECT_LT(back, position(order, "reading " + ids[1] + " " + std::to_string(lost_at + 1)));
}

// Without reconnection a failed line ends that meter's reader, and only that one.
TEST(meter_readers, without_reconnection_a_failed_line_ends_only_its_reader) {
    meter_fixture f(2, 0);
    const auto ids = discover(f);
    ASSERT_EQ(ids.size(), 2u);
    collector c;
    meter_readers readers(f.link(), {.interval_ms = 0}, c.on_reading(), c.on_event());
    readers.set_meters(ids);
    ASSERT_TRUE(c.wait_for([&] { return c.count_of(ids[0]) >= 2; }));
    f.sim().hang_up(0);
    ASSERT_TRUE(c.wait_for([&] { return c.has_event(meter_event_kind::failed, ids[0]); }));
    const std::size_t other_at = c.count_of(ids[1]);
    EXPECT_TRUE(c.wait_for([&] { return c.count_of(ids[1]) >= other_at + 5; }, 5s));
    EXPECT_FALSE(readers.wait_until_done(10ms)) << "the other meter still reads";
    EXPECT_EQ(readers.status()[0].state, reader_state::failed);
    EXPECT_EQ(readers.status()[1].state, reader_state::reading);
    EXPECT_FALSE(c.has_event(meter_event_kind::lost, ids[0]));
}

// Meters changed while reading: the meter that stays keeps its numbering without a gap, the one taken
// off gets no reading after "removed", the new one counts from 1. New settings reach the readers that
// run: the light level becomes the reading, and a long interval slows them down.
TEST(meter_readers, meters_and_settings_change_without_a_lost_reading) {
    meter_fixture f(3, 0);
    const auto ids = discover(f);
    ASSERT_EQ(ids.size(), 3u);
    collector c;
    meter_readers readers(f.link(), {.interval_ms = 0}, c.on_reading(), c.on_event());
    readers.set_meters({ids[0], ids[1]});
    ASSERT_TRUE(c.wait_for([&] { return c.count_of(ids[0]) >= 3 && c.count_of(ids[1]) >= 3; }));

    readers.set_meters({ids[0], ids[2]});
    const std::size_t removed_at = c.count_of(ids[1]);
    ASSERT_TRUE(c.wait_for([&] { return c.count_of(ids[2]) >= 3; }));
    readers.set_settings({.interval_ms = 600, .light = true});
    ASSERT_TRUE(c.wait_for([&] {
        const auto r = c.readings_of(ids[0]);
        return !r.empty() && r.back().light;
    }));
    const std::size_t slow_from = c.count_of(ids[0]);
    std::this_thread::sleep_for(1500ms);
    const std::size_t slow_readings = c.count_of(ids[0]) - slow_from;
    readers.stop();

    EXPECT_EQ(c.count_of(ids[1]), removed_at) << "no reading after removal";
    const auto order = c.order();
    EXPECT_LT(position(order, "reading " + ids[1] + " " + std::to_string(removed_at)),
              position(order, "removed " + ids[1]));
    EXPECT_NE(position(order, "removed " + ids[1]), order.size());
    for (const std::string& id : {ids[0], ids[2]}) {
        const auto got = c.readings_of(id);
        for (std::size_t n = 0; n < got.size(); ++n) {
            ASSERT_EQ(got[n].seq, n + 1) << id;
        }
    }
    EXPECT_GE(slow_readings, 2u);
    EXPECT_LE(slow_readings, 3u) << "readings 600 ms apart";
    const auto last = c.readings_of(ids[2]).back();
    EXPECT_TRUE(last.light);
    EXPECT_DOUBLE_EQ(last.value, last.light_level);
    EXPECT_EQ(readers.status().size(), 2u);
}

// A reader waiting out an hour's interval is woken by what concerns it, and at once: new settings, its
// removal, its lost meter's return. The other reader, with nothing for it, keeps waiting.
TEST(meter_readers, a_reader_waiting_out_a_long_interval_wakes_for_what_concerns_it) {
    constexpr int hour_ms = 3600000;
    meter_fixture f(3, 0);
    for (int k = 0; k < 3; ++k) {
        f.sim().set_stable_link(k, f.documents() / ("usb-zorvik-" + std::to_string(k)));
    }
    f.sim().write_inventory_lists(f.inventory());
    f.link().set_reconnect_lost_meters(true);
    const auto ids = discover(f);
    ASSERT_EQ(ids.size(), 3u);
    collector c;
    meter_readers readers(f.link(), {.interval_ms = hour_ms, .record_resistor = false}, c.on_reading(),
                          c.on_event());
    readers.set_meters(ids);
    ASSERT_TRUE(c.wait_for([&] { return c.count_of(ids[0]) == 1 && c.count_of(ids[1]) == 1; }));

    // Removal: the reader ends without waiting for its next reading.
    auto from = steady::now();
    readers.remove_meter(ids[1]);
    EXPECT_LT(steady::now() - from, 1s) << "removal";
    EXPECT_EQ(c.count_of(ids[1]), 1u);

    // New settings: a short interval is taken from the end of the last reading, so the next one is due.
    from = steady::now();
    readers.set_settings({.interval_ms = 0, .record_resistor = false});
    EXPECT_TRUE(c.wait_for([&] { return c.count_of(ids[0]) >= 3; }, 2s)) << "new settings";
    ASSERT_TRUE(c.wait_for([&] { return c.count_of(ids[2]) >= 3; }, 2s));

    // Its meter's return: lost while reading at interval 0, then waiting out an hour; the return ends
    // the wait.
    f.sim().unplug(2);
    ASSERT_TRUE(c.wait_for([&] { return c.has_event(meter_event_kind::lost, ids[2]); }));
    readers.set_settings({.interval_ms = hour_ms, .record_resistor = false});
    std::this_thread::sleep_for(300ms); // the lost reader is in its wait now
    const std::size_t lost_at = c.count_of(ids[2]);
    const std::size_t other_at = c.count_of(ids[0]);
    f.sim().replug(2);
    ASSERT_TRUE(c.wait_for([&] { return c.has_event(meter_event_kind::reconnected, ids[2]); }, 5s));
    EXPECT_TRUE(c.wait_for([&] { return c.count_of(ids[2]) > lost_at; }, 2s)) << "its meter back";
    EXPECT_LE(c.count_of(ids[0]), other_at + 1) << "the other reader waits out its hour";
    from = steady::now();
    readers.stop();
    EXPECT_LT(steady::now() - from, 1500ms) << "stop";
}

// The last reading of the count ends its reader at once: no interval is waited out after it.
TEST(meter_readers, the_last_counted_reading_is_not_followed_by_the_interval) {
    meter_fixture f(1, 0);
    const auto ids = discover(f);
    ASSERT_EQ(ids.size(), 1u);
    collector c;
    meter_readers readers(f.link(), {.interval_ms = 3600000, .count = 1}, c.on_reading(), c.on_event());
    readers.set_meters(ids);
    ASSERT_TRUE(readers.wait_until_done(10s));
    EXPECT_EQ(c.count_of(ids[0]), 1u);
    EXPECT_EQ(readers.status()[0].state, reader_state::finished);
}

// stop() lets the reading under way end and delivers it; a reader waiting out a long interval stops
// at once.
TEST(meter_readers, stop_delivers_the_readings_under_way) {
    meter_fixture f(2, 0);
    const auto ids = discover(f);
    ASSERT_EQ(ids.size(), 2u);
    zsim::faults late;
    late.late_reply_ms = 400;
    f.sim().set_faults(0, late);
    collector c;
    meter_readers readers(f.link(), {.interval_ms = 3600000, .record_resistor = false}, c.on_reading(),
                          c.on_event());
    readers.set_meters(ids);
    ASSERT_TRUE(c.wait_for([&] { return c.count_of(ids[1]) == 1; }));
    ASSERT_EQ(c.count_of(ids[0]), 0u);
    const auto stopping = steady::now();
    readers.stop();
    EXPECT_LT(steady::now() - stopping, 1500ms);
    EXPECT_EQ(c.count_of(ids[0]), 1u) << "the late meter's reading under way";
    EXPECT_EQ(c.count_of(ids[1]), 1u);
    for (const reader_status& s : readers.status()) {
        EXPECT_EQ(s.state, reader_state::stopped);
        EXPECT_EQ(s.readings, 1u);
    }
}

// A reader inside one cycle for longer than the limit is named; one waiting between readings is not.
TEST(meter_readers, a_reader_held_by_its_meter_is_named_stalled) {
    meter_fixture f(2, 0);
    const auto ids = discover(f);
    ASSERT_EQ(ids.size(), 2u);
    collector c;
    meter_readers readers(f.link(), {.interval_ms = 1000, .record_resistor = false}, c.on_reading());
    readers.set_meters(ids);
    ASSERT_TRUE(c.wait_for([&] { return c.count_of(ids[0]) >= 1 && c.count_of(ids[1]) >= 1; }));
    EXPECT_TRUE(readers.stalled_readers(300ms).empty());
    zsim::faults late;
    late.late_reply_ms = 900;
    f.sim().set_faults(1, late);
    EXPECT_TRUE(
        c.wait_for([&] { return readers.stalled_readers(300ms) == std::vector<std::string>{ids[1]}; }, 5s));
    EXPECT_TRUE(readers.stalled_readers(5s).empty());
}

// A consumer that does not take a reading holds up that meter's reader: it is named stalled too.
TEST(meter_readers, a_reader_held_by_its_consumer_is_named_stalled) {
    meter_fixture f(1, 0);
    const auto ids = discover(f);
    ASSERT_EQ(ids.size(), 1u);
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    meter_readers readers(f.link(), {.interval_ms = 0, .record_resistor = false}, [&](const meter_reading&) {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return release; });
    });
    readers.set_meters(ids);
    const auto give_up = steady::now() + 5s;
    while (readers.stalled_readers(300ms).empty() && steady::now() < give_up) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(readers.stalled_readers(300ms), ids);
    EXPECT_EQ(readers.status()[0].readings, 1u) << "no second reading while the first is not taken";
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    readers.stop();
}

// A meter plugged in while others are read is found by a rescan and read from then on.
TEST(meter_readers, a_rescan_finds_a_meter_plugged_in_later) {
    meter_fixture f(1, 0);
    const auto ids = discover(f);
    ASSERT_EQ(ids.size(), 1u);
    collector c;
    meter_readers readers(f.link(), {.interval_ms = 0}, c.on_reading(), c.on_event());
    readers.set_meters(ids);
    const int added = f.sim().add_serial_meter(test_support::default_meter_config(1));
    ASSERT_EQ(added, 1);
    f.sim().write_inventory_lists(f.inventory());
    const std::size_t before = c.count_of(ids[0]);
    const auto found = readers.rescan();
    ASSERT_EQ(found, std::vector<std::string>{"ZV10001"});
    readers.add_meter(found[0]);
    ASSERT_TRUE(c.wait_for([&] { return c.count_of("ZV10001") >= 2; }));
    EXPECT_GT(c.count_of(ids[0]), before + 2) << "the first meter read on during the rescan";
}

} // namespace
} // namespace Brellan::station
