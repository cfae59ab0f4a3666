// Flash capture, its summary and log, and the peak stream, as a client sees them on the wire.
#include "raw_client.h"
#include "simulator/simulator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace zsim_test;

namespace {

using steady = std::chrono::steady_clock;

// Reads the number at the start of the text and ignores the rest, so a log line such as
// "0.000020,0.25" gives its time. Text without a leading number gives 0, so a result of 0 does not
// prove that a zero was sent.
double num(const std::string& s) {
    return std::strtod(s.c_str(), nullptr);
}

std::string strip(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// The members stand in the order of their fields on the line; parse_summary pairs them by
// position.
struct summary {
    double peak, average, integral, over_10, percent;
};

// Reads a summary line the way the program does: single spaces, fields 2, 5, 8, 11, 14.
std::optional<summary> parse_summary(const std::string& line) {
    // A summary has to begin with a word. "0" is the answer while a capture is pending and "-512"
    // is a bare code, so both are turned away, as is a line that starts with any other non-zero
    // number.
    if (line.rfind("0", 0) == 0 || line.rfind("-5", 0) == 0 || num(line) != 0.0)
        return std::nullopt; // the program would poll again, or take it as a code
    auto f = split_single_spaces(line);
    // The last value sits at index 14, so 15 fields are the least that can be read.
    if (f.size() < 15)
        return std::nullopt;
    summary s{};
    // out and pos run in parallel: the field at pos[i] goes to *out[i]. A change to one needs the
    // same change to the other.
    double* out[] = {&s.peak, &s.average, &s.integral, &s.over_10, &s.percent};
    int pos[] = {2, 5, 8, 11, 14};
    for (int i = 0; i < 5; ++i) {
        // One field that is not a number fails the whole line; num() would turn it into 0 and hide
        // the damage.
        auto v = strict_number(f[static_cast<std::size_t>(pos[i])]);
        if (!v)
            return std::nullopt;
        *out[i] = *v;
    }
    return s;
}

// In this scene the steady light gives 1.0e-6 x 2.5e5 = 0.25 units, and the top of the flash,
// which adds to it, 5.01e-4 x 2.5e5 = 125.25 units. Feedback resistor 1 has a full scale of 1 mA,
// so the peak fills 50.1 % of it. The limits in the tests below rest on these numbers.
zsim::meter_config flash_meter() {
    auto c = zsim::default_meter_config(1);
    c.factor_in_use = 1; // 2.5e5 units per ampere
    c.feedback_resistor = 1;
    c.light.steady_current = 1.0e-6;
    c.light.flash_peak_current = 5.0e-4;
    c.light.flash_duration_ms = 10.0;
    c.light.flash_delay_ms = 2.0;
    return c;
}

// Each test gets its own simulator and has to call start() before q() or flash(), because port_ is
// null until then.
class Capture : public ::testing::Test {
protected:
    void start(const zsim::meter_config& c) {
        index_ = sim_.add_serial_meter(c);
        port_ = std::make_unique<raw_serial>(sim_.serial_path(index_));
    }
    std::string q(const std::string& command) { return strip(port_->ask(command, 0ms)); }
    // A failed parse is recorded with EXPECT, since ASSERT cannot be used in a function that
    // returns a value. The caller then goes on with a summary of zeros.
    summary flash() {
        auto s = parse_summary(q("getflash"));
        EXPECT_TRUE(s);
        return s.value_or(summary{});
    }

    zsim::simulator sim_;
    int index_ = -1;
    // Declared after sim_, so it is destroyed first: the port closes while the simulator still
    // exists.
    std::unique_ptr<raw_serial> port_;
};

TEST_F(Capture, ManualCaptureSummaryComesFromTheScene) {
    start(flash_meter());
    // Before the first capture the meter still sends a full summary line, with the code -501 in
    // place of the peak.
    EXPECT_EQ(parse_summary(q("getflash")).value_or(summary{}).peak, -501) << "nothing captured yet";

    // Taken before the command goes out, so the time measured below includes the whole 300 ms
    // capture.
    auto t0 = steady::now();
    port_->send("captureflash 3 low 0.000000e+00 2 1 0 300 0 0", 0ms);
    // Two replies are now due on one line and both read "0". The first answers this query at once,
    // the second ends the capture; the elapsed time checked below tells them apart.
    EXPECT_EQ(q("getflash"), "0") << "still sampling";
    EXPECT_TRUE(sim_.status(index_).capture_running);
    EXPECT_EQ(strip(port_->read_line(2000ms).value_or("")), "0") << "the capture's own reply";
    EXPECT_GE(steady::now() - t0, 300ms);

    summary s = flash();
    double peak = (1.0e-6 + 5.0e-4) * 2.5e5;
    EXPECT_NEAR(s.peak, peak, peak * 1e-3);
    EXPECT_NEAR(s.percent, 50.1, 0.01);
    EXPECT_GT(s.over_10, 8.5e-3); // about 9.2 ms of a 10 ms flash lies above 10 % of its peak
    EXPECT_LT(s.over_10, 10.0e-3);
    EXPECT_NEAR(s.integral, s.average * 0.300, s.integral * 1e-3) << "integral = average x duration";
    // The flash adds 125.25 x 0.75 x 0.010 = 0.939 and the steady light 0.25 x 0.300 = 0.075,
    // together about 1.014.
    EXPECT_NEAR(s.integral, peak * 0.75 * 0.010 + 1.0e-6 * 2.5e5 * 0.300, 0.05);
    EXPECT_FALSE(sim_.log_holds_data(index_)) << "not kept without capture-to-flash";
}

// The sixth word of the command is the gain. It divides the 1 mA full scale, and the peak is cut
// off at what remains: 5.01e-4 A is 50.1 % of the range at gain 1, but at gains 2 and 3 it fills
// the range and reads 100 %.
TEST_F(Capture, SensitivityNarrowsTheRangeUntilItSaturates) {
    start(flash_meter());
    struct {
        int gain;
        double percent;
    } cases[] = {{1, 50.1}, {2, 100.0}, {3, 100.0}};
    for (const auto& c : cases) {
        // A refused capture must end the test here, or the summary read next would not belong to
        // this gain.
        ASSERT_EQ(q("captureflash 3 low 0.000000e+00 2 " + std::to_string(c.gain) + " 0 20 0 0"), "0");
        summary s = flash();
        EXPECT_NEAR(s.percent, c.percent, 0.01) << "gain " << c.gain;
        EXPECT_NEAR(s.peak, std::min(5.01e-4, 1.0e-3 / zsim::gain_stage_divisor(c.gain)) * 2.5e5, 0.1);
        // The gain given to the capture stays in force afterwards.
        EXPECT_EQ(q("getvoltagestage"), std::to_string(c.gain));
    }
}

// Minimums are given in display units. 300 units are 300 / 2.5e5 = 1.2 mA, above the 1 mA range.
// 30 units are 0.12 mA, which fits at gain 1 and is refused because gain 3 narrows the range. The
// malformed command lacks its last two words.
TEST_F(Capture, RefusalsAndTimeOutsAnswerTheirCodes) {
    auto no_flash = flash_meter();
    no_flash.light.flash_peak_current = 0.0;
    auto no_factor = flash_meter();
    no_factor.factor_in_use = 0;
    struct {
        const char* name;
        zsim::meter_config config;
        std::string command;
        int code;
    } cases[] = {
        {"no factor", no_factor, "captureflash 3 low 0.000000e+00 2 1 0 20 0 0", -510},
        {"minimum above range", flash_meter(), "captureflash 2 low 3.000000e+02 2 1 0 20 0 0", -513},
        {"minimum above high sensitivity range", flash_meter(),
         "captureflash 2 low 3.000000e+01 2 3 0 20 0 0", -513},
        {"no flash for the light level", no_flash, "captureflash 2 low 1.000000e+00 0 1 0 20 0 0", -512},
        {"trigger input never fires", flash_meter(), "captureflash 0 high 0.000000e+00 0 1 0 20 0 0", -512},
        {"malformed", flash_meter(), "captureflash 3 low 0 2 1 0 20", -999},
    };
    for (const auto& c : cases) {
        // A new simulator for each row keeps the summary of one refusal from passing for that of
        // the next.
        zsim::simulator sim;
        raw_serial port(sim.serial_path(sim.add_serial_meter(c.config)));
        EXPECT_EQ(num(port.ask(c.command, 0ms)), c.code) << c.name;
        if (c.code != -999) {
            // parse_summary turns away lines that begin with "-5", so this also proves that the
            // code sits in the peak field of a normal summary and not at the start of the line.
            auto s = parse_summary(strip(port.ask("getflash", 0ms)));
            ASSERT_TRUE(s) << c.name;
            EXPECT_EQ(s->peak, c.code) << "the summary carries the code: " << c.name;
        }
    }
}

TEST_F(Capture, TriggersWaitForTheirEvent) {
    // The threshold of 10 units lies between the steady 0.25 and the peak of 125.25, so the flash
    // alone can cross it.
    start(flash_meter());
    // Light level: triggers on the flash's rising edge, 2 ms after arming.
    EXPECT_EQ(q("captureflash 2 low 1.000000e+01 2 1 0 20 0 0"), "0");
    EXPECT_GT(flash().peak, 100.0);

    // Trigger input: waits for the line, then captures.
    auto t0 = steady::now();
    port_->send("captureflash 0 high 0.000000e+00 5 1 0 20 0 0", 0ms);
    // An empty read shows that the capture is still waiting; the getflash after it gets the same
    // "0" as during sampling.
    EXPECT_FALSE(port_->read_line(150ms)) << "no trigger yet";
    EXPECT_EQ(q("getflash"), "0");
    // The event has to come after the checks above, which need a capture that is still armed.
    sim_.fire_trigger(index_);
    EXPECT_EQ(strip(port_->read_line(1000ms).value_or("")), "0");
    EXPECT_LT(steady::now() - t0, 2s);
    EXPECT_GT(flash().peak, 100.0);

    // Trigger output with a scene that fires it by itself.
    zsim::scene s = flash_meter().light;
    // With a delay set, the scene raises the trigger 30 ms later without a call to fire_trigger().
    s.trigger_delay_ms = 30;
    sim_.set_scene(index_, s);
    EXPECT_EQ(q("captureflash 1 low 0.000000e+00 2 1 0 20 0 0"), "0");
    EXPECT_GT(flash().peak, 100.0);
}

// Lines keep their line ends. The result is shorter than n if the meter stays silent for 2 s, so
// callers check the size before they index it.
std::vector<std::string> read_lines(raw_serial& port, std::size_t n) {
    std::vector<std::string> out;
    while (out.size() < n) {
        auto l = port.read_line(2000ms);
        if (!l)
            break;
        out.push_back(*l);
    }
    return out;
}

// Samples are 20 us apart until the log would grow too long, then the interval is stretched. 80 ms
// / 20 us gives 4000 samples; 200 ms would need 10000, so the interval becomes 49 us and 200000 /
// 49 gives 4081.
TEST_F(Capture, LogBlockHoldsTheSamplesUntilErased) {
    start(flash_meter());
    struct {
        int duration_ms, count, interval_us;
    } cases[] = {{80, 4000, 20}, {200, 4081, 49}, {1, 50, 20}};
    for (const auto& c : cases) {
        ASSERT_EQ(q("captureflash 3 low 0.000000e+00 2 1 0 " + std::to_string(c.duration_ms) + " 1 0"), "0");
        EXPECT_TRUE(sim_.log_holds_data(index_));
        // Refused although this capture does not ask for a log itself: its ninth word is 0.
        EXPECT_EQ(q("captureflash 3 low 0.000000e+00 2 1 0 20 0 0"), "-511") << "log kept";

        port_->send("getlogdata", 0ms);
        // Three header lines come before the samples: count, column code and interval.
        auto lines = read_lines(*port_, static_cast<std::size_t>(c.count) + 3);
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.count) + 3);
        EXPECT_EQ(lines[0], std::to_string(c.count) + "\r\n");
        EXPECT_EQ(lines[1], "32\r\n") << "light level column";
        EXPECT_EQ(lines[2], std::to_string(c.interval_us) + "\r\n");
        for (int i = 0; i < c.count; ++i) {
            const std::string& l = lines[static_cast<std::size_t>(i) + 3];
            auto comma = l.find(',');
            ASSERT_NE(comma, std::string::npos) << l;
            // num() stops at the comma and so reads the time; the tolerance is one unit of its
            // sixth decimal.
            EXPECT_NEAR(num(l), i * c.interval_us * 1e-6, 1e-6) << l;
            ASSERT_TRUE(strict_number(l.substr(comma + 1))) << l;
        }
        EXPECT_EQ(port_->read_for(50ms), "") << "nothing after the block";

        EXPECT_EQ(q("stoplogdata"), "0");
        // The next round depends on this, as its capture would otherwise be refused with -511.
        EXPECT_EQ(q("eraselogdata"), "0");
        EXPECT_FALSE(sim_.log_holds_data(index_));
        EXPECT_EQ(q("getlogdata"), "0") << "empty log";
    }
}

