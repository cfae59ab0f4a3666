// Readings and settings against simulated meters: the command text every operation sends, the
// query-then-set operations, and setuserdark_all's sends without waiting.
#include "command_fixture.h"

#include <functional>

namespace meter_commands_test {
namespace {

using Brellan::zorvik_interface;
using single_command = double (zorvik_interface::*)(std::string_view);

struct fixed_command {
    const char* name;
    single_command operation;
    const char* sent;
};

const fixed_command fixed_commands[] = {
    {"getcurrent", &zorvik_interface::getcurrent, "gc"},
    {"getvoltage", &zorvik_interface::getvoltage, "getvoltage"},
    {"getlightlevel", &zorvik_interface::getlightlevel, "getirradiance"},
    {"gettrans", &zorvik_interface::gettrans, "gettrans"},
    {"getod", &zorvik_interface::getod, "getod"},
    {"getchiptemp", &zorvik_interface::getchiptemp, "gettemp"},
    {"getambienttemp", &zorvik_interface::getambienttemp, "getambienttemp"},
    {"set0vbias", &zorvik_interface::set0vbias, "set0vbias"},
    {"set5vbias", &zorvik_interface::set5vbias, "set5vbias"},
    {"getbias", &zorvik_interface::getbias, "getbias"},
    {"setambientlevel", &zorvik_interface::setambientlevel, "setambientlevel"},
    {"clearambientlevel", &zorvik_interface::clearambientlevel, "clearambientlevel"},
    {"setuserdark", &zorvik_interface::setuserdark, "setuserdark"},
    {"useuserdark", &zorvik_interface::useuserdark, "useuserdark"},
    {"getfeedbackresnumber", &zorvik_interface::getfeedbackresnumber, "getfeedbackresnumber"},
    {"getgeneration", &zorvik_interface::getgeneration, "getgeneration"},
    {"set100perc", &zorvik_interface::set100perc, "set100perc"},
    {"get100perc", &zorvik_interface::get100perc, "get100perc"},
    {"getirrthresholdlow", &zorvik_interface::getirrthresholdlow, "getirrthresholdlow"},
    {"getvoltagestage", &zorvik_interface::getvoltagestage, "getvoltagestage"},
    {"getcalfactor_number", &zorvik_interface::getcalfactor_number, "getcalfactor"},
    {"eraselogdata", &zorvik_interface::eraselogdata, "eraselogdata"},
};

class readings_and_settings : public meter_fixture {};

TEST_F(readings_and_settings, every_operation_sends_its_command_and_returns_the_meter_s_number) {
    const std::string id = add_meter(1);
    connect();
    EXPECT_GT(link_->getcurrent(id), 0.0);
    for (const auto& c : fixed_commands) {
        clear_received();
        const double result = std::invoke(c.operation, *link_, id);
        EXPECT_EQ(received(id), std::vector<std::string>{c.sent}) << c.name;
        EXPECT_GT(result, -900) << c.name; // a number of the meter, not a transport code
    }
    // The numbers come from the meter's state, not from the command alone.
    EXPECT_EQ(link_->set5vbias(id), 0.0);
    EXPECT_EQ(static_cast<int>(link_->getbias(id)), 5);
    EXPECT_EQ(link_->set0vbias(id), 0.0);
    EXPECT_EQ(static_cast<int>(link_->getbias(id)), 0);
    EXPECT_EQ(link_->getgeneration(id), 3.0);
    EXPECT_FALSE(any_busy_flag());
}

TEST_F(readings_and_settings, send_zorvik_cmd_leaves_the_reply_text_with_the_caller) {
    const std::string id = add_meter(1);
    connect();
    std::string reply;
    EXPECT_EQ(link_->send_zorvik_cmd(id, "getgeneration", reply), 3.0);
    EXPECT_EQ(reply.substr(0, 1), "3");
    EXPECT_EQ(received(id), std::vector<std::string>{"getgeneration"});
}

TEST_F(readings_and_settings, an_unregistered_meter_id_sends_nothing) {
    const std::string id = add_meter(1);
    connect();
    for (const auto& c : fixed_commands) {
        EXPECT_EQ(std::invoke(c.operation, *link_, "no such meter"), -994.0) << c.name;
    }
    EXPECT_EQ(link_->usefeedbackres("no such meter", 1, false, false, false), -994.0);
    EXPECT_EQ(link_->setirrthresholdlow("no such meter", 1.0, false), -994.0);
    EXPECT_EQ(link_->setuserdark_all(std::vector<std::string>{"no such meter"}), -994.0);
    std::string reply = "untouched";
    EXPECT_EQ(link_->send_zorvik_cmd("no such meter", "gc", reply), 1.0);
    EXPECT_EQ(reply, "untouched");
    EXPECT_TRUE(received(id).empty());
}

TEST_F(readings_and_settings, usefeedbackres_queries_first_and_sets_only_a_different_resistor) {
    const std::string id = add_meter(1);
    connect();
    auto& record = link_->zorvik[static_cast<std::size_t>(link_->find_meter(id))];
    const int sim_meter = sim_index(id);

    // The meter ranges by itself at power-up: resistor 2 is set in the temporary form.
    EXPECT_EQ(link_->usefeedbackres(id, 2, false, false, false), 0.0);
    EXPECT_EQ(received(id), (std::vector<std::string>{"usefeedbackres", "usefeedbackrestemp 2"}));
    EXPECT_EQ(record.feedback_resistor_number, 2);
    EXPECT_EQ(sim().feedback_resistor(sim_meter), 2);

    // Already in use: only the query.
    clear_received();
    record.feedback_resistor_number = 0;
    EXPECT_EQ(link_->usefeedbackres(id, 2, false, false, false), 0.0);
    EXPECT_EQ(received(id), std::vector<std::string>{"usefeedbackres"});
    EXPECT_EQ(record.feedback_resistor_number, 2);

    // Query only: the meter's number, nothing changed, not even the record.
    clear_received();
    record.feedback_resistor_number = 4;
    EXPECT_EQ(link_->usefeedbackres(id, 1, true, true, true), 2.0);
    EXPECT_EQ(received(id), std::vector<std::string>{"usefeedbackres"});
    EXPECT_EQ(record.feedback_resistor_number, 4);

    // Forced and saved: only the setting.
    clear_received();
    EXPECT_EQ(link_->usefeedbackres(id, 3, false, true, true), 0.0);
    EXPECT_EQ(received(id), std::vector<std::string>{"usefeedbackres 3"});
    EXPECT_EQ(sim().feedback_resistor(sim_meter), 3);
}

TEST_F(readings_and_settings, usefeedbackres_records_the_resistor_even_when_the_meter_refuses_it) {
    zsim::meter_config config = zsim::default_meter_config(1);
    config.id.generation = 1; // resistor 1 only
    const std::string id = add_meter(config);
    connect();
    const double result = link_->usefeedbackres(id, 4, false, false, false);
    EXPECT_NE(static_cast<int>(result), 0);
    EXPECT_EQ(received(id), (std::vector<std::string>{"usefeedbackres", "usefeedbackrestemp 4"}));
    EXPECT_EQ(link_->get_flash_feedback_resistor_number(id), 4);
}

TEST_F(readings_and_settings, setirrthresholdlow_sets_only_a_relatively_different_level) {
    const std::string id = add_meter(1);
    connect();
    EXPECT_EQ(link_->setirrthresholdlow(id, 1.234e-5, false), 0.0);
    EXPECT_EQ(received(id), (std::vector<std::string>{"getirrthresholdlow", "setirrthresholdlow 1.234e-05"}));

    // Within a relative 0.0001 of what the meter holds: only the query.
    clear_received();
    EXPECT_EQ(link_->setirrthresholdlow(id, 1.2340001e-5, false), 0.0);
    EXPECT_EQ(received(id), std::vector<std::string>{"getirrthresholdlow"});

    // Forced: only the setting.
    clear_received();
    EXPECT_EQ(link_->setirrthresholdlow(id, 1.234e-5, true), 0.0);
    EXPECT_EQ(received(id), std::vector<std::string>{"setirrthresholdlow 1.234e-05"});

    // A level of 0 can never be "within" anything: it is always sent.
    clear_received();
    link_->setirrthresholdlow(id, 0.0, false);
    link_->setirrthresholdlow(id, 0.0, false);
    EXPECT_EQ(received(id), (std::vector<std::string>{"getirrthresholdlow", "setirrthresholdlow 0.000e+00",
                                                      "getirrthresholdlow", "setirrthresholdlow 0.000e+00"}));
}

TEST_F(readings_and_settings, setuserdark_all_reaches_every_meter_and_clears_the_busy_flags) {
    const std::string a = add_meter(1), b = add_meter(2), c = add_meter(3);
    connect();
    EXPECT_EQ(link_->setuserdark_all(std::vector<std::string>{a, b, c}), 0.0);
    for (const auto& id : {a, b, c}) {
        EXPECT_EQ(received_at_least(id, 1), std::vector<std::string>{"setuserdark"}) << id;
    }
    EXPECT_FALSE(any_busy_flag());

    // The second of three not registered: the first has its command, the third not.
    clear_received();
    EXPECT_EQ(link_->setuserdark_all(std::vector<std::string>{a, "no such meter", c}), -994.0);
    EXPECT_EQ(received_at_least(a, 1), std::vector<std::string>{"setuserdark"});
    EXPECT_TRUE(received(c).empty());
    EXPECT_FALSE(any_busy_flag());

    // No list and an empty list send nothing.
    clear_received();
    EXPECT_EQ(link_->setuserdark_all(std::nullopt), 0.0);
    EXPECT_EQ(link_->setuserdark_all(std::vector<std::string>{}), 0.0);
    for (const auto& id : {a, b, c}) {
        EXPECT_TRUE(received(id).empty()) << id;
    }
}

TEST_F(readings_and_settings, a_meter_listed_twice_does_not_wait_for_its_own_busy_flag) {
    // Two meters holding one friendly name are both found as the first; the retrying send would
    // otherwise wait for ever on the flag left by the send without waiting.
    const std::string a = add_meter(1);
    connect();
    EXPECT_EQ(link_->setuserdark_all(std::vector<std::string>{a, a}), 0.0);
    EXPECT_EQ(received(a), (std::vector<std::string>{"setuserdark", "setuserdark"}));
    EXPECT_FALSE(any_busy_flag());
}

} // namespace
} // namespace meter_commands_test
