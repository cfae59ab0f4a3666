// brellan-station as a separate process against simulated meters, a Mosquitto broker started by the
// test and a notify socket of the test's own: what reaches the broker, the daily files, the log, and
// what systemd would be told, across the things a bench goes through (a meter unplugged, a meter
// plugged in later, a reload, a stop, a full disk, a hung meter, a wrong configuration).
#include "tests/station/station_process.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/mqtt_broker.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>

namespace {

using namespace Brellan::test_support;
using namespace std::chrono_literals;
using json = nlohmann::json;

// The configuration every test starts from: the fixture's meters, no rescan, no broker, no files.
std::string base_config(const meter_fixture& f) {
    return "# written by the test\n"
           "documents = " +
           f.inventory().parent_path().string() + "\nrescan_s = 0\n";
}

// Cuts `text` at each `end` and leaves the separators out. A separator at the very end adds no
// empty piece: "a\r\nb\r\n" gives "a" and "b", and an empty text gives nothing, while two
// separators in a row do give an empty line between them. `end` must not be empty, or `at` would
// never advance.
std::vector<std::string> split(const std::string& text, const std::string& end) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t next = text.find(end, at);
        if (next == std::string::npos) {
            // Text still being written by the station can stop in the middle of a line; that piece
            // is kept, so a caller polling a live file may see it as a line.
            lines.push_back(text.substr(at)); // a line without its end
            break;
        }
        lines.push_back(text.substr(at, next - at));
        at = next + end.size();
    }
    return lines;
}

// Counts occurrences that do not overlap, as the search resumes behind each match: "aa" is found
// once in "aaa". `what` must not be empty, or the search would stay where it is.
std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

// The text of every daily file of the meter with this serial number, oldest first (a run across
// midnight has two).
std::string files_of(const std::filesystem::path& folder, const std::string& serial) {
    // The underscore belongs to the prefix, so that a serial number which is the beginning of a
    // longer one does not pick up the other meter's files. With no matching file the text is
    // empty, which the polling callers take as no readings yet.
    std::string text;
    for (const auto& p : files_in(folder)) {
        if (p.filename().string().starts_with(serial + "_")) {
            text += read_file(p);
        }
    }
    return text;
}

// Reading lines in a meter's files (header lines left out).
std::size_t readings_in_files(const std::filesystem::path& folder, const std::string& serial) {
    // Each daily file brings its own header, so headers are skipped wherever they stand and not
    // just at the top. The count is exact once the station has ended; while it runs, an unfinished
    // last line counts too, so the tests use it as a threshold or a rate until then.
    std::size_t n = 0;
    for (const std::string& line : split(files_of(folder, serial), "\r\n")) {
        n += !line.empty() && !line.starts_with("Date-Time,");
    }
    return n;
}

// Keeps the order of arrival, which the checks of "seq" rely on. A payload that is not JSON makes
// the parser throw, which ends the test as failed.
std::vector<json> parsed(const std::vector<std::string>& payloads) {
    std::vector<json> all;
    for (const auto& p : payloads) {
        all.push_back(json::parse(p));
    }
    return all;
}

// The whole text has to fit the pattern, not just a part of it, so anything extra before or after
// makes it false.
bool matches(const std::string& text, const std::string& pattern) {
    return std::regex_match(text, std::regex(pattern));
}