TEST_F(Capture, OnlyAboveMinimumKeepsTheBrightSamples) {
    start(flash_meter());
    ASSERT_EQ(q("captureflash 2 low 1.000000e+02 2 1 2 20 1 1"), "0");
    port_->send("getlogdata", 0ms);
    // The count line is consumed here, so two header lines remain and the samples start at index 2
    // below.
    int count = static_cast<int>(num(port_->read_line().value_or("")));
    EXPECT_GT(count, 100);
    // 20 ms at 20 us would give 1000 samples without the filter.
    EXPECT_LT(count, 1000); // of 1000 samples, only those above 100 units
    auto lines = read_lines(*port_, static_cast<std::size_t>(count) + 2);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(count) + 2);
    for (std::size_t i = 2; i < lines.size(); ++i)
        EXPECT_GT(num(lines[i].substr(lines[i].find(',') + 1)), 100.0);
}

TEST(WirelessCapture, LogIsOneDatagramPerLine) {
    zsim::simulator sim;
    std::string ip = test_address(0);
    int port = zsim::free_udp_port();
    sim.add_wireless_meter(flash_meter(), ip, port);
    raw_udp link(ip, port);
    ASSERT_EQ(link.ask("captureflash 3 low 0.000000e+00 2 1 0 10 1 0"), "0");
    link.send("getlogdata");
    std::vector<std::string> got;
    while (auto d = link.receive(500ms))
        got.push_back(d->text);
    // 10 ms at 20 us gives 500 samples, plus three header lines. The loop above ends on 500 ms of
    // silence and not on a count, so surplus datagrams would show here.
    ASSERT_EQ(got.size(), 503u);
    EXPECT_EQ(got[0], "500");
    EXPECT_EQ(got[1], "32");
    EXPECT_EQ(got[2], "20");
    EXPECT_EQ(got[3].substr(0, 9), "0.000000,");
}

