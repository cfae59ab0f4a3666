// The physical model behind the readings: ranges, auto-ranging, saturation, factors, bias, zero level.
#include "raw_client.h"
#include "simulator/simulator.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace zsim_test;

namespace {

// The fixture holds one simulator and one client on its line. A test must call start() before q(),
// v() or light(), since port_ is null and index_ is -1 until then. Members go in reverse order, so
// the client closes its descriptor before the simulator is destroyed.
class MeterModel : public ::testing::Test {
protected:
    void start(const zsim::meter_config& c) {
        index_ = sim_.add_serial_meter(c);
        port_ = std::make_unique<raw_serial>(sim_.serial_path(index_));
    }
    // The 0 ms pause replaces the client's default of 50 ms, which keeps the long tables quick;
    // the command still goes out in two writes.
    std::string q(const std::string& command) { return port_->ask(command, 0ms); }
    // strtod takes the leading number and gives 0 for an empty reply, so a check that must tell
    // silence from a zero reading should compare the text from q().
    double v(const std::string& command) { return std::strtod(q(command).c_str(), nullptr); }
    // Builds a new scene each time, so whatever else the scene holds is at its default and nothing
    // carries over from an earlier call.
    void light(double amps) {
        zsim::scene s;
        s.steady_current = amps;
        sim_.set_scene(index_, s);
    }