// Lets three meters run until each has ten readings at the broker, stops the station, and only
// then compares the two records of the run, the published payloads and the daily files, which must
// agree in number once nothing is being added.
TEST(station, reads_every_meter_into_its_daily_file_and_publishes_every_reading_with_seq) {
    meter_fixture f(3, 0, "TVR/");
    mqtt_broker broker;
    // Created before the station, so that the comparison below can begin with the reading numbered
    // 1.
    mqtt_subscriber sub(broker.port(), "lab/#");
    temp_folder csv;
    // Declared after the broker and the folder, and so destroyed before them: if an assertion
    // leaves the test early, the process is killed while the things it uses still exist.
    station_process station(base_config(f) + "interval_ms = 50\ncsv_folder = " + csv.path().string() +
                            "\nmqtt = " + broker.url() + "\nmqtt_prefix = lab\n");
    const std::vector<std::string> serials{"AUX20000", "AUX20001", "AUX20002"};
    const auto enough = [&] {
        return std::all_of(serials.begin(), serials.end(), [&](const std::string& s) {
            return sub.payloads_on("lab/" + s + "/reading").size() >= 10;
        });
    };
    ASSERT_TRUE(station_process::wait_until(enough, 20s)) << station.log();
    // `stop` gives -1 for a process that died of the signal or had to be killed, so 0 means the
    // station handled SIGTERM and left by itself.
    EXPECT_EQ(station.stop(SIGTERM), 0) << station.log();
    // The process has ended, but its last messages may still be on their way from the broker to
    // the subscriber. Waiting for the closing status keeps the counts below from being taken too
    // early.
    ASSERT_TRUE(
        sub.wait_until([](const auto& m) { return m.topic == "lab/status" && m.payload == "offline"; }, 10s));

    for (const std::string& serial : serials) {
        const auto payloads = sub.payloads_on("lab/" + serial + "/reading");
        // Every reading reached the broker, numbered from 1 without a gap, and the file has each one.
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            // The sequence number ties each payload to its place: payload 0 must say 1, payload 1
            // must say 2. A missing or repeated message shifts the rest and fails from there on.
            // The pattern also fixes the order of the keys.
            EXPECT_TRUE(matches(payloads[i],
                                R"(\{"time":"[0-9T:.+-]+","meter":")" + serial + R"(","serial_number":")" +
                                    serial +
                                    R"(","reading":"current","unit":"A","text":"[^"]+","value":[0-9.e+-]+,)"
                                    R"("result":0,"seq":)" +
                                    std::to_string(i + 1) + R"(\})"))
                << payloads[i];
        }
        const std::string text = files_of(csv.path(), serial);
        const auto lines = split(text, "\r\n");
        // An assertion and not an expectation, because `lines[1]` is read below: the header and at
        // least one reading must be there.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.front(), "Date-Time,Meter,Reading,Display,Value");
        EXPECT_TRUE(text.ends_with("\r\n")) << "the file ends with a whole line";
        // Both sides are final here, so they must be equal; a reading that went only to the file
        // or only to the broker shows up as a difference.
        EXPECT_EQ(readings_in_files(csv.path(), serial), payloads.size());
        EXPECT_TRUE(matches(lines[1], "[0-9]{2}-[A-Za-z]{3}-[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}," +
                                          serial + ",Current,[^,]+,[0-9.e+-]+"))
            << lines[1];
        // The file's last line is the last reading published.
        const json last = json::parse(payloads.back());
        const std::string last_line = lines[lines.size() - 2];
        EXPECT_TRUE(last_line.ends_with("," + last["text"].get<std::string>() + "," + last["value"].dump()))
            << last_line << " / " << payloads.back();
    }
    // Comparing the complete list also rules out a second "online", which a reconnection during
    // the run would have left.
    EXPECT_EQ(sub.payloads_on("lab/status"), (std::vector<std::string>{"online", "offline"}));

    // The station's own retained message, as it was left at the stop.
    const auto station_message = retained_payload(broker.port(), "lab/station", 5s);
    // Fetched after the station has gone, so it is the broker that must still hold it. The value
    // is dereferenced next, hence the assertion.
    ASSERT_TRUE(station_message.has_value());
    const json s = json::parse(*station_message);
    EXPECT_EQ(s["version"], BRELLAN_VERSION);
    EXPECT_FALSE(s["host"].get<std::string>().empty());
    ASSERT_EQ(s["meters"].size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(s["meters"][k]["id"], serials[k]);
        EXPECT_EQ(s["meters"][k]["serial_number"], serials[k]);
        EXPECT_EQ(s["meters"][k]["state"], "reading");
        // The station's own count has to agree with what the subscriber received, so the message
        // left behind must include the readings up to the very last one.
        EXPECT_EQ(s["meters"][k]["readings"], sub.payloads_on("lab/" + serials[k] + "/reading").size());
    }
    // Nothing was still queued for the broker at the stop, and nothing had been thrown away.
    EXPECT_EQ(s["waiting"], 0);
    EXPECT_EQ(s["dropped"], 0);

    // Short lines with their priorities; none per reading.
    const auto log = split(station.log(), "\n");
    // The number in angle brackets is the priority systemd's journal reads from a line's start: 3
    // is an error, 4 a warning, 5 a notice and 6 information.
    for (const std::string& line : log) {
        EXPECT_TRUE(line.empty() || matches(line, "<[3-6]>.+")) << line;
    }
    // At least 30 readings were published by now, ten from each of three meters, so a line per
    // reading would go well past this limit.
    EXPECT_LT(log.size(), 15u) << station.log();
    EXPECT_NE(station.log().find("<6>AUX20001: reading, serial number AUX20001\n"), std::string::npos);
    EXPECT_NE(station.log().find("<6>broker connected\n"), std::string::npos) << station.log();
}

