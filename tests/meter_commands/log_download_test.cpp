// Log download against simulated meters (a capture kept in the log, as a flash profile does) and
// against scripted logs with lines a working meter never sends.
#include "command_fixture.h"

#include <cmath>
#include <map>

namespace meter_commands_test {
namespace {

// A scripted meter whose "getlogdata" answers with `block`, and which answers "eraselogdata" and
// "stoplogdata" with the given replies.
scripted_meter::script log_script(std::vector<std::string> block, std::string erase_reply = "0",
                                  std::string stop_reply = "0") {
    // The copies made by [=] let the script outlive this call. It keeps no state: an accepted
    // "eraselogdata" does not empty the log, and a second "getlogdata" would get the same block
    // again.
    return [=](const std::string& command) -> std::vector<std::string> {
        if (command == "getlogdata") {
            return block;
        }
        if (command == "eraselogdata") {
            return {erase_reply};
        }
        if (command == "stoplogdata") {
            return {stop_reply};
        }
        return {"-999"};
    };
}

std::vector<std::string> log_block(int count, int interval, std::size_t lines, int mask = 32) {
    std::vector<std::string> block{std::to_string(count), std::to_string(mask), std::to_string(interval)};
    for (std::size_t i = 0; i < lines; ++i) {
        block.push_back(std::to_string(static_cast<double>(i) * interval * 1e-6) + ',' +
                        std::to_string(i + 1) + ".5");
    }
    return block;
}

// Works in two steps, because a capture needs the link that connect() sets: meters are added with
// the length of their capture, then connect_and_capture() makes the captures in the order the
// meters were added.
class log_download : public meter_fixture {
protected:
    // A meter with a factor in use and a kept capture of `duration_ms` in its log.
    std::string add_meter_with_log(int n, int duration_ms) {
        zsim::meter_config config = zsim::default_meter_config(n);
        config.factor_in_use = 1;
        const std::string id = add_meter(config);
        logs_.push_back({id, duration_ms});
        return id;
    }
    // Returns void because the ASSERT macros need it. A failed one leaves this helper, not the
    // test that called it.
    void connect_and_capture() {
        connect();
        for (const auto& [id, duration_ms] : logs_) {
            ASSERT_EQ(link_->captureflash(id, 3, 0, 0.0, 2, 0, 0, duration_ms, 1, 0, true), 0.0);
            ASSERT_TRUE(sim().log_holds_data(sim_index(id)));
        }
        // The captures sent commands too; without this they would stand in front of the download's
        // in the exact lists the tests compare.
        clear_received();
    }
    std::vector<std::pair<std::string, int>> logs_;
};

TEST_F(log_download, getlogdata_downloads_the_kept_capture_shows_progress_and_erases) {
    const std::string id = add_meter_with_log(1, 250); // 250 ms sampled every 62 us: 4032 samples
    connect_and_capture();
    int pumps = 0;
    link_->set_event_pump([&] { ++pumps; });
    // 4096 entries leave room behind the 4032 samples, and -7 is no sample time, so an entry that
    // was not written can be told from one that was.
    std::vector<double> time(4096, -7), light(4096, -7);
    double interval = 0;
    int count = 0;
    recording_progress progress;
    // The spans are time, five columns left out here, and light. Of the two flags, the first asks
    // for "stoplogdata" before the download and the second for "eraselogdata" after it.
    EXPECT_EQ(link_->getlogdata(id, time, {}, {}, {}, {}, {}, light, interval, count, false, true, &progress),
              0.0);

    const auto status = sim().status(sim_index(id));
    EXPECT_FALSE(status.log_holds_data);
    ASSERT_GT(count, 1000);
    EXPECT_GT(interval, 0.0);
    // The bar runs from 1 to the sample count, so it can be shown only once the header's count has
    // been read.
    EXPECT_EQ(progress.calls, (std::vector<std::string>{"label Loading data from: " + id,
                                                        "show 1 " + std::to_string(count) + " 1 1", "hide"}));
    EXPECT_EQ(progress.steps, count);
    // One pass besides those made after each hundred lines; the division drops the remainder, so
    // 4032 samples give 1 + 40 = 41.
    EXPECT_EQ(pumps, 1 + count / 100);
    for (int i = 0; i < count; ++i) {
        ASSERT_NEAR(time[static_cast<std::size_t>(i)], i * interval * 1e-6, 1e-6) << i;
    }
    // Bounded by count so that the search covers the samples alone; the check above has made sure
    // that the range is not empty.
    EXPECT_GT(*std::max_element(light.begin(), light.begin() + count), 0.0);
    EXPECT_EQ(time[static_cast<std::size_t>(count)], -7.0); // past the log: the caller's value
    EXPECT_EQ(received(id), (std::vector<std::string>{"getlogdata", "eraselogdata"}));

    // The log is empty now: 2 at once, nothing more read, nothing erased.
    clear_received();
    // Also covers a null progress display, which the download accepts.
    EXPECT_EQ(link_->getlogdata(id, time, {}, {}, {}, {}, {}, light, interval, count, false, true, nullptr),
              2.0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(received(id), std::vector<std::string>{"getlogdata"});
    EXPECT_EQ(link_->getlogdata("no such meter", time, {}, {}, {}, {}, {}, light, interval, count, false,
                                true, nullptr),
              -994.0);
}

TEST_F(log_download, a_log_longer_than_the_arrays_is_read_to_its_end_without_writing_past_them) {
    const std::string id = add_meter_with_log(1, 100);
    connect_and_capture();
    std::vector<double> storage(12, -7); // two guards around ten entries
    // Covers storage[1] to storage[10], so a write one entry before or behind the span lands in
    // storage[0] or storage[11].
    const std::span<double> time(storage.data() + 1, 10);
    double interval = 0;
    int count = 0;
    EXPECT_EQ(link_->getlogdata(id, time, {}, {}, {}, {}, {}, {}, interval, count, false, false, nullptr),
              0.0);
    // The count is the length of the log, not the number of samples stored, so a caller with short
    // arrays must limit its own loops to their size.
    EXPECT_GT(count, 10);
    EXPECT_EQ(storage.front(), -7.0);
    EXPECT_EQ(storage.back(), -7.0);
    EXPECT_NEAR(time[9], 9 * interval * 1e-6, 1e-6);
    // The rest of the block was consumed: the next command gets its own reply.
    EXPECT_EQ(link_->getgeneration(id), 3.0);
}

// The mask 33 is 32 + 1 and announces two value columns, od before light. The first sample is
// good, the second has a negative time and the third a column that is not a number. A line is
// stored whole or not at all: the good time 0.0005 and light 3 of the third are dropped with its
// bad od.
TEST_F(log_download, sample_lines_fill_the_columns_of_the_mask_and_bad_lines_store_nothing) {
    add_scripted("SCRIPT1",
                 log_script({"3.7", "33", "250", "0.0,1.5,2.5", "-1,9,9", "0.0005,abc,3", "extra"}));
    connect();
    std::vector<double> time(5, -7), od(5, -7), light(5, -7);
    double interval = 0;
    int count = 0;
    EXPECT_EQ(
        link_->getlogdata("SCRIPT1", time, od, {}, {}, {}, {}, light, interval, count, false, false, nullptr),
        0.0);
    // "3.7" is cut to 3, so "extra" lies beyond the samples. The count stays 3 although one sample
    // was stored: it comes from the header, and the caller's old values remain in the other
    // entries.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(interval, 250.0);
    EXPECT_EQ(time, (std::vector<double>{0.0, -7, -7, -7, -7}));
    EXPECT_EQ(od, (std::vector<double>{1.5, -7, -7, -7, -7}));
    EXPECT_EQ(light, (std::vector<double>{2.5, -7, -7, -7, -7}));
}

TEST_F(log_download, absent_arrays_skip_their_columns_and_a_decimal_interval_is_truncated) {
    add_scripted("SCRIPT1", log_script({"2", "33", "250.0", "0.1,1.5,2.5\r", "0.2,3.5,4.5"}));
    connect();
    std::vector<double> time(2, -7), light(2, -7);
    double interval = 0;
    int count = 0;
    EXPECT_EQ(
        link_->getlogdata("SCRIPT1", time, {}, {}, {}, {}, {}, light, interval, count, false, false, nullptr),
        0.0);
    EXPECT_EQ(interval, 250.0);
    EXPECT_EQ(time, (std::vector<double>{0.1, 0.2}));
    EXPECT_EQ(light, (std::vector<double>{2.5, 4.5}));
}

TEST_F(log_download, refused_stop_and_erase) {
    // The last two arguments are the erase reply and the stop reply, so each of these meters
    // refuses one command with -1 and accepts the other.
    add_scripted("STOPS", log_script(log_block(2, 100, 2), "0", "-1"));
    add_scripted("ERASES", log_script(log_block(2, 100, 2), "-1", "0"));
    connect();
    std::vector<double> time(4), light(4);
    double interval = 0;
    // A value that the refused download must leave alone, which shows that the stop comes before
    // the header is read.
    int count = -5;
    EXPECT_EQ(
        link_->getlogdata("STOPS", time, {}, {}, {}, {}, {}, light, interval, count, true, true, nullptr),
        1.0);
    EXPECT_EQ(count, -5); // nothing downloaded
    recording_progress progress;
    EXPECT_EQ(
        link_->getlogdata("ERASES", time, {}, {}, {}, {}, {}, light, interval, count, true, true, &progress),
        3.0);
    // The erase comes after the samples, so its refusal gives 3 with the data already delivered.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(progress.calls.back(), "show 1 2 1 1"); // the caller hides its panel
}

TEST_F(log_download, parallel_download_interleaves_the_meters_and_erases_without_replies) {
    add_scripted("TEN", log_script(log_block(10, 100, 10)));
    // An empty log's block is the count line alone, with no mask or interval behind it.
    add_scripted("NONE", log_script({"0"}));
    add_scripted("FIVE", log_script(log_block(5, 250, 5)));
    connect();
    // The spans passed below point into these vectors; `light = time` is a copy, so the two
    // columns do not share storage.
    std::vector<std::vector<double>> time(3, std::vector<double>(10, -7)), light = time;
    // Passed in empty: the download gives both vectors one entry per listed meter, in the order of
    // the list.
    std::vector<double> interval;
    std::vector<int> count;
    recording_progress progress;
    EXPECT_EQ(link_->getlogdata_parallel({"TEN", "NONE", "FIVE"}, {time[0], time[1], time[2]},
                                         {light[0], light[1], light[2]}, interval, count, false, true,
                                         &progress),
              0.0);
    EXPECT_EQ(count, (std::vector<int>{10, 0, 5}));
    EXPECT_EQ(interval, (std::vector<double>{100, 0, 250}));
    // TEN's block has 13 lines, three of header and ten samples, so the bar makes one step fewer
    // than it has lines. The shorter blocks add no steps.
    EXPECT_EQ(progress.steps, 12); // passes until the longest block is read
    EXPECT_EQ(progress.calls.front(), "label Loading data from all devices simultaneously...");
    EXPECT_EQ(progress.calls.back(), "hide");
    EXPECT_NEAR(time[0][9], 9 * 100e-6, 1e-9);
    EXPECT_EQ(light[0][9], 10.5);
    EXPECT_EQ(time[1], std::vector<double>(10, -7));
    EXPECT_EQ(light[2][4], 5.5);
    EXPECT_EQ(light[2][5], -7.0);
    // The empty meter is sent the erase as well, unlike in a single download, which stops at an
    // empty log. The sends do not wait for a reply, hence received_at_least.
    for (const auto& id : {"TEN", "NONE", "FIVE"}) {
        EXPECT_EQ(received_at_least(id, 2), (std::vector<std::string>{"getlogdata", "eraselogdata"})) << id;
    }
    EXPECT_FALSE(any_busy_flag());
}

// The parallel download is stricter than the single one: an interval of "250.0" and a sample
// without its light column each end it with 2, where the single download truncates the first and
// passes over bad sample lines.
TEST_F(log_download, parallel_download_refuses_what_it_cannot_read) {
    add_scripted("DECIMAL", log_script({"1", "32", "250.0", "0.0,1.0"}));
    add_scripted("SHORT", log_script({"1", "32", "250", "0.0"}));
    add_scripted("EMPTY", log_script({"0"}));
    connect();
    std::vector<double> time(4), light(4);
    std::vector<double> interval;
    std::vector<int> count;
    EXPECT_EQ(link_->getlogdata_parallel({"DECIMAL"}, {time}, {light}, interval, count, false, true, nullptr),
              2.0);
    EXPECT_EQ(link_->getlogdata_parallel({"SHORT"}, {time}, {light}, interval, count, false, true, nullptr),
              2.0);
    // With no data in the whole list the result is 4, not the 2 of a single download. An empty
    // meter beside others that hold data is no failure.
    EXPECT_EQ(link_->getlogdata_parallel({"EMPTY"}, {time}, {light}, interval, count, false, true, nullptr),
              4.0);
    EXPECT_EQ(link_->getlogdata_parallel({}, {}, {}, interval, count, false, true, nullptr), 4.0);
    EXPECT_EQ(link_->getlogdata_parallel({"EMPTY", "no such meter"}, {time, time}, {light, light}, interval,
                                         count, false, true, nullptr),
              -994.0);
    for (const auto& id : {"DECIMAL", "SHORT", "EMPTY"}) {
        for (const auto& command : received(id)) {
            EXPECT_NE(command, "eraselogdata") << id; // nothing erased after a failure
        }
    }
    EXPECT_FALSE(any_busy_flag());
}

// A serial line that goes away before or in the middle of a download (the meter unplugged): the
// download ends with -997, not with the "no data" of an empty log, and the parallel download gives
// that meter -997 as its count, while a meter lost before it began leaves the others' download to go
// on.
TEST_F(log_download, a_line_lost_before_or_during_the_download_ends_it_with_minus_997) {
    const std::string single = add_meter_with_log(1, 250), lost_in = add_meter_with_log(2, 250),
                      beside = add_meter_with_log(3, 100), lost_before = add_meter_with_log(4, 100),
                      goes_on = add_meter_with_log(5, 100), single_before = add_meter_with_log(6, 100);
    connect_and_capture();
    // The second pass of the window's event pump comes after the first 100 sample lines.
    int pumps = 0;
    // The pump reads this by reference at each pass, so the test picks the meter to lose by
    // assigning its id, and an empty string loses none.
    std::string hang_up_at_second_pump;
    link_->set_event_pump([&] {
        if (++pumps == 2 && !hang_up_at_second_pump.empty()) {
            sim().hang_up(sim_index(hang_up_at_second_pump));
        }
    });
    std::vector<std::vector<double>> time(2, std::vector<double>(4096)), light = time;
    double interval = 0;
    int count = 0;

    hang_up_at_second_pump = single;
    EXPECT_EQ(link_->getlogdata(single, time[0], {}, {}, {}, {}, {}, light[0], interval, count, false, true,
                                nullptr),
              -997.0);
    // A 250 ms log would bring some 40 further passes if the download went on trying the remaining
    // lines.
    EXPECT_EQ(pumps, 2) << "ended at the first line that did not come";
    sim().hang_up(sim_index(single_before));
    EXPECT_EQ(link_->getlogdata(single_before, time[0], {}, {}, {}, {}, {}, light[0], interval, count, false,
                                true, nullptr),
              -997.0);

    std::vector<double> intervals(2);
    std::vector<int> counts(2);
    // The pump hangs up when the counter is exactly 2, so it must start again from 0 for the next
    // meter to be lost.
    pumps = 0;
    hang_up_at_second_pump = lost_in;
    EXPECT_EQ(link_->getlogdata_parallel({beside, lost_in}, {time[0], time[1]}, {light[0], light[1]},
                                         intervals, counts, false, true, nullptr),
              -997.0);
    EXPECT_EQ(counts[1], -997);
    // The meter beside the lost one still reports its count, although the call as a whole returns
    // -997.
    EXPECT_GT(counts[0], 0);

    hang_up_at_second_pump.clear();
    sim().hang_up(sim_index(lost_before));
    // The result is 0 although one meter was lost, so a caller must look at the counts to learn
    // which meters delivered data.
    EXPECT_EQ(link_->getlogdata_parallel({lost_before, goes_on}, {time[0], time[1]}, {light[0], light[1]},
                                         intervals, counts, false, true, nullptr),
              0.0);
    EXPECT_EQ(counts[0], -997);
    EXPECT_GT(counts[1], 0);
    EXPECT_FALSE(sim().log_holds_data(sim_index(goes_on)));
    EXPECT_TRUE(sim().log_holds_data(sim_index(beside))) << "nothing erased after a failure";
}

// The parallel download comes first and does not erase, so the single one reads the same logs.
// Whole arrays are compared, so the -7 entries behind the samples must agree too.
TEST_F(log_download, parallel_download_of_simulated_captures_matches_the_single_download) {
    const std::string a = add_meter_with_log(1, 40), b = add_meter_with_log(2, 20);
    connect_and_capture();
    std::vector<std::vector<double>> time(2, std::vector<double>(4096, -7)), light = time;
    std::vector<double> interval(2);
    std::vector<int> count(2);
    EXPECT_EQ(link_->getlogdata_parallel({a, b}, {time[0], time[1]}, {light[0], light[1]}, interval, count,
                                         false, false, nullptr),
              0.0);
    for (std::size_t k = 0; k < 2; ++k) {
        const std::string& id = k == 0 ? a : b;
        std::vector<double> single_time(4096, -7), single_light(4096, -7);
        double single_interval = 0;
        int single_count = 0;
        ASSERT_EQ(link_->getlogdata(id, single_time, {}, {}, {}, {}, {}, single_light, single_interval,
                                    single_count, false, true, nullptr),
                  0.0);
        EXPECT_EQ(count[k], single_count) << id;
        EXPECT_EQ(interval[k], single_interval) << id;
        EXPECT_EQ(time[k], single_time) << id;
        EXPECT_EQ(light[k], single_light) << id;
    }
}

// One "getlogdata" has to fill both entries' arrays, and the log is erased once.
TEST_F(log_download, a_meter_listed_twice_is_downloaded_once_for_both_entries) {
    add_scripted("TWICE", log_script(log_block(4, 100, 4)));
    connect();
    std::vector<std::vector<double>> time(2, std::vector<double>(4, -7)), light = time;
    std::vector<double> interval;
    std::vector<int> count;
    EXPECT_EQ(link_->getlogdata_parallel({"TWICE", "TWICE"}, {time[0], time[1]}, {light[0], light[1]},
                                         interval, count, false, true, nullptr),
              0.0);
    EXPECT_EQ(count, (std::vector<int>{4, 4}));
    EXPECT_EQ(light[0], (std::vector<double>{1.5, 2.5, 3.5, 4.5}));
    EXPECT_EQ(light[1], light[0]);
    EXPECT_EQ(received_at_least("TWICE", 2), (std::vector<std::string>{"getlogdata", "eraselogdata"}));
    EXPECT_FALSE(any_busy_flag());
}

} // namespace
} // namespace meter_commands_test

namespace meter_commands_test {
namespace {

TEST_F(log_download, a_wireless_meter_s_log_comes_one_datagram_per_line) {
    // Identity 2, because the serial meter takes 1 and the meter ids must differ.
    zsim::meter_config wireless = zsim::default_meter_config(2);
    wireless.factor_in_use = 1;
    const std::string serial = add_meter_with_log(1, 20);
    const std::string radio = add_wireless_meter(wireless);
    connect();
    // Both meters capture together: the serial one without waiting, the wireless one awaited.
    ASSERT_EQ(link_->captureflash_all(std::vector<std::string>{serial, radio}, 3, 0, 0.0, 2, 0, 0, 20, 1, 0),
              0.0);
    EXPECT_FALSE(any_busy_flag());
    // Taken from the simulator, so the downloaded count is checked against a number that did not
    // travel over the link.
    const int kept = sim().status(sim_index(radio)).log_sample_count;
    ASSERT_GT(kept, 100);

    std::vector<double> time(4096, -7), light(4096, -7);
    double interval = 0;
    int count = 0;
    EXPECT_EQ(
        link_->getlogdata(radio, time, {}, {}, {}, {}, {}, light, interval, count, false, true, nullptr),
        0.0);
    ASSERT_EQ(count, kept);
    // A line lost, doubled or out of order would shift the times against their index.
    for (int i = 0; i < count; ++i) {
        ASSERT_NEAR(time[static_cast<std::size_t>(i)], i * interval * 1e-6, 1e-6) << i;
    }
    EXPECT_EQ(time[static_cast<std::size_t>(count)], -7.0);
    EXPECT_FALSE(sim().log_holds_data(sim_index(radio)));
    EXPECT_FALSE(any_busy_flag());
}

} // namespace
} // namespace meter_commands_test

namespace meter_commands_test {
namespace {

TEST_F(log_download, two_wireless_meters_download_in_parallel) {
    // All wireless meters share one busy flag, and the first character of the first meter's request
    // holds it until its rest is sent: the second meter's first character must not wait for it.
    zsim::meter_config first = zsim::default_meter_config(1), second = zsim::default_meter_config(2);
    first.factor_in_use = second.factor_in_use = 1;
    const std::string a = add_wireless_meter(first), b = add_wireless_meter(second);
    connect();
    ASSERT_EQ(link_->captureflash_all(std::vector<std::string>{a, b}, 3, 0, 0.0, 2, 0, 0, 10, 1, 0), 0.0);
    std::vector<std::vector<double>> time(2, std::vector<double>(4096, -7)), light = time;
    std::vector<double> interval;
    std::vector<int> count;
    EXPECT_EQ(link_->getlogdata_parallel({a, b}, {time[0], time[1]}, {light[0], light[1]}, interval, count,
                                         false, true, nullptr),
              0.0);
    for (std::size_t k = 0; k < 2; ++k) {
        const int kept = count[k];
        ASSERT_GT(kept, 10) << k;
        // The last sample is at kept - 1 and the entry behind it must be untouched, which together
        // pin the number of lines stored for each meter.
        EXPECT_NEAR(time[k][static_cast<std::size_t>(kept - 1)], (kept - 1) * interval[k] * 1e-6, 1e-6) << k;
        EXPECT_EQ(time[k][static_cast<std::size_t>(kept)], -7.0) << k;
    }
    for (const auto& id : {a, b}) {
        const auto commands = received_at_least(id, 2);
        // The record was not cleared after the capture, so its commands are in the list too and
        // just the last one is compared.
        EXPECT_EQ(commands.back(), "eraselogdata") << id;
    }
    EXPECT_FALSE(any_busy_flag());
}

} // namespace
} // namespace meter_commands_test