    zsim::simulator sim_;
    int index_ = -1;
    std::unique_ptr<raw_serial> port_;
};

// Each fixed resistor is tried just below and just above its full scale: resistor 3 reads 2.9e-7 A
// but saturates at 3.1e-7 A. With 0 the meter follows the light from 5.0e-11 A to 5.0e-4 A, and
// 1.5e-3 A is too much even for its widest range.
TEST_F(MeterModel, RangesSaturateAboveTheirFullScale) {
    start(zsim::default_meter_config(1));
    struct {
        double amps;
        int resistor;
        bool saturated;
    } cases[] = {
        {9.0e-4, 1, false}, {1.2e-3, 1, true},   {2.9e-6, 2, false},  {3.1e-6, 2, true},
        {2.9e-7, 3, false}, {3.1e-7, 3, true},   {9.0e-11, 4, false}, {1.1e-10, 4, true},
        {5.0e-4, 0, false}, {5.0e-11, 0, false}, {1.5e-3, 0, true}, // 0: the meter ranges by itself
    };
    for (const auto& c : cases) {
        light(c.amps);
        ASSERT_EQ(q("usefeedbackrestemp " + std::to_string(c.resistor)), "0");
        double current = v("gc");
        if (c.saturated) {
            EXPECT_EQ(current, -500) << c.amps << " A on resistor " << c.resistor;
        } else {
            // The test levels have two significant digits, so they survive the trip through
            // decimal text and can be compared this tightly.
            EXPECT_DOUBLE_EQ(current, c.amps) << c.amps << " A on resistor " << c.resistor;
            EXPECT_DOUBLE_EQ(v("getcurrent"), c.amps);
        }
    }
}

// Generation 1 offers resistors 0 to 1, generation 2 up to 3 and generation 3 up to 4. The loop
// runs to 5, so every generation also meets at least one number it must refuse.
TEST_F(MeterModel, GenerationLimitsTheResistorsOffered) {
    struct {
        int generation;
        int highest;
    } cases[] = {{1, 1}, {2, 3}, {3, 4}};
    for (const auto& c : cases) {
        auto config = zsim::default_meter_config(1);
        config.id.generation = c.generation;
        zsim::simulator sim;
        int m = sim.add_serial_meter(config);
        raw_serial port(sim.serial_path(m));
        EXPECT_EQ(port.ask("getgeneration", 0ms), std::to_string(c.generation));
        for (int r = 0; r <= 5; ++r) {
            bool offered = r <= c.highest;
            // The first character is enough: success is "0" and an error code starts with a minus
            // sign. An empty reply matches neither and fails.
            EXPECT_EQ(port.ask("usefeedbackrestemp " + std::to_string(r), 0ms).substr(0, 1),
                      offered ? "0" : "-")
                << "generation " << c.generation << " resistor " << r;
        }
        // The loop ended on a refused number, so the highest one is set again here before the
        // queries and the simulator's own view are compared with it.
        EXPECT_EQ(port.ask("usefeedbackres " + std::to_string(c.highest), 0ms), "0");
        EXPECT_EQ(port.ask("usefeedbackres", 0ms), std::to_string(c.highest)) << "query without a number";
        EXPECT_EQ(port.ask("getfeedbackresnumber", 0ms), std::to_string(c.highest));
        EXPECT_EQ(sim.feedback_resistor(m), c.highest);
    }
}

TEST_F(MeterModel, LightLevelNeedsAFactorAndSaturatesWithTheCurrent) {
    start(zsim::default_meter_config(1));
    light(2.0e-6);
    EXPECT_EQ(q("getcalfactor"), "0");
    EXPECT_EQ(v("getirradiance"), -500) << "no factor in use at power-up";
    EXPECT_EQ(q("getcalfactor  2"), "Radiometric 1.000e+02");
    EXPECT_LT(v("getcalfactor  3"), 0) << "no such factor";
    EXPECT_LT(v("usecalfactortemp  3"), 0);
    EXPECT_EQ(q("usecalfactortemp  1"), "0");
    EXPECT_EQ(q("getcalfactor"), "1");
    // Factor 1 is 2.5e5, so 2.0e-6 A reads as 0.5.
    EXPECT_DOUBLE_EQ(v("getirradiance"), 2.0e-6 * 2.5e5);
    EXPECT_EQ(q("usefeedbackrestemp 3"), "0"); // 300 nA full scale
    // 2.0e-6 A is above the 3.0e-7 A of resistor 3. With a factor in use the light level has its
    // own saturation code, different from that of the current.
    EXPECT_EQ(v("getirradiance"), -502);
    EXPECT_EQ(v("gc"), -500);
    EXPECT_EQ(q("usecalfactor 0"), "0");
    // The current is still saturated here, so a missing factor takes precedence over saturation.
    EXPECT_EQ(v("getirradiance"), -500);

    auto config = zsim::default_meter_config(2);
    config.factor_in_use = 2;
    zsim::simulator sim;
    raw_serial port(sim.serial_path(sim.add_serial_meter(config)));
    EXPECT_EQ(port.ask("getcalfactor", 0ms), "2") << "configured factor in use at power-up";
}

TEST_F(MeterModel, BiasZeroLevelAndUserDark) {
    auto config = zsim::default_meter_config(1);
    start(config);
    EXPECT_EQ(q("getbias"), "0.00");
    EXPECT_EQ(q("set5vbias"), "0");
    EXPECT_EQ(v("getbias"), 5.0);
    EXPECT_EQ(q("set0vbias"), "0");
    EXPECT_EQ(v("getbias"), 0.0);

    light(4.0e-7);
    // The level is recorded from the light at this moment, so light() has to come first: 1.0e-6 A
    // later reads as 1.0e-6 - 4.0e-7 = 6.0e-7 A.
    EXPECT_EQ(q("setambientlevel"), "0");
    light(1.0e-6);
    EXPECT_NEAR(v("gc"), 6.0e-7, 1e-15) << "zero level subtracted";
    EXPECT_EQ(q("clearambientlevel"), "0");
    EXPECT_DOUBLE_EQ(v("gc"), 1.0e-6);
    EXPECT_LT(v("useuserdark"), 0) << "no dark recorded yet";
    EXPECT_EQ(q("setuserdark"), "0");
    EXPECT_EQ(q("useuserdark"), "0");
    EXPECT_NEAR(v("gc"), 0.0, 1e-15);

    config.bias_supported = false;
    zsim::simulator sim;
    raw_serial port(sim.serial_path(sim.add_serial_meter(config)));
    // Without bias support only switching it on is refused; switching it off still succeeds.
    EXPECT_EQ(std::strtod(port.ask("set5vbias", 0ms).c_str(), nullptr), -999);
    EXPECT_EQ(port.ask("set0vbias", 0ms), "0");
}

TEST_F(MeterModel, OtherReadingsAnswerNumbers) {
    start(zsim::default_meter_config(1));
    light(5.0e-4);
    EXPECT_EQ(q("usefeedbackrestemp 1"), "0");
    // Resistor 1 saturates around 1.0e-3 A, so 5.0e-4 A is half of it and 1.25 V implies 2.5 V at
    // full scale.
    EXPECT_NEAR(v("getvoltage"), 1.25, 1e-9) << "half of full scale";
    EXPECT_EQ(q("set100perc"), "0");
    EXPECT_DOUBLE_EQ(v("get100perc"), 5.0e-4);
    light(5.0e-5);
    // The reference was taken at 5.0e-4 A, so 5.0e-5 A is 10 percent, and the optical density is
    // -log10(0.1) = 1.
    EXPECT_NEAR(v("gettrans"), 10.0, 1e-9);
    EXPECT_NEAR(v("getod"), 1.0, 1e-9);
    EXPECT_GT(v("gettemp"), 20.0);
    EXPECT_GT(v("getambienttemp"), 15.0);
    EXPECT_EQ(q("setirrthresholdlow 1.234e-05"), "0");
    EXPECT_EQ(q("getirrthresholdlow"), "1.234e-05");
    EXPECT_EQ(q("getvoltagestage"), "1");
}

TEST_F(MeterModel, NoiseStaysAroundTheLevel) {
    auto config = zsim::default_meter_config(1);
    config.light.steady_current = 1.0e-6;
    // The noise is set in the configuration because light() would send a scene without it.
    config.light.noise_fraction = 0.01;
    start(config);
    // Both start beyond any expected reading, so the first one replaces them. Equal readings would
    // leave lo == hi and fail, and the 10 percent bounds leave ample room around 1 percent noise.
    double lo = 1, hi = 0;
    for (int i = 0; i < 20; ++i) {
        double c = v("gc");
        lo = std::min(lo, c);
        hi = std::max(hi, c);
    }
    EXPECT_LT(lo, hi) << "readings vary";
    EXPECT_GT(lo, 0.9e-6);
    EXPECT_LT(hi, 1.1e-6);
}

} // namespace