// Measures the other two meters over two seconds before the loss and two seconds during it, and
// compares the counts, so that a reader held up by its lost neighbour shows as a lower rate.
TEST(station, a_meter_unplugged_and_back_while_the_others_keep_their_cadence) {
    meter_fixture f(3, 0, "TVR/");
    f.sim().set_stable_link(0, f.documents() / "usb-zorvik_AUX20000-if00");
    f.sim().write_inventory_lists(f.inventory());
    mqtt_broker broker;
    mqtt_subscriber sub(broker.port(), "lab/station");
    temp_folder csv;
    station_process station(base_config(f) + "interval_ms = 100\ncsv_folder = " + csv.path().string() +
                            "\nmqtt = " + broker.url() + "\nmqtt_prefix = lab\n");
    // The sum for the two meters that stay plugged in; differences between two calls give their
    // rate.
    const auto others = [&] {
        return readings_in_files(csv.path(), "AUX20001") + readings_in_files(csv.path(), "AUX20002");
    };
    ASSERT_TRUE(
        station_process::wait_until([&] { return readings_in_files(csv.path(), "AUX20000") >= 3; }, 20s))
        << station.log();
    // Taken after the first meter has three readings, so the start of the station does not fall
    // into the rate that serves as the measure.
    const std::size_t a = others();
    std::this_thread::sleep_for(2s);
    const std::size_t before = others() - a;

    f.sim().unplug(0);
    ASSERT_TRUE(station.wait_for_log("<4>AUX20000: connection lost")) << station.log();
    // The state's change is published at once, not at the next 10 s message.
    EXPECT_TRUE(sub.wait_until(
        [](const auto& m) { return m.payload.find(R"("state":"lost")") != std::string::npos; }, 5s));
    // Taken after the loss has been logged, so that a reading finished just before it is already
    // included and does not look like one made while the meter was away.
    const std::size_t away = readings_in_files(csv.path(), "AUX20000");
    const std::size_t b = others();
    std::this_thread::sleep_for(2s);
    const std::size_t during = others() - b;
    EXPECT_EQ(readings_in_files(csv.path(), "AUX20000"), away) << "no reading while the meter is away";
    // At 100 ms, two meters give about 40 readings in two seconds; the margin is then 0.3 * 40 + 2
    // = 14, so 26 to 54 would pass. The added 2 keeps the margin usable when the counts are small.
    EXPECT_NEAR(static_cast<double>(during), static_cast<double>(before),
                0.3 * static_cast<double>(before) + 2)
        << "the other meters keep their cadence";

    // Messages from before the loss also name no lost meter and would satisfy the check below at
    // once. Remembering the number here, before the meter is plugged in again, limits the search
    // to later ones.
    const std::size_t lost_messages = sub.messages().size();
    f.sim().replug(0);
    ASSERT_TRUE(station.wait_for_log("<6>AUX20000: reconnected")) << station.log();
    // Its return is published too: a station message after the loss says no meter is lost.
    EXPECT_TRUE(station_process::wait_until(
        [&] {
            const auto all = sub.messages();
            return std::any_of(
                all.begin() + static_cast<std::ptrdiff_t>(lost_messages), all.end(),
                [](const auto& m) { return m.payload.find(R"("lost")") == std::string::npos; });
        },
        5s));
    EXPECT_TRUE(station_process::wait_until(
        [&] { return readings_in_files(csv.path(), "AUX20000") >= away + 3; }, 10s));
    // SIGINT has to end the station in the same orderly way as the SIGTERM of the other tests.
    EXPECT_EQ(station.stop(SIGINT), 0);
    EXPECT_LT(station.log().find("connection lost"), station.log().find("reconnected"));
}

