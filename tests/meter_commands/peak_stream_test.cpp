// The peak stream against a simulated pulsing scene, and against scripted streams for the line
// forms around the end of a meter's data.
#include "command_fixture.h"

namespace meter_commands_test {
namespace {

class peak_stream : public meter_fixture {};

// A scripted meter that answers "startpeak ..." with "0" and then the given stream lines.
scripted_meter::script stream_script(std::vector<std::string> stream) {
    // The stream is copied into the lambda and sent afresh for each "startpeak", so a test can
    // start the same meter twice and get the whole stream both times.
    return [stream](const std::string& command) -> std::vector<std::string> {
        if (command.starts_with("startpeak")) {
            std::vector<std::string> lines{"0"};
            lines.insert(lines.end(), stream.begin(), stream.end());
            return lines;
        }
        return {command == "stoppeak" ? "0" : "-999"};
    };
}

// Times are 5 ms apart and start above zero, so even the first line counts as data: five lines run
// 0.001, 0.006, 0.011, 0.016, 0.021. Entry i of the result can thus be checked as first_time + i *
// 0.005.
std::vector<std::string> data_lines(int count, double first_time = 0.001) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        lines.push_back(std::to_string(first_time + i * 0.005) + ",1.5e-03");
    }
    return lines;
}

TEST_F(peak_stream, start_and_stop_reach_every_listed_meter) {
    const std::string a = add_meter(1), b = add_meter(2);
    connect();
    EXPECT_EQ(link_->startpeak_all(std::vector<std::string>{a, b}, 5, 50), 0.0);
    EXPECT_EQ(link_->stoppeak_all(std::vector<std::string>{a, b}), 0.0);
    // A meter listed twice is started twice, unlike in the parallel log download. The rate goes
    // out with three decimals, so 1/7 becomes "0.143".
    EXPECT_EQ(link_->startpeak_all(std::vector<std::string>{a, a}, 1.0 / 7, 20), 0.0);
    EXPECT_EQ(received_at_least(a, 4),
              (std::vector<std::string>{"startpeak 5.000 50", "stoppeak", "startpeak 0.143 20",
                                        "startpeak 0.143 20"}));
    EXPECT_EQ(received(b), (std::vector<std::string>{"startpeak 5.000 50", "stoppeak"}));
    EXPECT_FALSE(any_busy_flag());

    clear_received();
    // An absent list returns 0 and sends nothing; it does not mean all meters. The single
    // "startpeak" found at `a` below comes from the third call.
    EXPECT_EQ(link_->startpeak_all(std::nullopt, 5, 50), 0.0);
    EXPECT_EQ(link_->stoppeak_all(std::nullopt), 0.0);
    // The ids are worked through in order up to the unknown one: `a` has been started by then,
    // while `b` behind it gets nothing. A caller that sees -994 may therefore have meters already
    // streaming.
    EXPECT_EQ(link_->startpeak_all(std::vector<std::string>{a, "no such meter", b}, 5, 50), -994.0);
    EXPECT_EQ(link_->stoppeak_all(std::vector<std::string>{"no such meter", b}), -994.0);
    EXPECT_EQ(received_at_least(a, 1), std::vector<std::string>{"startpeak 5.000 50"});
    EXPECT_TRUE(received(b).empty());
    EXPECT_FALSE(any_busy_flag());
}

TEST_F(peak_stream, a_pulsing_scene_streams_points_up_to_the_end_marker) {
    zsim::meter_config config = zsim::default_meter_config(1);
    config.factor_in_use = 1;
    // The peak current is 1000 times the steady one, and a 2 ms pulse comes every 20 ms, so a
    // stream holding a pulse stands well clear of the factor 10 tested below.
    config.light.steady_current = 1e-7;
    config.light.pulse_rate_hz = 50;
    config.light.pulse_peak_current = 1e-4;
    config.light.pulse_width_ms = 2;
    const std::string id = add_meter(config);
    connect();
    ASSERT_EQ(link_->startpeak_all(std::vector<std::string>{id}, 5, 50), 0.0);
    std::vector<double> time(300, 0.0), light(300, 0.0);
    EXPECT_EQ(link_->await_startpeak_data({id}, {time}, {light}, 5), 0);
    // A time of -1 marks the end. Stored points have times above zero, so the first -1 cannot be a
    // sample.
    const auto end = std::find(time.begin(), time.end(), -1.0);
    ASSERT_NE(end, time.end());
    ASSERT_GT(end - time.begin(), 10);
    EXPECT_TRUE(std::is_sorted(time.begin(), end));
    EXPECT_GT(*std::max_element(light.begin(), light.end()), 10 * light[0]); // the pulse is in the data
    EXPECT_FALSE(any_busy_flag());
}

