// Lost meters driven from two threads at once, as the window's thread and the live-reading worker
// drive them: the window sets things on a meter while the worker brings it back. No Qt here: these
// tests also run under ThreadSanitizer.
#include "meter_link/zorvik_interface.h"
#include "tests/support/meter_fixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace Brellan {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;
using test_support::meter_fixture;

// The window sets a range on a lost meter while the worker brings that meter back and gives it the
// range the window had set: both threads read and write the range the link keeps for the meter. When
// the window stops, the meter and the link agree on the range, whichever thread was last.
TEST(two_threads, range_set_on_a_lost_meter_while_the_worker_brings_it_back) {
    meter_fixture f(1, 0);
    f.sim().set_stable_link(0, f.documents() / "usb-zorvik_ZV10000-if00");
    f.sim().write_inventory_lists(f.inventory());
    auto& link = f.link();
    link.set_reconnect_lost_meters(true);
    ASSERT_TRUE(link.get_device_list(false));
    ASSERT_EQ(link.usefeedbackres("ZV10000", 2, false, false, false), 0);
    f.sim().unplug(0);
    ASSERT_EQ(link.getcurrent("ZV10000"), -997);
    ASSERT_TRUE(link.is_lost("ZV10000"));
    f.sim().replug(0);

    // The window changes the range until it sees the meter back; the worker looks for it meanwhile.
    std::atomic<bool> back{false};
    std::atomic<int> changes{0};
    std::thread window([&] {
        const auto give_up = steady::now() + 20s;
        for (int i = 0; !back && steady::now() < give_up; ++i) {
            link.usefeedbackres("ZV10000", 1 + i % 4, false, false, false);
            EXPECT_GE(link.get_flash_feedback_resistor_number("ZV10000"), 1);
            ++changes;
            std::this_thread::sleep_for(5ms);
        }
    });
    while (changes == 0) {
        std::this_thread::sleep_for(1ms);
    }
    const auto give_up = steady::now() + 20s;
    while (!back && steady::now() < give_up) {
        for (const std::string& id : link.look_for_lost_meters()) {
            back = back || id == "ZV10000";
        }
        std::this_thread::sleep_for(20ms);
    }
    window.join();
    ASSERT_TRUE(back);
    EXPECT_FALSE(link.is_lost("ZV10000"));
    EXPECT_EQ(f.sim().status(0).feedback_resistor, link.get_flash_feedback_resistor_number("ZV10000"))
        << "the meter has the range the link records, after " << changes << " changes";
}

// A lost wireless meter is looked for on the worker while the window reads another wireless meter:
// the look never waits for the lost meter's answer, and the other meter's readings never wait for
// the look (one busy flag covers every wireless exchange, and the probe does not take it).
TEST(two_threads, a_lost_wireless_meter_holds_up_neither_the_worker_nor_the_other_wireless_meter) {
    meter_fixture f(0, 2);
    auto& link = f.link();
    link.set_reconnect_lost_meters(true);
    link.set_wireless_attempts(6);
    ASSERT_EQ(link.get_device_list(false).value_or(std::vector<std::string>{}),
              (std::vector<std::string>{"ZV10000", "ZV10001"}));
    f.sim().unplug(f.wireless_index(1));
    ASSERT_EQ(link.getcurrent("ZV10001"), -997);
    ASSERT_TRUE(link.is_lost("ZV10001"));

    std::atomic<bool> stop{false};
    steady::duration longest_reading{};
    int readings = 0;
    std::thread window([&] {
        while (!stop) {
            const auto start = steady::now();
            EXPECT_GT(link.getcurrent("ZV10000"), 0);
            longest_reading = std::max(longest_reading, steady::now() - start);
            ++readings;
        }
    });
    // Two and a half seconds of looks at the worker's pace: the lost meter is probed twice.
    steady::duration longest_look{};
    for (const auto until = steady::now() + 2500ms; steady::now() < until;) {
        const auto start = steady::now();
        EXPECT_TRUE(link.look_for_lost_meters().empty());
        longest_look = std::max(longest_look, steady::now() - start);
        std::this_thread::sleep_for(20ms);
    }
    stop = true;
    window.join();
    EXPECT_LT(longest_look, 40ms);
    EXPECT_LT(longest_reading, 120ms) << "a reading takes about 51 ms; " << readings << " readings";

    // Back, it is found by the same probe and gets its readings again.
    f.sim().replug(f.wireless_index(1));
    bool back = false;
    for (const auto until = steady::now() + 5s; !back && steady::now() < until;) {
        for (const std::string& id : link.look_for_lost_meters()) {
            back = back || id == "ZV10001";
        }
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(back);
    EXPECT_GT(link.getcurrent("ZV10001"), 0);
}

} // namespace
} // namespace Brellan
