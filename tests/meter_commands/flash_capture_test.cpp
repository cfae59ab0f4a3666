// Flash capture against simulated meters, and the getflash polling against scripted replies that a
// physical meter model never produces (a summary cut short, a meter that never finishes).
#include "command_fixture.h"
#include "meter_commands/command_detail.h"

#include <atomic>
#include <memory>

namespace meter_commands_test {
namespace {

// The default configuration has no factor in use, and captureflash on such a meter is answered
// with -510, as a test below shows.
class flash_capture : public meter_fixture {
protected:
    // A meter with a factor in use, so that it may capture.
    std::string add_capturing_meter(int n) {
        zsim::meter_config config = zsim::default_meter_config(n);
        config.factor_in_use = 1;
        return add_meter(config);
    }
};

// Manual trigger, 2 s trigger time-out, no offset, 80 ms: the defaults of the capture settings.
double capture_default(Brellan::zorvik_interface& link, const std::string& id, bool wait) {
    // The gain stage, the 0 after the time-out of 2, is left open so that captureflash fills it in
    // from the link's record. That is why the commands sent show a 1 or a 3 in that place.
    return link.captureflash(id, 3, 0, 0.0, 2, 0, 0, 80, 0, 0, wait);
}

TEST_F(flash_capture, captureflash_formats_the_command_and_takes_the_gain_stage_from_the_record) {
    const std::string id = add_capturing_meter(1);
    connect();
    EXPECT_EQ(capture_default(*link_, id, true), 0.0);
    // Sensitivity 2 is recorded as gain stage 3, which the next default capture sends in place of
    // the earlier 1.
    EXPECT_EQ(link_->set_flash_voltage_sensitivity(id, 2), 0.0);
    EXPECT_EQ(capture_default(*link_, id, true), 0.0);
    // An explicit gain stage wins over the record; trigger level 1 alone sends "high".
    EXPECT_EQ(link_->captureflash(id, 0, 1, 2.5e-4, 5, 2, 3, 100, 1, 1, false), -993.0);
    // A capture sent without waiting returns -993 at once with its answer still outstanding, so
    // the busy flags are cleared by hand before the next command.
    link_->clear_all_busy_flags();
    link_->captureflash(id, 1, 2, 0.0, 2, 1, 0, 80, 0, 0, false);
    link_->clear_all_busy_flags();
    // The last two captures were not waited for, so the meter may still be reading their lines; a
    // plain received() could come too early.
    EXPECT_EQ(received_at_least(id, 4),
              (std::vector<std::string>{"captureflash 3 low 0.000000e+00 2 1 0 80 0 0",
                                        "captureflash 3 low 0.000000e+00 2 3 0 80 0 0",
                                        "captureflash 0 high 2.500000e-04 5 2 3 100 1 1",
                                        "captureflash 1 low 0.000000e+00 2 1 0 80 0 0"}));
    EXPECT_EQ(capture_default(*link_, "no such meter", true), -994.0);
}

TEST_F(flash_capture, the_meter_s_refusals_come_back_unchanged) {
    const std::string no_factor = add_meter(1);
    connect();
    EXPECT_EQ(capture_default(*link_, no_factor, true), -510.0);
    zsim::faults unsupported;
    unsupported.answer_999 = true;
    sim().set_faults(sim_index(no_factor), unsupported);
    EXPECT_EQ(capture_default(*link_, no_factor, true), -999.0);
}

TEST_F(flash_capture, getflash_reads_the_summary_of_the_last_capture) {
    const std::string id = add_capturing_meter(1);
    connect();
    // Everything below reads this capture's summary, so the test stops here if the capture fails.
    ASSERT_EQ(capture_default(*link_, id, true), 0.0);
    double peak = 0, average = 0, integral = 0, over = 0, percent = 0;
    EXPECT_EQ(link_->getflash(id, peak, average, integral, over, percent), 0.0);
    EXPECT_GT(peak, 0.0);
    EXPECT_GT(average, 0.0);
    // The average of a flash cannot exceed its peak, a relation that holds whatever waveform the
    // simulator produces.
    EXPECT_LE(average, peak);
    EXPECT_GT(integral, 0.0);
    EXPECT_GT(over, 0.0);
    EXPECT_GT(percent, 0.0);
    EXPECT_LE(percent, 100.0);
    EXPECT_EQ(link_->getflash("no such meter", peak, average, integral, over, percent), -994.0);

    zsim::faults unsupported;
    unsupported.answer_999 = true;
    sim().set_faults(sim_index(id), unsupported);
    EXPECT_EQ(link_->getflash(id, peak, average, integral, over, percent), -999.0);
}

TEST_F(flash_capture, captureflash_all_starts_every_meter_and_waits_only_for_the_last) {
    const std::string a = add_capturing_meter(1), b = add_capturing_meter(2), c = add_capturing_meter(3);
    connect();
    const std::vector<std::string> all{a, b, c};
    EXPECT_EQ(link_->captureflash_all(all, 3, 0, 0.0, 2, 0, 0, 80, 0, 0), 0.0);
    for (const auto& id : all) {
        // Only the last meter's answer is waited for, so the earlier ones may still be taking
        // their command in. The gain stage of 0 passed above arrives as 1 from the record.
        EXPECT_EQ(received_at_least(id, 1),
                  std::vector<std::string>{"captureflash 3 low 0.000000e+00 2 1 0 80 0 0"})
            << id;
    }
    EXPECT_FALSE(any_busy_flag());
    // Every meter captured: each has a summary, the earlier ones' unread "0" notwithstanding.
    for (const auto& id : all) {
        double peak = 0, average = 0, integral = 0, over = 0, percent = 0;
        EXPECT_EQ(link_->getflash(id, peak, average, integral, over, percent), 0.0) << id;
        EXPECT_GT(peak, 0.0) << id;
    }

    clear_received();
    // The list is worked through in order: a is started, the unknown id ends the call with -994,
    // and c is never reached. The busy flag set for a must still be released.
    EXPECT_EQ(link_->captureflash_all(std::vector<std::string>{a, "no such meter", c}, 3, 0, 0.0, 2, 0, 0, 80,
                                      0, 0),
              -994.0);
    EXPECT_EQ(received_at_least(a, 1).size(), 1u);
    EXPECT_TRUE(received(c).empty());
    EXPECT_FALSE(any_busy_flag());

    clear_received();
    // No list at all gives 1, whereas an empty list gives 0 with nothing sent. An id listed twice
    // is captured twice, as the two commands counted for a show.
    EXPECT_EQ(link_->captureflash_all(std::nullopt, 3, 0, 0.0, 2, 0, 0, 80, 0, 0), 1.0);
    EXPECT_EQ(link_->captureflash_all(std::vector<std::string>{}, 3, 0, 0.0, 2, 0, 0, 80, 0, 0), 0.0);
    EXPECT_EQ(link_->captureflash_all(std::vector<std::string>{a, a}, 3, 0, 0.0, 2, 0, 0, 80, 0, 0), 0.0);
    EXPECT_EQ(received_at_least(a, 2).size(), 2u);
    EXPECT_TRUE(received(b).empty());
    EXPECT_FALSE(any_busy_flag());
}

// getflash against scripted "getflash" replies, one per poll; the last one repeats.
class getflash_polling : public meter_fixture {
protected:
    // The script owns what it uses: it runs on the scripted meter's thread until the fixture ends.
    void script(std::vector<std::string> replies) {
        // The lambda copies the replies and shares the counter, so it holds no reference to this
        // call's locals.
        add_scripted("SCRIPT1",
                     [replies, polls = polls_](const std::string& command) -> std::vector<std::string> {
                         // Discovery talks to the scripted meter as well; its commands get -999
                         // and do not use up a reply.
                         if (command != "getflash") {
                             return {"-999"};
                         }
                         // The index stops at the last entry: with four replies, the fifth poll
                         // gets the fourth again. The list must not be empty, because size() - 1
                         // would then wrap round.
                         return {replies[std::min<std::size_t>((*polls)++, replies.size() - 1)]};
                     });
        connect();
    }
    // Calls the polling routine directly, since that lets a test shorten the time limit, which
    // getflash does not take as an argument.
    double run(std::array<double, 5>& out, std::chrono::milliseconds limit = std::chrono::seconds(80)) {
        return Brellan::command_detail::getflash_polling(
            *link_, link_->find_meter("SCRIPT1"), {&out[0], &out[1], &out[2], &out[3], &out[4]}, limit);
    }
    std::size_t polls() const { return polls_->load(); }
    // Members of this class are destroyed before the base class lets the scripted meters go, so
    // the script needs its own share of the counter. It is atomic because the meter's thread
    // counts while the test reads.
    std::shared_ptr<std::atomic<std::size_t>> polls_ = std::make_shared<std::atomic<std::size_t>>(0);
};

TEST_F(getflash_polling, polls_again_while_the_reply_begins_with_0_or_minus_5) {
    // The first three replies count as pending and the fourth is the summary, which makes four
    // polls. Its labels are spelt differently from those in the text tests, but only the field
    // positions matter.
    script({"0", "0.0", "-501", "Peak: = 1.5e-3 Avg: = 2 Int: = 3 T10: = 4 Range: = 12.5"});
    std::array<double, 5> out{};
    EXPECT_EQ(run(out), 0.0);
    EXPECT_EQ(polls(), 4u);
    EXPECT_EQ(out, (std::array{1.5e-3, 2.0, 3.0, 4.0, 12.5}));
}

TEST_F(getflash_polling, a_summary_cut_short_keeps_what_was_read_and_gives_minus_500) {
    script({"Peak: = 1 Avg: = 2 Int: = 3 T10: = 4 Range: ="});
    // Starting from -1 shows which outputs were written: the fifth has no field to come from and
    // keeps its -1.
    std::array<double, 5> out{-1, -1, -1, -1, -1};
    EXPECT_EQ(run(out), -500.0);
    EXPECT_EQ(out, (std::array{1.0, 2.0, 3.0, 4.0, -1.0}));
}

TEST_F(getflash_polling, a_meter_that_never_has_a_summary_ends_in_a_time_out) {
    script({"0"});
    std::array<double, 5> out{-1, -1, -1, -1, -1};
    // The short limit keeps the test quick, yet leaves room for at least two polls, so the
    // time-out is shown to come after repeated asking. No output is written and the busy flag is
    // released.
    EXPECT_EQ(run(out, std::chrono::milliseconds(400)), -995.0);
    EXPECT_GE(polls(), 2u);
    EXPECT_EQ(out, (std::array{-1.0, -1.0, -1.0, -1.0, -1.0}));
    EXPECT_FALSE(any_busy_flag());
}

} // namespace
} // namespace meter_commands_test