TEST_F(peak_stream, saturation_lines_are_marked_and_reading_goes_on) {
    std::vector<std::string> stream = data_lines(10);
    stream.push_back("-500");
    // Goes on after the ten lines before it, the last of which is at 0.046, so the times still
    // rise across the gap.
    const auto after = data_lines(5, 0.06);
    stream.insert(stream.end(), after.begin(), after.end());
    stream.push_back("END");
    add_scripted("SCRIPT1", stream_script(stream));
    connect();
    ASSERT_EQ(link_->startpeak_all(std::vector<std::string>{"SCRIPT1"}, 5, 50), 0.0);
    std::vector<double> time(300, 7.0), light(300, 7.0);
    // The result is 1 and not 0 because a "-500" line came in. In the time array that line leaves
    // the same -1 as the end does, so with a result of 1 the first -1 need not be the end.
    EXPECT_EQ(link_->await_startpeak_data({"SCRIPT1"}, {time}, {light}, 5), 1);
    EXPECT_EQ(time[10], -1.0);
    EXPECT_NEAR(time[11], 0.06, 1e-9);
    // Ten points, the saturation mark and five more points fill entries 0 to 15, so "END" lands in
    // entry 16 and entry 17 keeps its fill.
    EXPECT_EQ(time[16], -1.0);
    EXPECT_EQ(time[17], 7.0);
}

TEST_F(peak_stream, the_first_data_line_is_the_first_with_a_time_above_zero) {
    // None of these three may be taken for data: the first has a time of exactly zero, and "END"
    // and "-500" have no effect until a data line has been seen.
    std::vector<std::string> stream{"0.000,1.5e-3", "END", "-500"};
    const auto data = data_lines(40);
    stream.insert(stream.end(), data.begin(), data.end());
    // Goes in after the first 20 of the 40 data lines. It still uses up entry 20, so later points
    // sit one place further on: point 20 is in entry 21 and the end marker in entry 41.
    stream.insert(stream.end() - 20, "12.5"); // no comma: entries unchanged, reading goes on
    stream.push_back("END");
    add_scripted("SCRIPT1", stream_script(stream));
    connect();
    // The earlier reply "0" to startpeak is still waiting too: it is dropped like the other lines.
    link_->startpeak_all(std::vector<std::string>{"SCRIPT1", "SCRIPT1"}, 5, 50);
    std::vector<double> time(300, 7.0), light(300, 7.0);
    // A time-out of 0 puts no limit on the wait for the first data line.
    EXPECT_EQ(link_->await_startpeak_data({"SCRIPT1"}, {time}, {light}, 0), 0);
    EXPECT_NEAR(time[0], 0.001, 1e-9);
    EXPECT_EQ(light[0], 1.5e-3);
    EXPECT_EQ(time[20], 7.0); // the line without a comma
    EXPECT_NEAR(time[21], 0.001 + 20 * 0.005, 1e-9);
    EXPECT_EQ(time[41], -1.0);
    EXPECT_EQ(time[42], 7.0);
}