TEST(station, starts_without_meters_and_reads_one_plugged_in_later_from_the_rescan) {
    meter_fixture f(0, 0, "TVR/");
    // The lists are written with no meter in them, so the station finds an inventory that is
    // empty.
    f.sim().write_inventory_lists(f.inventory());
    notify_socket notify;
    temp_folder csv;
    // The configuration is written out here because `base_config` sets rescan_s to 0, and this
    // test needs a rescan every second.
    station_process station("documents = " + f.inventory().parent_path().string() +
                                "\nrescan_s = 1\ninterval_ms = 50\ncsv_folder = " + csv.path().string() +
                                "\n",
                            {notify.environment()});
    ASSERT_TRUE(station.wait_for_log("no meter found in " + f.inventory().string() +
                                     "; waiting for meters (a rescan every 1 s)"))
        << station.log();
    // `wait_for` returns the index of the message, so 0 is a hit and only -1 means it never came.
    EXPECT_GE(notify.wait_for("READY=1\nSTATUS=waiting for meters", 5s), 0) << "no meter is no failure";
    // Longer than the rescan interval of one second, so the station has been through a rescan
    // without meters before it is checked.
    std::this_thread::sleep_for(1500ms);
    // With WNOHANG, 0 means that the child is still running; its process id would mean that it had
    // ended.
    ASSERT_EQ(::waitpid(station.pid(), nullptr, WNOHANG), 0) << "the station waits for meters";

    ASSERT_EQ(f.sim().add_serial_meter(default_meter_config(0)), 0);
    // Written again after the meter was added, so that the lists the rescan goes by contain it.
    f.sim().write_inventory_lists(f.inventory());
    ASSERT_TRUE(station.wait_for_log("<6>AUX20000: found by the rescan")) << station.log();
    EXPECT_TRUE(
        station_process::wait_until([&] { return readings_in_files(csv.path(), "AUX20000") >= 3; }, 10s));
    EXPECT_GE(notify.wait_for("STATUS=1 meter reading, 0 lost", 5s), 0);
    EXPECT_EQ(station.stop(SIGTERM), 0);
}

