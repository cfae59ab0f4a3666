// The station's own pieces, apart from meters: the daily files (names, the day's change, a disk
// that fills up), the STATUS= line, the station's payloads.
#include "station/daily_reading_file.h"
#include "station/service_notify.h"
#include "station/station_payloads.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/meter_fixture.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

using namespace Brellan;
using namespace Brellan::station;
using test_support::read_file;
using test_support::temp_folder;

// The tests hand the file its time, so a change of day needs no waiting and no change of the
// clock.
local_time_ms at(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
    return {{year, month, day, hour, minute, second}, ms};
}

// The serial number comes from the meter and has to become one plain file name: '/' and a line end
// turn into '_', ".." is replaced by "meter", while blanks and commas stay. Month and day have two
// digits, so names sort by date.
TEST(daily_reading_file, names_hold_the_serial_number_and_the_date) {
    const local_date_time day{2026, 3, 5, 23, 59, 59};
    EXPECT_EQ(daily_file_name("ZV10000", day), "ZV10000_2026-03-05.csv");
    EXPECT_EQ(daily_file_name("A/B\nC", day), "A_B_C_2026-03-05.csv");
    EXPECT_EQ(daily_file_name("..", day), "meter_2026-03-05.csv");
    EXPECT_EQ(daily_file_name("", day), "meter_2026-03-05.csv");
    EXPECT_EQ(daily_file_name("Bench, left", day), "Bench, left_2026-03-05.csv");
}

TEST(daily_reading_file, a_new_day_opens_a_new_file_and_a_restart_goes_on_in_the_old_one) {
    temp_folder folder;
    const auto readings = folder.path() / "readings"; // made by the first line
    {
        // The block ends f before the next object opens the same file, as a restart would.
        daily_reading_file f(readings, "ZV10000");
        // The two lines are 200 ms apart but on either side of midnight; the date given with each
        // line picks its file. No value returned means no message to report.
        EXPECT_EQ(f.write(at(2026, 3, 5, 23, 59, 59, 800), "line 1"), std::nullopt);
        EXPECT_EQ(f.write(at(2026, 3, 6, 0, 0, 0, 0), "line 2"), std::nullopt);
    }
    {
        // The new object finds the file of March 6 with a line in it and must append, without a
        // second header.
        daily_reading_file again(readings, "ZV10000");
        EXPECT_EQ(again.write(at(2026, 3, 6, 0, 0, 1), "line 3"), std::nullopt);
        EXPECT_EQ(again.close(), std::nullopt);
    }
    const std::string header = "Date-Time,Meter,Reading,Display,Value\r\n";
    EXPECT_EQ(read_file(readings / "ZV10000_2026-03-05.csv"), header + "line 1\r\n");
    EXPECT_EQ(read_file(readings / "ZV10000_2026-03-06.csv"), header + "line 2\r\nline 3\r\n");
}

TEST(daily_reading_file, a_full_disk_stops_the_file_once_and_leaves_whole_lines) {
    temp_folder folder;
    daily_reading_file f(folder.path(), "ZV10000");
    const std::string line(40, 'x');
    const auto path = folder.path() / "ZV10000_2026-03-05.csv";
    std::vector<std::string> messages;
    {
        test_support::file_size_limit limit(200); // the header and three lines and a half
        // Three writes succeed, the fourth returns the message, and the other six return nothing
        // because the file is already stopped.
        for (int i = 0; i < 10; ++i) {
            if (auto m = f.write(at(2026, 3, 5, 10, 0, i), line)) {
                messages.push_back(*m);
            }
        }
        EXPECT_TRUE(f.stopped());
    }
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "file \"" + path.string() + "\" stopped: File too large");
    const std::string text = read_file(path);
    // The text ends at byte 165: whatever part of the fourth line got in has been cut off again.
    EXPECT_EQ(text,
              "Date-Time,Meter,Reading,Display,Value\r\n" + line + "\r\n" + line + "\r\n" + line + "\r\n");
    // Stopped for the rest of the day; the next day's file is tried again.
    EXPECT_EQ(f.write(at(2026, 3, 5, 11, 0, 0), line), std::nullopt);
    EXPECT_EQ(read_file(path), text);
    EXPECT_EQ(f.write(at(2026, 3, 6, 0, 0, 0), line), std::nullopt);
    EXPECT_FALSE(f.stopped());
    EXPECT_EQ(read_file(folder.path() / "ZV10000_2026-03-06.csv"),
              "Date-Time,Meter,Reading,Display,Value\r\n" + line + "\r\n");
}