TEST(SerialPacing, ReplyBlockTakesItsWireTime) {
    auto c = flash_meter();
    c.baud_pacing = 115200;
    zsim::simulator sim;
    raw_serial port(sim.serial_path(sim.add_serial_meter(c)));
    ASSERT_EQ(port.ask("captureflash 3 low 0.000000e+00 2 1 0 2 1 0", 0ms), "0");
    port.send("getlogdata", 0ms);
    auto t0 = steady::now();
    std::size_t bytes = 0;
    int lines = 0;
    // 2 ms at 20 us gives 100 samples, and three header lines make 103.
    for (; lines < 103; ++lines) {
        auto line = port.read_line(1000ms);
        if (!line)
            break;
        bytes += line->size();
    }
    auto took = std::chrono::duration<double>(steady::now() - t0).count();
    ASSERT_EQ(lines, 103);
    // The meter keeps to the baud rate over the whole block: a slow pace (late wake-ups adding up)
    // would make a log download look slow, a fast one would hide the program's own cost.
    double wire = static_cast<double>(bytes) * 10.0 / 115200.0;
    EXPECT_GT(took, 0.98 * wire) << bytes << " bytes";
    EXPECT_LT(took, 1.2 * wire + 0.05) << bytes << " bytes";
}

class PeakStream : public Capture {
protected:
    // Pulses come every 50 ms and last 5 ms. Their top is 1.01e-4 x 2.5e5 = 25.25 units over a
    // steady 0.25, a ratio of 101, so a factor of 5 triggers and a factor of 1000 does not.
    static zsim::meter_config pulsing() {
        auto c = flash_meter();
        c.light.flash_peak_current = 0.0;
        c.light.pulse_rate_hz = 20.0;
        c.light.pulse_width_ms = 5.0;
        c.light.pulse_peak_current = 1.0e-4;
        return c;
    }
    // Lines after the ack up to and including "END".
    std::vector<std::string> stream(const std::string& command) {
        port_->send(command, 0ms);
        EXPECT_EQ(strip(port_->read_line().value_or("")), "0") << "armed";
        std::vector<std::string> lines;
        // Ends at "END" or after 3 s of silence, so the caller has to check the last line to know
        // which it was.
        while (auto l = port_->read_line(3000ms)) {
            lines.push_back(strip(*l));
            if (lines.back() == "END")
                break;
        }
        return lines;
    }
};