// Compares the number of readings in two seconds before and after the reload, then offers a
// configuration that must be refused, and at the end checks the numbering over the whole run.
TEST(station, sighup_applies_a_new_interval_without_losing_a_reading) {
    meter_fixture f(1, 0, "TVR/");
    mqtt_broker broker;
    mqtt_subscriber sub(broker.port(), "lab/AUX20000/reading");
    temp_folder csv;
    const std::string config = base_config(f) + "csv_folder = " + csv.path().string() +
                               "\nmqtt = " + broker.url() + "\nmqtt_prefix = lab\n";
    station_process station(config + "interval_ms = 700\n");
    const auto readings = [&] { return readings_in_files(csv.path(), "AUX20000"); };
    ASSERT_TRUE(station_process::wait_until([&] { return readings() >= 2; }, 20s)) << station.log();
    const std::size_t a = readings();
    std::this_thread::sleep_for(2s);
    // At 700 ms, two seconds hold two or three readings; the limit of 4 below leaves room for one
    // more.
    const std::size_t slow = readings() - a;

    // The file is closed again when this call returns, so the new text is complete before the
    // signal tells the station to read it.
    station.rewrite_config(config + "interval_ms = 20\n");
    station.signal(SIGHUP);
    ASSERT_TRUE(station.wait_for_log("<6>configuration reloaded: interval 20 ms")) << station.log();
    const std::size_t b = readings();
    std::this_thread::sleep_for(2s);
    const std::size_t fast = readings() - b;
    EXPECT_LE(slow, 4u);
    // With slow = 3 this asks for 11 of the roughly 100 readings that 20 ms allows, which leaves
    // room for a loaded machine. The added 2 demands readings even if none came in the slow
    // stretch.
    EXPECT_GE(fast, 3 * slow + 2) << "slow " << slow << ", fast " << fast;

    // A configuration that cannot be used is said, and the one in use stays.
    station.rewrite_config(config + "interval_ms = 20\nlight = maybe\n");
    station.signal(SIGHUP);
    ASSERT_TRUE(
        station.wait_for_log("light: \"maybe\" is neither yes nor no; the configuration in use stays"))
        << station.log();
    const std::size_t c = readings();
    EXPECT_TRUE(station_process::wait_until([&] { return readings() >= c + 5; }, 5s)) << "still reading fast";

    EXPECT_EQ(station.stop(SIGTERM), 0);
    // The file no longer grows after the stop, so its count is the number of messages the
    // subscriber has to reach.
    ASSERT_TRUE(sub.wait_for(readings(), 10s));
    // One file, one header, and every reading numbered without a gap across both reloads.
    const std::string file = files_of(csv.path(), "AUX20000");
    EXPECT_EQ(count_of(file, "Date-Time,"), 1u) << file;
    const auto all = parsed(sub.payloads_on("lab/AUX20000/reading"));
    // Equal and not merely enough: a reading published twice would fail here. It also keeps the
    // loop below from passing on an empty list.
    ASSERT_EQ(all.size(), readings());
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i]["seq"], i + 1);
    }
}

// A new prefix at a reload: the old topics end with "offline", the new ones carry on, and the
// readings go on numbered across both without a gap.
TEST(station, sighup_moves_the_feed_to_a_new_prefix_without_losing_a_reading) {
    meter_fixture f(1, 0, "TVR/");
    mqtt_broker broker;
    // Subscribes to everything, as the test has to see the old and the new prefix side by side.
    mqtt_subscriber sub(broker.port(), "#");
    const std::string config = base_config(f) + "interval_ms = 20\nmqtt = " + broker.url() + "\n";
    station_process station(config + "mqtt_prefix = lab/old\n");
    // Waits for a reading under the old prefix before the reload, so that there are readings on
    // both sides of the change.
    ASSERT_TRUE(sub.wait_until([](const auto& m) { return m.topic == "lab/old/AUX20000/reading"; }, 20s))
        << station.log();
    station.rewrite_config(config + "mqtt_prefix = lab/new\n");
    station.signal(SIGHUP);
    ASSERT_TRUE(sub.wait_until([](const auto& m) { return m.topic == "lab/new/AUX20000/reading"; }, 10s))
        << station.log();
    // At 20 ms this gives up to about 50 more readings under the new prefix.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(station.stop(SIGTERM), 0);
    ASSERT_TRUE(sub.wait_until(
        [](const auto& m) { return m.topic == "lab/new/status" && m.payload == "offline"; }, 10s));

    EXPECT_EQ(sub.payloads_on("lab/old/status"), (std::vector<std::string>{"online", "offline"}));
    EXPECT_EQ(sub.payloads_on("lab/new/status"), (std::vector<std::string>{"online", "offline"}));
    // The old topic's readings come first and the new one's are appended. If the old topic ended
    // at 40, the new one must begin with 41; a reading lost in the move, or published under both
    // prefixes, puts the numbers out of step with the index.
    auto all = parsed(sub.payloads_on("lab/old/AUX20000/reading"));
    const std::size_t old_count = all.size();
    for (const json& j : parsed(sub.payloads_on("lab/new/AUX20000/reading"))) {
        all.push_back(j);
    }
    // Makes sure the new prefix contributed more than three readings, so that the check of the
    // numbers really crosses the change.
    EXPECT_GT(all.size(), old_count + 3);
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i]["seq"], i + 1);
    }
}