TEST(daily_reading_file, a_folder_that_cannot_be_made_stops_the_file) {
    temp_folder folder;
    // A plain file in place of the parent folder makes creation fail whatever rights the test runs
    // with, even as root.
    std::ofstream(folder.path() / "plain file") << "x";
    daily_reading_file f(folder.path() / "plain file" / "readings", "ZV1");
    const auto m = f.write(at(2026, 3, 5, 10, 0, 0), "line");
    ASSERT_TRUE(m.has_value());
    EXPECT_NE(m->find("stopped: Not a directory"), std::string::npos) << *m;
    EXPECT_EQ(f.write(at(2026, 3, 5, 10, 0, 1), "line"), std::nullopt); // said once
    // A close (the station's reload) gives it another try.
    EXPECT_EQ(f.close(), std::nullopt);
    // A second message on the same day shows the new try; a file still stopped would have returned
    // nothing, as above.
    EXPECT_TRUE(f.write(at(2026, 3, 5, 10, 0, 2), "line").has_value());
}

TEST(status_line, says_meters_broker_and_files_in_one_short_line) {
    // The counts are, in order: meters reading, meters lost, whether the broker is mentioned,
    // whether it is connected, payloads waiting, files stopped.
    struct case_ {
        station_counts counts;
        const char* line;
    };
    // One meter or file takes the singular, and stopped files are left out when there are none.
    // "waiting for meters" needs both meter counts at 0; with two lost and none reading the counts
    // are shown.
    const case_ cases[] = {
        {{8, 1, true, true, 0, 0}, "8 meters reading, 1 lost; broker connected, 0 waiting"},
        {{1, 0, false, false, 0, 0}, "1 meter reading, 0 lost"},
        {{0, 2, true, false, 1234, 0}, "0 meters reading, 2 lost; broker not connected, 1234 waiting"},
        {{0, 0, false, false, 0, 0}, "waiting for meters"},
        {{0, 0, true, true, 0, 0}, "waiting for meters; broker connected, 0 waiting"},
        {{3, 0, false, false, 0, 1}, "3 meters reading, 0 lost; 1 file stopped"},
        {{3, 0, true, true, 5, 2}, "3 meters reading, 0 lost; broker connected, 5 waiting; 2 files stopped"},
    };
    for (const case_& c : cases) {
        EXPECT_EQ(status_line(c.counts), c.line);
    }
}

TEST(station_payloads, a_reading_gets_its_sequence_number_as_its_last_key) {
    // The number goes in before the closing brace, and the rest of the payload stays as it was.
    EXPECT_EQ(with_sequence_number(R"({"meter":"A","value":1.5,"result":0})", 17),
              R"({"meter":"A","value":1.5,"result":0,"seq":17})");
}

TEST(station_payloads, the_station_summary_names_every_meter_and_the_queue) {
    station_summary s;
    s.time = std::chrono::system_clock::time_point{};
    // The quote in the host name must come out escaped, or the payload would not be valid JSON.
    s.host = "bench\"pc";
    s.version = "1.0.0.0";
    s.meters = {{"Bench left", "ZV10000", false, 1200}, {"ZV10001", "ZV10001", true, 7}};
    s.waiting = 3;
    s.dropped = 0;
    const std::string payload = station_payload(s);
    // The value starts after {"time":" which is 9 characters, and runs to the next quote. It is
    // taken from the payload because the local time zone changes its digits; only its length is
    // checked below.
    const std::string time = payload.substr(9, payload.find('"', 9) - 9);
    EXPECT_EQ(payload,
              R"({"time":")" + time +
                  R"(","host":"bench\"pc","version":"1.0.0.0","meters":[)"
                  R"({"id":"Bench left","serial_number":"ZV10000","state":"reading","readings":1200},)"
                  R"({"id":"ZV10001","serial_number":"ZV10001","state":"lost","readings":7}],)"
                  R"("waiting":3,"dropped":0})");
    EXPECT_EQ(time.size(), std::string("1970-01-01T00:00:00.000+00:00").size()) << time;
    s.meters.clear();
    // Without meters the key stays, with an empty array.
    EXPECT_NE(station_payload(s).find(R"("meters":[],)"), std::string::npos);
}

} // namespace