TEST_F(PeakStream, TriggerEdgeGetsFinePointsAndTheRestCoarseOnesWithinTheProgramsLines) {
    start(pulsing());
    // 1000 ms is the longest capture the program offers; it keeps at most 300 lines, "END" included,
    // and needs the "END" to know where the capture's data ends.
    for (int capture_ms : {50, 1000}) {
        auto lines = stream("startpeak 5.000 " + std::to_string(capture_ms));
        ASSERT_GE(lines.size(), 10u);
        ASSERT_EQ(lines.back(), "END") << capture_ms << " ms";
        // Coarse points every 5 ms make about 200 lines in 1000 ms, which leaves roughly 100 for
        // the fine points and "END".
        EXPECT_LE(lines.size(), 300u) << capture_ms << " ms";
        std::vector<double> t, level;
        // The bound leaves out "END", which has no comma.
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            auto comma = lines[i].find(',');
            ASSERT_NE(comma, std::string::npos) << lines[i];
            t.push_back(num(lines[i]));
            level.push_back(num(lines[i].substr(comma + 1)));
        }
        EXPECT_GT(t.front(), 0.0) << "the first point has a time above 0";
        int fine = 0;
        bool coarse = false;
        for (std::size_t i = 1; i < t.size(); ++i) {
            double gap = t[i] - t[i - 1];
            EXPECT_GT(gap, 0.0);
            if (gap < 100e-6) {
                ++fine;
                EXPECT_LT(t[i], 2e-3) << "fine points only around the trigger, 1 ms into the window";
            }
            // One step of 5 ms is enough to set the flag.
            coarse |= std::fabs(gap - 5e-3) < 1e-6;
        }
        EXPECT_GE(fine, 10);
        EXPECT_TRUE(coarse);
        double top = *std::max_element(level.begin(), level.end());
        EXPECT_NEAR(top, 1.01e-4 * 2.5e5, 0.1);
        EXPECT_NEAR(*std::min_element(level.begin(), level.end()), 1.0e-6 * 2.5e5, 0.01);
        EXPECT_LT(t.back(), capture_ms * 1e-3 + 0.0005);
    }

    // A factor below 1 triggers on a fall: the end of a pulse drops the level to about 0.01 of
    // what it was, well under 0.2.
    auto fall = stream("startpeak 0.200 50");
    EXPECT_EQ(fall.back(), "END");
    EXPECT_GT(fall.size(), 10u);
}