// The broker going away and coming back is said once each way, and the readings waiting meanwhile
// reach it after its return, at QoS 1 none lost.
TEST(station, says_when_the_broker_goes_down_and_comes_back_and_loses_no_reading) {
    meter_fixture f(1, 0, "TVR/");
    broker_options o;
    o.persistence = true; // the subscriber's session and its messages survive the restart
    mqtt_broker broker(o);
    // The same name is given again after the restart, so that the broker takes the second
    // subscriber for the first one returning and hands it the messages kept meanwhile.
    auto sub = std::make_unique<mqtt_subscriber>(broker.port(), "lab/AUX20000/reading", "station-test");
    station_process station(base_config(f) + "interval_ms = 20\nmqtt = " + broker.url() +
                            "\nmqtt_prefix = lab\n");
    ASSERT_TRUE(station.wait_for_log("<6>broker connected\n")) << station.log();
    ASSERT_TRUE(sub->wait_for(3, 10s));
    // The subscriber leaves before the broker stops. Readings published in between are kept in its
    // session.
    sub.reset();
    broker.stop();
    ASSERT_TRUE(station.wait_for_log("<4>broker down: ")) << station.log();
    std::this_thread::sleep_for(1s); // readings wait in the queue
    broker.start();
    sub = std::make_unique<mqtt_subscriber>(broker.port(), "lab/AUX20000/reading", "station-test");
    // The line from the first connection is already in the log, so waiting for the text alone
    // would succeed at once; only a second occurrence shows the return.
    ASSERT_TRUE(station_process::wait_until(
        [&] { return count_of(station.log(), "<6>broker connected\n") == 2; }, 20s))
        << station.log();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(station.stop(SIGTERM), 0);
    // The station stays without a broker for a second or more, yet attempts that fail in that time
    // must not repeat the message.
    EXPECT_EQ(count_of(station.log(), "<4>broker down: "), 1u) << "said once: " << station.log();
    // Everything after the restart: the held readings first, in order, then the new ones.
    const auto after = parsed(sub->payloads_on("lab/AUX20000/reading"));
    ASSERT_GE(after.size(), 10u);
    // Each number is compared with the one before it and not with the index, because the first
    // subscriber already took the beginning of the run and this one starts at a number not known
    // in advance.
    for (std::size_t i = 1; i < after.size(); ++i) {
        EXPECT_EQ(after[i]["seq"], after[i - 1]["seq"].get<int>() + 1) << "a gap after the broker's return";
    }
}

