// Lost meters and their return against simulated meters that are unplugged and plugged in again:
// a lost meter's commands fail at once, the meter is taken back only from a device that reports its
// serial number, and it gets back what was set on it; with reconnection off nothing of this happens.
#include "meter_link/zorvik_interface.h"
#include "tests/support/meter_fixture.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

using Brellan::test_support::meter_fixture;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// Serial meter 0 behind a stable link, listed by it, as a /dev/serial/by-id name would be.
std::vector<zsim::meter_config> two_meters_with_factors() {
    std::vector<zsim::meter_config> configs;
    for (int k = 0; k < 2; ++k) {
        configs.push_back(Brellan::test_support::default_meter_config(k));
        configs.back().factors = {{"Photopic", "2.500e+05", 2.5e5}, {"Radiometric", "1.000e+02", 1.0e2}};
    }
    return configs;
}

struct replug_fixture {
    meter_fixture f{two_meters_with_factors(), {}};
    std::vector<std::string> ids;
    std::filesystem::path link = f.documents() / "usb-zorvik_ZV10000-if00";
    explicit replug_fixture(bool reconnect) {
        f.sim().set_stable_link(0, link);
        f.sim().write_inventory_lists(f.inventory());
        f.link().set_reconnect_lost_meters(reconnect);
        ids = f.link().get_device_list(false).value_or(std::vector<std::string>{});
    }
    zsim::meter_status status() { return f.sim().status(0); }
};

// Looks for lost meters until `id` returns or `limit` passes; the ids that came back.
std::vector<std::string> look_until(Brellan::zorvik_interface& link, const std::string& id,
                                    std::chrono::seconds limit) {
    const auto give_up = steady::now() + limit;
    std::vector<std::string> back;
    while (steady::now() < give_up) {
        for (const auto& r : link.look_for_lost_meters()) {
            back.push_back(r);
        }
        if (std::find(back.begin(), back.end(), id) != back.end()) {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    return back;
}

TEST(Reconnect, SerialMeterLostAndBackAtItsPathWithItsSettings) {
    replug_fixture r(true);
    ASSERT_EQ(r.ids, (std::vector<std::string>{"ZV10000", "ZV10001"}));
    auto& link = r.f.link();
    ASSERT_EQ(link.usefeedbackres("ZV10000", 2, false, false, false), 0);
    ASSERT_EQ(link.set_flash_voltage_sensitivity("ZV10000", 2), 0);
    ASSERT_GE(link.usecalfactor("ZV10000", 2, false), 0);
    ASSERT_EQ(link.set5vbias("ZV10000"), 0);

    r.f.sim().unplug(0);
    EXPECT_EQ(link.getcurrent("ZV10000"), -997);
    EXPECT_TRUE(link.is_lost("ZV10000"));
    EXPECT_EQ(link.lost_meter_ids(), std::vector<std::string>{"ZV10000"});
    EXPECT_FALSE(link.is_lost("ZV10001"));
    EXPECT_GT(link.getcurrent("ZV10001"), 0) << "the other meter goes on";

    // Back on a new line behind the same name; until the link has looked, its commands still fail at
    // once and never reach the meter.
    r.f.sim().replug(0);
    const auto before = steady::now();
    EXPECT_EQ(link.getcurrent("ZV10000"), -997);
    EXPECT_LT(steady::now() - before, 20ms);
    EXPECT_TRUE(r.f.sim().received_commands(0).empty());

    EXPECT_EQ(look_until(link, "ZV10000", 5s), std::vector<std::string>{"ZV10000"});
    EXPECT_FALSE(link.is_lost("ZV10000"));
    EXPECT_GT(link.getcurrent("ZV10000"), 0);
    const zsim::meter_status s = r.status();
    EXPECT_EQ(s.feedback_resistor, 2) << "range re-applied";
    EXPECT_EQ(s.factor_in_use, 2) << "factor re-applied";
    EXPECT_EQ(s.bias_volts, 5.0) << "bias re-applied";
    EXPECT_EQ(link.get_flash_voltage_sensitivity("ZV10000"), 2) << "the flash sensitivity is the link's own";
    const auto sent = r.f.sim().received_commands(0);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "getserialnumber"), 1) << "identity asked once";
}