TEST_F(PeakStream, SaturationLinesWhenThePulseExceedsTheRange) {
    start(pulsing());
    ASSERT_EQ(q("usefeedbackrestemp 2"), "0"); // 3 uA full scale, pulse 101 uA
    auto lines = stream("startpeak 5.000 50");
    ASSERT_EQ(lines.back(), "END");
    // A saturated sample is a bare "-500" without time or comma. The check after this one wants
    // ordinary points too, which come from the 1 uA between the pulses.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "-500"), lines.end());
    EXPECT_GT(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find(',') != std::string::npos; }),
              0);
}

TEST_F(PeakStream, StopCancelsAndNoChangeNeverTriggers) {
    start(pulsing());
    port_->send("startpeak 1000.000 50", 0ms); // the pulses are far below 1000 x the level
    EXPECT_EQ(strip(port_->read_line().value_or("")), "0");
    // 200 ms covers four pulse periods, so pulses did pass without a trigger. The window ends
    // silently, without an "END".
    EXPECT_EQ(port_->read_for(200ms), "");
    EXPECT_TRUE(sim_.status(index_).peak_stream_armed == false);
    port_->send("startpeak 5.000 50", 0ms);
    EXPECT_EQ(strip(port_->read_line().value_or("")), "0");
    EXPECT_TRUE(sim_.status(index_).peak_stream_armed);
    // The next line after the ack has to be the answer to the stop, so no point may have been sent
    // before it.
    EXPECT_EQ(q("stoppeak"), "0");
    EXPECT_EQ(port_->read_for(200ms), "") << "nothing after the stop";
}

} // namespace