// Each case is a station of its own that must end with status 2 and leave exactly one line in its
// log; a further message would fail the comparison as well.
TEST(station, a_bad_configuration_is_named_by_line_and_key_before_any_meter_is_touched) {
    meter_fixture f(1, 0, "TVR/");
    const std::string good = base_config(f); // three lines
    struct case_ {
        std::string extra;
        std::string message; // after "<file>:"
    };
    const case_ cases[] = {
        {"interval_ms = 20O\n", "4: interval_ms: \"20O\" is not a whole number from 0 to 3600000"},
        {"\nmqtt_qos = 2\n", "5: mqtt_qos: \"2\" is not a whole number from 0 to 1"},
        {"meter = all\n", "4: meter: is not a key of the station's configuration"},
        {"csv_folder /tmp\n", "4: csv_folder: is not a \"key = value\" line"},
    };
    for (const case_& c : cases) {
        station_process station(good + c.extra);
        EXPECT_EQ(station.wait_for_exit(10s), 2) << c.extra;
        // Read after the process has ended, so the log is complete and can be compared as a whole.
        EXPECT_EQ(station.log(), "<3>" + station.config_file().string() + ":" + c.message + "\n");
    }
    // Asked once after the loop, so it covers the runs of all four cases.
    EXPECT_TRUE(f.sim().received_commands(0).empty()) << "the meter was touched";

    // --check-config says the same and exits; a good file exits 0 in silence.
    station_process bad(good + "light = on\n", {}, {"--check-config"});
    EXPECT_EQ(bad.wait_for_exit(10s), 2);
    EXPECT_EQ(bad.log(), "<3>" + bad.config_file().string() + ":4: light: \"on\" is neither yes nor no\n");
    station_process fine(good, {}, {"--check-config"});
    EXPECT_EQ(fine.wait_for_exit(10s), 0);
    EXPECT_EQ(fine.log(), "");
    // `station_process` leaves out its own --config when the arguments name one, so the station
    // sees only the path that does not exist.
    station_process missing(good, {}, {"--check-config", "--config", "/nonexistent/station.conf"});
    EXPECT_EQ(missing.wait_for_exit(10s), 2);
    EXPECT_EQ(missing.log(), "<3>/nonexistent/station.conf: cannot be read (No such file or directory)\n");
    EXPECT_TRUE(f.sim().received_commands(0).empty());
}

TEST(station, tells_systemd_ready_status_and_watchdog_and_stops_the_watchdog_while_a_reader_hangs) {
    meter_fixture f(2, 0, "TVR/");
    mqtt_broker broker;
    notify_socket notify;
    // The value is in microseconds, so the watchdog's time is one second; the limit of 0.5 s that
    // the log names further down is half of it.
    station_process station(base_config(f) + "interval_ms = 50\nmqtt = " + broker.url() + "\n",
                            {notify.environment(), "WATCHDOG_USEC=1000000"});
    const int ready = notify.wait_for("READY=1", 20s);
    ASSERT_GE(ready, 0) << station.log();
    // Being ready does not wait for the broker, so this first status may say either; the next
    // check waits for the connected one.
    EXPECT_TRUE(matches(notify.messages()[static_cast<std::size_t>(ready)].text,
                        "READY=1\nSTATUS=2 meters reading, 0 lost; broker (not )?connected, [0-9]+ waiting"));
    EXPECT_GE(notify.wait_for("STATUS=2 meters reading, 0 lost; broker connected, 0 waiting", 10s), 0);

    // The watchdog's messages over a stretch of time, and the longest pause between them.
    const auto watchdog_in = [&](std::chrono::steady_clock::time_point from,
                                 std::chrono::steady_clock::time_point to) {
        // Takes messages from `from` up to but not including `to`, and only those whose whole text
        // is the watchdog's.
        std::vector<std::chrono::steady_clock::time_point> at;
        for (const auto& m : notify.messages()) {
            if (m.text == "WATCHDOG=1" && m.at >= from && m.at < to) {
                at.push_back(m.at);
            }
        }
        return at;
    };
    // Looks only at the gaps between neighbouring messages: times of 0, 400 and 900 ms give 500
    // ms. With fewer than two messages it returns zero, which would pass as a short pause, so the
    // number of messages is checked beside it.
    const auto longest_pause = [](const std::vector<std::chrono::steady_clock::time_point>& at) {
        std::chrono::steady_clock::duration longest{};
        for (std::size_t i = 1; i < at.size(); ++i) {
            longest = std::max(longest, at[i] - at[i - 1]);
        }
        return longest;
    };
    auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2s);
    auto well = watchdog_in(from, std::chrono::steady_clock::now());
    EXPECT_GE(well.size(), 4u);
    EXPECT_LT(longest_pause(well), 1s) << "told within the watchdog's second";

    // A meter that answers "busy" to everything holds its reader inside one reading for good.
    zsim::faults busy;
    // So many busy answers that they cannot run out during the test; the reader is freed only when
    // the faults are taken away.
    busy.answer_998_count = 1000000000;
    // Only the second meter hangs. The first goes on reading, so the test shows that one stuck
    // reader is enough to silence the watchdog.
    f.sim().set_faults(1, busy);
    ASSERT_TRUE(station.wait_for_log("<3>AUX20001: no reading for over 0.5 s; the watchdog is not told"))
        << station.log();
    // The stretch begins after the log line, because messages sent before the hang was noticed are
    // legitimate.
    from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2500ms);
    // The stretch is two and a half times the watchdog's second, so silence over all of it is long
    // enough for systemd to act.
    EXPECT_TRUE(watchdog_in(from, std::chrono::steady_clock::now()).empty()) << "systemd would restart it";

    f.sim().set_faults(1, {});
    ASSERT_TRUE(station.wait_for_log("<6>AUX20001: reading again")) << station.log();
    from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1500ms);
    EXPECT_GE(watchdog_in(from, std::chrono::steady_clock::now()).size(), 3u);

    // The search below starts at this index, so only a message that came after the stop was asked
    // for counts. It is found even if it arrived before `wait_for` is called, as the recorded
    // messages are searched first.
    const std::size_t before_stop = notify.messages().size();
    EXPECT_EQ(station.stop(SIGTERM), 0);
    EXPECT_GE(notify.wait_for("STOPPING=1", 1s, before_stop), 0);
}