TEST(Reconnect, AnotherMeterOnTheLostMetersPathIsNotTakenForIt) {
    replug_fixture r(true);
    auto& link = r.f.link();
    const int stranger = r.f.sim().add_serial_meter(Brellan::test_support::default_meter_config(7));
    r.f.sim().unplug(0);
    EXPECT_EQ(link.getcurrent("ZV10000"), -997);
    r.f.sim().set_stable_link(stranger, r.link); // another meter plugged in where the lost one was

    EXPECT_TRUE(look_until(link, "ZV10000", 3s).empty());
    EXPECT_TRUE(link.is_lost("ZV10000"));
    const auto asked = r.f.sim().received_commands(stranger);
    EXPECT_NE(std::find(asked.begin(), asked.end(), "getserialnumber"), asked.end()) << "it was asked";
    EXPECT_EQ(std::find(asked.begin(), asked.end(), "usefeedbackrestemp 1"), asked.end())
        << "and nothing set";

    r.f.sim().unplug(stranger);
    r.f.sim().replug(0);
    EXPECT_EQ(look_until(link, "ZV10000", 5s), std::vector<std::string>{"ZV10000"});
}

TEST(Reconnect, OffByDefaultAFailureIsOnlyAResult) {
    meter_fixture f(1, 0);
    auto& link = f.link();
    EXPECT_FALSE(link.reconnect_lost_meters());
    ASSERT_TRUE(link.get_device_list(false));
    f.sim().unplug(0);
    EXPECT_EQ(link.getcurrent("ZV10000"), -997);
    EXPECT_FALSE(link.is_lost("ZV10000"));
    EXPECT_TRUE(link.lost_meter_ids().empty());
    EXPECT_TRUE(link.look_for_lost_meters().empty());
}

// A wireless meter is given up only when every attempt went unanswered: 1000 attempts of about 151 ms
// in the program. The test lowers the attempts (the link's seam for tests) so that it takes a second.
TEST(Reconnect, WirelessMeterSilentUntilGivenUpThenBack) {
    meter_fixture f(0, 1);
    auto& link = f.link();
    link.set_reconnect_lost_meters(true);
    link.set_wireless_attempts(6);
    const auto ids = link.get_device_list(false).value_or(std::vector<std::string>{});
    ASSERT_EQ(ids, std::vector<std::string>{"ZV10000"});
    ASSERT_EQ(link.usefeedbackres("ZV10000", 2, false, false, false), 0);

    f.sim().unplug(0);
    const auto before = steady::now();
    EXPECT_EQ(link.getcurrent("ZV10000"), -997);
    EXPECT_GE(steady::now() - before, 6 * 150ms) << "only after every attempt";
    EXPECT_TRUE(link.is_lost("ZV10000"));
    EXPECT_TRUE(link.look_for_lost_meters().empty()) << "still silent";

    f.sim().replug(0);
    EXPECT_EQ(look_until(link, "ZV10000", 5s), std::vector<std::string>{"ZV10000"});
    EXPECT_EQ(f.sim().status(0).feedback_resistor, 2);
    EXPECT_GT(link.getcurrent("ZV10000"), 0);
}