TEST_F(peak_stream, three_hundred_lines_without_an_end_line_fill_the_arrays_exactly) {
    // 20 lines more than the arrays hold, so the reading has to stop because they are full and not
    // because the stream ends.
    add_scripted("SCRIPT1", stream_script(data_lines(320)));
    connect();
    ASSERT_EQ(link_->startpeak_all(std::vector<std::string>{"SCRIPT1"}, 5, 50), 0.0);
    std::vector<double> storage(302, 7.0), light(300, 7.0);
    // The span leaves storage[0] and storage[301] as guards on both sides of the 300 entries.
    const std::span<double> time(storage.data() + 1, 300);
    EXPECT_EQ(link_->await_startpeak_data({"SCRIPT1"}, {time}, {light}, 5), 0);
    EXPECT_NEAR(time[299], 0.001 + 299 * 0.005, 1e-9);
    EXPECT_EQ(storage.front(), 7.0);
    EXPECT_EQ(storage.back(), 7.0); // no room for an end marker: none written past the array
    // The same stream into shorter arrays cannot be stored.
    ASSERT_EQ(link_->startpeak_all(std::vector<std::string>{"SCRIPT1"}, 5, 50), 0.0);
    std::vector<double> short_time(100), short_light(100);
    // Arrays of 100 entries give 3, a code of their own, and the busy flag must be released on
    // that path too.
    EXPECT_EQ(link_->await_startpeak_data({"SCRIPT1"}, {short_time}, {short_light}, 5), 3);
    EXPECT_FALSE(any_busy_flag());
}

TEST_F(peak_stream, lines_that_stop_without_an_end_line_get_an_end_marker) {
    // The first meter falls silent after 5 points; the second sends nothing at all.
    add_scripted("FIRST", stream_script(data_lines(5)));
    // Answers the start with "0", so startpeak_all succeeds, but no stream line follows.
    add_scripted("SECOND", [](const std::string& command) -> std::vector<std::string> {
        return {command.starts_with("startpeak") || command == "stoppeak" ? "0" : "-999"};
    });
    connect();
    ASSERT_EQ(link_->startpeak_all(std::vector<std::string>{"FIRST", "SECOND"}, 5, 50), 0.0);
    std::vector<std::vector<double>> time(2, std::vector<double>(300, 0.0)), light = time;
    // The result is 0 although "SECOND" never sent a point: data from one meter is enough. The
    // silent one is recognised by an end marker in its entry 0.
    EXPECT_EQ(link_->await_startpeak_data({"FIRST", "SECOND"}, {time[0], time[1]}, {light[0], light[1]}, 5),
              0);
    EXPECT_NEAR(time[0][4], 0.021, 1e-9);
    EXPECT_EQ(time[0][5], -1.0);
    EXPECT_EQ(time[0][6], 0.0);
    EXPECT_EQ(time[1][0], -1.0);
    EXPECT_EQ(time[1][1], 0.0);
}

TEST_F(peak_stream, no_first_line_within_the_time_out_gives_2) {
    // Gives no reply to any command, and no stream is started either, so the one-second limit is
    // what ends the wait.
    add_scripted("SILENT", [](const std::string&) -> std::vector<std::string> { return {}; });
    connect();
    std::vector<double> time(300, 7.0), light(300, 7.0);
    EXPECT_EQ(link_->await_startpeak_data({"SILENT"}, {time}, {light}, 1), 2);
    // After a time-out not even an end marker is written, so a caller must look at the result
    // before searching for -1.
    EXPECT_EQ(time, std::vector<double>(300, 7.0));
    EXPECT_EQ(link_->await_startpeak_data({"SILENT", "no such meter"}, {time, time}, {light, light}, 1),
              -994);
}

} // namespace
} // namespace meter_commands_test

namespace meter_commands_test {
namespace {

TEST_F(peak_stream, a_meter_that_hangs_up_ends_an_unbounded_wait) {
    // With no time-out the wait for the first line would otherwise repeat the failing read for ever.
    const std::string id = add_meter(1);
    connect();
    // Only after connect(), since discovery has to find the meter alive.
    sim().hang_up(sim_index(id));
    std::vector<double> time(300, 7.0), light(300, 7.0);
    // The lost connection gives the same 2 as a time-out and likewise leaves the arrays untouched.
    EXPECT_EQ(link_->await_startpeak_data({id}, {time}, {light}, 0), 2);
    EXPECT_EQ(time, std::vector<double>(300, 7.0));
    EXPECT_FALSE(any_busy_flag());
}

} // namespace
} // namespace meter_commands_test