TEST(station, a_full_disk_stops_each_file_once_and_the_readings_go_on_to_the_broker) {
    meter_fixture f(2, 0, "TVR/");
    mqtt_broker broker;
    mqtt_subscriber sub(broker.port(), "lab/+/reading");
    temp_folder csv;
    // A pointer, so that the station can be started inside the block, while the limit is in force,
    // and still be used after the block has ended the limit for the test itself.
    std::unique_ptr<station_process> station;
    {
        // The station's files may not grow past 1000 bytes: its disk is full from there on.
        file_size_limit limit(1000);
        ASSERT_TRUE(limit.set());
        station = std::make_unique<station_process>(base_config(f) +
                                                    "interval_ms = 20\ncsv_folder = " + csv.path().string() +
                                                    "\nmqtt = " + broker.url() + "\nmqtt_prefix = lab\n");
    }
    for (const std::string serial : {"AUX20000", "AUX20001"}) {
        // The file is reported as stopped only after it has reached the limit, so the count taken
        // next is final for this meter.
        ASSERT_TRUE(station->wait_for_log("<4>" + serial + ": file \"")) << station->log();
        const std::size_t in_file = readings_in_files(csv.path(), serial);
        // The two files together hold about twice `in_file` readings, so the 40 beyond that must
        // have been published without a place in a file. With 15 in the file, the wait is for 70
        // messages.
        EXPECT_TRUE(sub.wait_for(2 * in_file + 40, 10s)) << "the readings go on to the broker";
        const std::string text = files_of(csv.path(), serial);
        EXPECT_LE(text.size(), 1000u);
        EXPECT_TRUE(text.ends_with("\r\n")) << "no half line";
        // A write cut off by the limit could leave part of a line or run two together; each line
        // must therefore be a header or carry the meter's own reading.
        for (const std::string& line : split(text, "\r\n")) {
            EXPECT_TRUE(line.empty() || line.starts_with("Date-Time,") ||
                        line.find("," + serial + ",Current,") != std::string::npos)
                << line;
        }
    }
    // Further readings come in this time, each a chance for the message about the file to appear
    // again if it were not held to once.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(station->stop(SIGTERM), 0);
    const std::string log = station->log();
    for (const std::string serial : {"AUX20000", "AUX20001"}) {
        // Joining an empty name adds the closing slash, so the text matches the start of a path
        // inside the folder without needing the file's name, which holds the date.
        const std::string said = "<4>" + serial + ": file \"" + (csv.path() / "").string();
        EXPECT_EQ(count_of(log, said), 1u) << "said once: " << log;
    }
    EXPECT_NE(log.find("stopped: File too large; its readings go on to the broker\n"), std::string::npos)
        << log;
}

} // namespace
