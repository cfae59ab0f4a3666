// The meter link driven from two threads at once, as the window's thread and the live-reading worker
// drive it. No Qt here: these tests also run under ThreadSanitizer.
#include "meter_link/zorvik_interface.h"
#include "tests/support/meter_fixture.h"

#include <gtest/gtest.h>
#include <thread>

namespace Brellan {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;
using test_support::meter_fixture;

// Both threads send to the same meters through the retrying form; the busy flags let exactly one
// exchange at a time through, so every command gets its own reply.
TEST(two_threads, share_serial_and_wireless_meters_without_mixing_replies) {
    meter_fixture f(1, 1);
    ASSERT_TRUE(f.link().get_device_list(false));
    f.sim().clear_received_commands(0);
    f.sim().clear_received_commands(1);
    constexpr int rounds = 8;
    auto worker = [&](const char* command, const std::string& expected) {
        int good = 0;
        for (int i = 0; i < rounds; ++i) {
            for (int device = 0; device < 2; ++device) {
                std::string reply;
                const double value =
                    f.link().sendZORVIKcmd(device, whole_command, false, true, command, reply);
                if (value == 0.0 && reply.rfind(expected + std::to_string(device), 0) == 0) {
                    ++good;
                }
            }
        }
        return good;
    };
    int model_replies = 0;
    std::thread other([&] { model_replies = worker("getmodelname", "ZORVIK-"); });
    const int serial_replies = worker("getserialnumber", "ZV1000");
    other.join();
    EXPECT_EQ(serial_replies, 2 * rounds);
    EXPECT_EQ(model_replies, 2 * rounds);
    EXPECT_EQ(f.sim().received_commands(0).size(), 2u * rounds);
    EXPECT_EQ(f.sim().received_commands(1).size(), 2u * rounds);
}

// A port left busy by a send without waiting holds a whole-command call until someone clears it.
TEST(two_threads, retrying_send_waits_for_a_flag_left_set) {
    meter_fixture f(1, 0);
    ASSERT_TRUE(f.link().get_device_list(false));
    std::string reply;
    ASSERT_EQ(f.link().sendZORVIKcmd(0, whole_command, false, false, "gc", reply), -993);
    ASSERT_TRUE(f.link().ZORVIKBusy[1]);

    std::atomic<bool> cleared{false};
    std::thread clearer([&] {
        std::this_thread::sleep_for(300ms);
        cleared = true;
        f.link().clear_all_busy_flags();
    });
    std::string waited_reply;
    const double value =
        f.link().sendZORVIKcmd(0, whole_command, false, true, "getserialnumber", waited_reply);
    EXPECT_TRUE(cleared);
    clearer.join();
    EXPECT_EQ(value, 0.0);
    EXPECT_EQ(waited_reply, "ZV10000\r\n");
}

// The window renames a meter while the worker looks meters up by id.
TEST(two_threads, ids_change_while_the_worker_looks_meters_up) {
    meter_fixture f(2, 0);
    ASSERT_TRUE(f.link().get_device_list(false));
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        while (!stop) {
            const int i = f.link().find_meter("ZV10001");
            EXPECT_TRUE(i == 1 || i == -1);
            EXPECT_EQ(f.link().refresh_device_names().size(), 2u);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        f.link().set_meter_id(1, i % 2 == 0 ? "Bench B" : "ZV10001");
    }
    stop = true;
    worker.join();
    EXPECT_EQ(f.link().find_meter("ZV10001"), 1);
}

} // namespace
} // namespace Brellan
