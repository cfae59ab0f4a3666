// brellan-cli read of several meters at once (--meter repeated, --all) against simulated meters: the
// lines name their meter and never mix, each meter keeps its own count and pace, the file holds the
// meter id and serial number, a failing or lost meter leaves the others reading, the feed gets every
// meter's readings. Run as a separate process; the readers' threads make it a threads test.
#include "tests/cli/cli_process.h"
#include "tests/support/mqtt_broker.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <thread>

namespace {

using namespace Brellan::test_support;
using namespace std::chrono_literals;

// The first field of each line (up to `separator`), counted.
std::map<std::string, int> lines_per_meter(const std::vector<std::string>& lines, char separator) {
    std::map<std::string, int> n;
    for (const std::string& line : lines) {
        ++n[line.substr(0, line.find(separator))];
    }
    return n;
}

// The lines of a file of several meters per meter id (the second field; ids here hold no comma).
std::map<std::string, int> file_lines_per_meter(const std::filesystem::path& file) {
    std::map<std::string, int> n;
    for (const std::string& line : lines_of(read_all(file))) {
        const std::size_t from = line.find(',') + 1;
        ++n[line.substr(from, line.find(',', from) - from)];
    }
    return n;
}

// Meter k of the fixture with its own steady current.
zsim::meter_config meter_at(int k, double current) {
    auto c = default_meter_config(k);
    c.light.steady_current = current;
    return c;
}

constexpr char time_pattern[] = R"(\d\d-[^\t,]+-\d{4} \d\d:\d\d:\d\d\.\d{3})";

class read_meters : public ::testing::Test, public cli_process {};

// Which meters a run reads, and the form of its lines: with several meters each text line starts
// with the meter id and holds that meter's own reading; one meter named once prints the lines of a
// run of one meter; --json lines are the same objects for any number of meters.
TEST_F(read_meters, every_line_names_its_meter_and_holds_its_reading) {
    meter_fixture f({meter_at(0, 1.5e-6), meter_at(1, 2.25e-6), meter_at(2, 3.0e-5)}, {meter_at(3, 4.5e-7)},
                    "TVR/");
    const std::map<std::string, std::string> reading{{"AUX20000", "1.500e-6\t1.5e-06"},
                                                     {"AUX20001", "2.250e-6\t2.25e-06"},
                                                     {"AUX20002", "3.000e-5\t3e-05"},
                                                     {"AUX20003", "4.500e-7\t4.5e-07"}};
    const struct {
        std::string args;
        std::map<std::string, int> lines; // per meter
    } cases[] = {
        {"--all --count 3", {{"AUX20000", 3}, {"AUX20001", 3}, {"AUX20002", 3}, {"AUX20003", 3}}},
        {"--meter AUX20003 --meter AUX20001 --count 2", {{"AUX20001", 2}, {"AUX20003", 2}}},
        {"--meter AUX20002 --meter AUX20002 --count 2", {{"AUX20002", 2}}},
    };
    for (const auto& c : cases) {
        const auto r = run(f.documents(), "read --interval-ms 0 " + c.args);
        ASSERT_EQ(r.status, 0) << c.args << '\n' << r.err;
        EXPECT_EQ(r.err, "") << c.args;
        const auto lines = lines_of(r.out);
        if (c.lines.size() == 1) {
            // One meter: the time, the text and the value, as a run of one meter has always printed.
            const std::string& id = c.lines.begin()->first;
            ASSERT_EQ(lines.size(), 2u) << r.out;
            for (const std::string& line : lines) {
                EXPECT_TRUE(matches(line, std::string(time_pattern) + "\t" + reading.at(id))) << line;
            }
            continue;
        }
        EXPECT_EQ(lines_per_meter(lines, '\t'), c.lines) << c.args << '\n' << r.out;
        for (const std::string& line : lines) {
            const std::string id = line.substr(0, line.find('\t'));
            ASSERT_TRUE(reading.count(id)) << line;
            EXPECT_TRUE(matches(line, id + "\t" + time_pattern + "\t" + reading.at(id))) << line;
        }
    }

    const auto j = run(f.documents(), "read --all --count 2 --interval-ms 0 --json");
    ASSERT_EQ(j.status, 0) << j.err;
    const auto objects = lines_of(j.out);
    ASSERT_EQ(objects.size(), 8u) << j.out;
    std::map<std::string, int> per_meter;
    for (const std::string& o : objects) {
        EXPECT_TRUE(
            matches(o, R"re(\{"time":"[^"]+","meter":"(AUX2000[0-3])","serial_number":"\1",)re"
                       R"("reading":"current","unit":"A","text":"[^"]+","value":[0-9.e-]+,"result":0\})"))
            << o;
        ++per_meter[o.substr(o.find("\"meter\":\"") + 9, 8)];
    }
    EXPECT_EQ(per_meter, (std::map<std::string, int>{
                             {"AUX20000", 2}, {"AUX20001", 2}, {"AUX20002", 2}, {"AUX20003", 2}}));
}

// --csv of several meters: the meter id (quoted when it holds a comma) and the serial number on each
// line, the header once however many runs add to the file. One meter keeps the file of one meter.
TEST_F(read_meters, the_file_of_several_meters_names_them_under_one_header) {
    auto left = meter_at(0, 1.5e-6);
    left.id.friendly_name = "Bench, left";
    meter_fixture f({left, meter_at(1, 2.25e-6)}, {}, "TVR/");
    const auto csv = home.path() / "several.csv";
    for (int n = 0; n < 2; ++n) {
        const auto r =
            run(f.documents(), "read --all --count 2 --interval-ms 0 --csv " + quoted(csv.string()));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string text = read_all(csv);
    const auto lines = lines_of(text);
    ASSERT_EQ(lines.size(), 9u) << text;
    EXPECT_EQ(lines[0], "Date-Time,Meter,Serial Number,Display,Value\r");
    std::map<std::string, int> per_meter;
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const bool is_left = lines[k].find("\"Bench, left\"") != std::string::npos;
        ++per_meter[is_left ? "left" : "other"];
        EXPECT_TRUE(matches(lines[k], std::string(time_pattern) +
                                          (is_left ? R"(,"Bench, left",AUX20000,1\.500e-6,1\.5e-06\r)"
                                                   : R"(,AUX20001,AUX20001,2\.250e-6,2\.25e-06\r)")))
            << lines[k];
    }
    EXPECT_EQ(per_meter, (std::map<std::string, int>{{"left", 4}, {"other", 4}}));

    const auto one = home.path() / "one.csv";
    const auto r =
        run(f.documents(), "read --meter AUX20001 --count 2 --interval-ms 0 --csv " + quoted(one.string()));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto one_lines = lines_of(read_all(one));
    ASSERT_EQ(one_lines.size(), 2u);
    for (const std::string& line : one_lines) {
        EXPECT_TRUE(matches(line, std::string(time_pattern) + R"(,2\.250e-6,2\.25e-06\r)")) << line;
    }
}

// Four serial meters read until SIGINT, one of them answering every command 300 ms late once the run
// is under way. A cycle (two exchanges with the 50 ms pause after a command's first character) takes
// about 105 ms, so in 2 s the others give some 19 readings each and the late one 3; read in turn,
// they would give 3 or 4 each. SIGINT ends the run with exit status 0 and the file ends with a whole
// line.
TEST_F(read_meters, a_late_meter_holds_up_only_itself) {
    meter_fixture f(4, 0, "TVR/");
    const auto csv = home.path() / "pace.csv";
    cli_result r;
    std::thread reading([&] {
        r = run(f.documents(), "read --all --count 0 --interval-ms 0 --csv " + quoted(csv.string()),
                BRELLAN_CLI_PATH, "timeout --preserve-status -s INT 8");
    });
    const auto counts = [&] { return file_lines_per_meter(csv); };
    const auto count_of = [](std::map<std::string, int> n, const std::string& id) { return n[id]; };
    for (int i = 0; i < 400 && count_of(counts(), "AUX20003") < 1; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    zsim::faults late;
    late.late_reply_ms = 300;
    f.sim().set_faults(3, late);
    std::this_thread::sleep_for(300ms); // the exchange under way ends
    const auto before = counts();
    std::this_thread::sleep_for(2s);
    const auto after = counts();
    reading.join();

    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string id : {"AUX20000", "AUX20001", "AUX20002"}) {
        EXPECT_GE(count_of(after, id) - count_of(before, id), 14) << id;
    }
    EXPECT_GE(count_of(after, "AUX20003") - count_of(before, "AUX20003"), 1);
    EXPECT_LE(count_of(after, "AUX20003") - count_of(before, "AUX20003"), 4);
    const std::string text = read_all(csv);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

// Without --reconnect a meter whose line fails ends its own readings with a message naming it, the
// others read their count, and the run ends with exit status 1. With --reconnect a meter unplugged
// for a while is lost and back, and the others' lines never stop.
TEST_F(read_meters, a_failing_or_lost_meter_leaves_the_others_reading) {
    {
        meter_fixture f(2, 0, "TVR/");
        cli_result r;
        std::thread reading([&] { r = run(f.documents(), "read --all --count 25 --interval-ms 100"); });
        std::this_thread::sleep_for(2s); // discovery and a few readings
        f.sim().hang_up(0);
        reading.join();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "AUX20000: Read or Write Error. Check Device Connectivity.\n");
        EXPECT_EQ(lines_per_meter(lines_of(r.out), '\t')["AUX20001"], 25) << r.out;
        EXPECT_LT(lines_per_meter(lines_of(r.out), '\t')["AUX20000"], 25) << r.out;
    }
    {
        meter_fixture f(2, 0, "TVR/");
        f.sim().set_stable_link(0, f.documents() / "usb-zorvik_AUX20000-if00");
        f.sim().write_inventory_lists(f.inventory());
        const auto csv = home.path() / "lost.csv";
        cli_result r;
        std::thread reading([&] {
            r = run(f.documents(),
                    "read --all --count 40 --interval-ms 200 --reconnect --csv " + quoted(csv.string()));
        });
        const auto count_of = [&](const std::string& id) { return file_lines_per_meter(csv)[id]; };
        for (int i = 0; i < 400 && count_of("AUX20000") < 3; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        f.sim().unplug(0);
        std::this_thread::sleep_for(300ms);
        const int away = count_of("AUX20000");
        const int other = count_of("AUX20001");
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(count_of("AUX20000"), away) << "no reading while the meter is away";
        // A cycle of some 105 ms and the 200 ms wait: about 5 readings in 1.5 s.
        EXPECT_GE(count_of("AUX20001") - other, 4) << "the other meter reads on";
        f.sim().replug(0);
        reading.join();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "AUX20000: connection lost\nAUX20000: reconnected\n");
        EXPECT_GT(count_of("AUX20000"), away);
        EXPECT_EQ(count_of("AUX20001"), 40);
    }
}

// The feed gets every reading of every meter on the meter's own topic, as its --json line.
TEST_F(read_meters, the_feed_gets_every_meters_readings) {
    meter_fixture f(2, 1, "TVR/");
    mqtt_broker broker;
    mqtt_subscriber sub(broker.port(), "lab/#");
    const auto r = run(f.documents(), "read --all --count 3 --interval-ms 0 --json --mqtt " + broker.url() +
                                          " --mqtt-prefix lab");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(sub.wait_until([](const auto& m) { return m.payload == "offline"; }, 5s));
    const auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 9u);
    for (const std::string id : {"AUX20000", "AUX20001", "AUX20002"}) {
        std::vector<std::string> of;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(of), [&](const std::string& l) {
            return l.find("\"meter\":\"" + id + "\"") != std::string::npos;
        });
        EXPECT_EQ(of.size(), 3u) << id;
        EXPECT_EQ(sub.payloads_on("lab/" + id + "/reading"), of) << id;
    }
}

} // namespace
