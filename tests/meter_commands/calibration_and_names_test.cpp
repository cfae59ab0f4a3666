// Calibration factors and friendly names against simulated meters.
#include "command_fixture.h"
#include "meter_commands/command_results.h"

namespace meter_commands_test {
namespace {

class calibration_and_names : public meter_fixture {};

TEST_F(calibration_and_names, getcalfactor_without_a_factor_in_use_sends_one_query) {
    // No factor is in use, so one "getcalfactor" settles it: the result is 0 and no factor line is
    // asked for.
    const std::string id = add_meter(1); // two factors, none in use
    connect();
    // The starting texts differ from "N/A", so the checks show that both outputs are written even
    // when there is no factor to describe.
    std::string description = "x", sensitivity = "y";
    EXPECT_EQ(link_->getcalfactor(id, description, sensitivity), 0.0);
    EXPECT_EQ(description, "N/A");
    EXPECT_EQ(sensitivity, "N/A");
    EXPECT_EQ(received(id), std::vector<std::string>{"getcalfactor"});
    EXPECT_EQ(link_->getcalfactor_number(id), 0.0);
}

TEST_F(calibration_and_names, getcalfactor_reads_the_factor_line_of_the_factor_in_use) {
    zsim::meter_config config = zsim::default_meter_config(1);
    config.factors = {{"Visible", "1.0e+03", 1e3}, {"UV-A", "2.5e+02", 250}};
    // Factors count from 1, so 2 picks the UV-A entry, the second in the list.
    config.factor_in_use = 2;
    const std::string id = add_meter(config);
    connect();
    std::string description, sensitivity;
    EXPECT_EQ(link_->getcalfactor(id, description, sensitivity), 2.0);
    // The first query yields the number of the factor in use, the second asks for that factor's
    // line. The number is padded to two columns, hence the two spaces before the 2.
    EXPECT_EQ(received(id), (std::vector<std::string>{"getcalfactor", "getcalfactor  2"}));
    EXPECT_EQ(description, "UV-A");
    EXPECT_EQ(sensitivity, "2.5e+02\r\n"); // the line end stays on the second word
    EXPECT_TRUE(link_->zorvik[static_cast<std::size_t>(link_->find_meter(id))].cal_factor_set);
    EXPECT_EQ(link_->getcalfactor_number(id), 2.0);

    std::string untouched = "kept";
    // An unknown meter id gives -994 before either output is touched.
    EXPECT_EQ(link_->getcalfactor("no such meter", untouched, untouched), -994.0);
    EXPECT_EQ(untouched, "kept");
}

TEST_F(calibration_and_names, usecalfactor_falls_back_to_no_factor_when_refused) {
    const std::string id = add_meter(1);
    connect();
    // Saving chooses usecalfactor over usecalfactortemp. A refused factor brings a second command
    // that selects factor 0 with the same verb; that fallback 0 is not padded, whereas a requested
    // 0 is, so the two can be told apart in the log.
    const struct {
        int factor;
        bool save;
        std::vector<std::string> sent;
        bool accepted;
    } cases[] = {
        {2, false, {"usecalfactortemp  2"}, true},
        {1, true, {"usecalfactor  1"}, true},
        {0, false, {"usecalfactortemp  0"}, true},
        {9, false, {"usecalfactortemp  9", "usecalfactortemp 0"}, false},
        {12, true, {"usecalfactor 12", "usecalfactor 0"}, false},
    };
    for (const auto& c : cases) {
        clear_received();
        const double answer = link_->usecalfactor(id, c.factor, c.save);
        EXPECT_EQ(received(id), c.sent) << c.factor;
        // Only zero or non-zero is compared, so the test does not fix which code a refusal
        // returns.
        EXPECT_EQ(answer == 0.0, c.accepted) << c.factor;
    }
    // After the refused 12 the meter uses no factor.
    EXPECT_EQ(link_->getcalfactor_number(id), 0.0);
    EXPECT_EQ(link_->usecalfactor("no such meter", 1, false), -994.0);
}

TEST_F(calibration_and_names, a_stored_friendly_name_becomes_the_meter_id_and_not_defined_restores_it) {
    const std::string serial = add_meter(1);
    connect();
    EXPECT_EQ(link_->setfriendlyname(serial, "Lab 1"), 0.0);
    // The fixture looks meters up by the serial number in their configuration, so received(serial)
    // keeps working after the link has renamed the meter.
    EXPECT_EQ(received(serial), std::vector<std::string>{"setfriendlyname Lab 1"});
    // The old id stops resolving as soon as the name is stored, before any refresh.
    EXPECT_LT(link_->find_meter(serial), 0);
    EXPECT_EQ(link_->refresh_device_names(), std::vector<std::string>{"Lab 1"});
    EXPECT_EQ(link_->getserialnumber("Lab 1"), serial);

    EXPECT_EQ(link_->setfriendlyname("Lab 1", "NOT-DEFINED"), 0.0);
    EXPECT_EQ(link_->refresh_device_names(), std::vector<std::string>{serial});
    EXPECT_EQ(sim().status(sim_index(serial)).friendly_name, std::nullopt);
}

TEST_F(calibration_and_names, friendly_names_travel_as_latin1_and_keep_their_own_text_as_id) {
    const std::string serial = add_meter(1);
    connect();
    EXPECT_EQ(link_->setfriendlyname(serial, "Caf\xC3\xA9 \xE6\xB8\xA9"), 0.0); // "Café 温"
    // The two bytes C3 A9 become the single Latin-1 byte E9, and the three bytes of the CJK
    // character become one question mark.
    EXPECT_EQ(received(serial), std::vector<std::string>{"setfriendlyname Caf\xE9 ?"});
    EXPECT_EQ(link_->refresh_device_names(), std::vector<std::string>{"Caf\xC3\xA9 \xE6\xB8\xA9"});
}

TEST_F(calibration_and_names, unsafe_or_over_long_names_are_refused_before_anything_is_sent) {
    const std::string serial = add_meter(1);
    connect();
    // The first name carries the text of another command behind a carriage return. The next two
    // hold a line feed and an escape character, and the last has 50 characters, one more than the
    // 49 accepted below.
    for (const std::string& name : {std::string("Lab\rusecalfactortemp  0"), std::string("Lab\n"),
                                    std::string("Lab\x1b"), std::string(50, 'n')}) {
        EXPECT_EQ(link_->setfriendlyname(serial, name), Brellan::result_code::friendly_name_refused);
    }
    EXPECT_TRUE(received(serial).empty());
    EXPECT_EQ(link_->refresh_device_names(), std::vector<std::string>{serial});
    // The longest name the meter keeps still goes through.
    EXPECT_EQ(link_->setfriendlyname(serial, std::string(49, 'n')), 0.0);
    EXPECT_EQ(link_->refresh_device_names(), std::vector<std::string>{std::string(49, 'n')});
}

TEST_F(calibration_and_names, a_refused_name_leaves_the_meter_id_unchanged) {
    const std::string serial = add_meter(1);
    connect();
    zsim::faults refusing;
    // With this fault set the simulated meter answers -999, which setfriendlyname passes back; the
    // rename on the link's side depends on the meter accepting the name.
    refusing.answer_999 = true;
    sim().set_faults(sim_index(serial), refusing);
    EXPECT_EQ(link_->setfriendlyname(serial, "Lab 1"), -999.0);
    EXPECT_EQ(link_->refresh_device_names(), std::vector<std::string>{serial});
    EXPECT_EQ(link_->setfriendlyname("no such meter", "Lab 1"), -994.0);
}

} // namespace
} // namespace meter_commands_test