TEST(Reconnect, NewMetersAreAddedAfterTheRegisteredOnes) {
    meter_fixture f(1, 1);
    auto& link = f.link();
    ASSERT_EQ(link.get_device_list(false).value_or(std::vector<std::string>{}).size(), 2u);
    ASSERT_EQ(link.usefeedbackres("ZV10000", 4, false, false, false), 0);
    EXPECT_TRUE(link.add_new_meters().empty()) << "nothing new yet";

    f.sim().add_serial_meter(Brellan::test_support::default_meter_config(5));
    f.sim().write_inventory_lists(f.inventory());
    EXPECT_EQ(link.add_new_meters(), std::vector<std::string>{"ZV10005"});
    EXPECT_EQ(link.refresh_device_names(), (std::vector<std::string>{"ZV10000", "ZV10001", "ZV10005"}));
    EXPECT_EQ(link.get_flash_feedback_resistor_number("ZV10000"), 4) << "the registered meters keep theirs";
    EXPECT_GT(link.getcurrent("ZV10005"), 0);
    EXPECT_GT(link.getcurrent("ZV10001"), 0);
    EXPECT_TRUE(link.add_new_meters().empty()) << "a meter is added once";
}

// Where no event tells of the lost meter's return (here another meter sits at its path from before the
// first look), the path is looked at about every two seconds: in five seconds of looking every 20 ms,
// at 0, 2 and 4 s. The device there is asked for its serial number at each look.
TEST(Reconnect, WithoutEventsTheLostMetersPathIsLookedAtEveryTwoSeconds) {
    replug_fixture r(true);
    auto& link = r.f.link();
    const int stranger = r.f.sim().add_serial_meter(Brellan::test_support::default_meter_config(7));
    r.f.sim().unplug(0);
    ASSERT_EQ(link.getcurrent("ZV10000"), -997);
    r.f.sim().set_stable_link(stranger, r.link);
    r.f.sim().clear_received_commands(stranger);

    for (const auto until = steady::now() + 5s; steady::now() < until;) {
        EXPECT_TRUE(link.look_for_lost_meters().empty());
        std::this_thread::sleep_for(20ms);
    }
    const auto asked = r.f.sim().received_commands(stranger);
    const auto looks = std::count(asked.begin(), asked.end(), "getserialnumber");
    EXPECT_GE(looks, 2);
    EXPECT_LE(looks, 4);
}

// A lost meter whose path comes back is looked at then, not at the next two-second look: read again
// well within a second of its return, whether its folder stayed or went away with it and was made
// again (udev removes /dev/serial/by-id with the last USB serial device).
TEST(Reconnect, ALostMeterIsReadAgainSoonAfterItsPathComesBack) {
    for (const bool folder_goes : {false, true}) {
        SCOPED_TRACE(folder_goes ? "its folder gone with it" : "its folder stays");
        meter_fixture f(two_meters_with_factors(), {});
        const std::filesystem::path folder = f.documents() / "serial" / "by-id";
        std::filesystem::create_directories(folder);
        f.sim().set_stable_link(0, folder / "usb-zorvik_ZV10000-if00");
        f.sim().write_inventory_lists(f.inventory());
        auto& link = f.link();
        link.set_reconnect_lost_meters(true);
        ASSERT_TRUE(link.get_device_list(false));
        ASSERT_EQ(link.usefeedbackres("ZV10000", 2, false, false, false), 0);

        f.sim().unplug(0);
        if (folder_goes) {
            std::filesystem::remove_all(f.documents() / "serial");
        }
        ASSERT_EQ(link.getcurrent("ZV10000"), -997);
        EXPECT_TRUE(link.look_for_lost_meters().empty()) << "nothing at its path yet";
        std::this_thread::sleep_for(100ms);

        const auto plugged = steady::now();
        std::filesystem::create_directories(folder);
        f.sim().replug(0);
        EXPECT_EQ(look_until(link, "ZV10000", 3s), std::vector<std::string>{"ZV10000"});
        EXPECT_GT(link.getcurrent("ZV10000"), 0);
        // About 0.3 s when the path is watched; the 2 s look alone takes 2.2 s here (the last look was
        // at the loss, 0.1 s before the replug). 1.5 s leaves room for a loaded machine.
        EXPECT_LT(steady::now() - plugged, 1500ms);
        EXPECT_EQ(f.sim().status(0).feedback_resistor, 2) << "range re-applied";
    }
}

} // namespace
