// Start-up, the live reading loop and the exit, against simulated meters: what each meter receives
// from the moment the window is shown, what the display shows for readings and result codes, the
// live-reading pause, a read or write failure, and the two ways of closing the window.
#include "window_fixture.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Brellan::testing::window_under_test;
using commands = std::vector<std::string>;

const QString no_devices_message = QStringLiteral(
    "No Devices Detected.\r\n\r\nEnsure other programs (other copies of Vexa, Pilo, Quen, etc.) are not "
    "accessing the device.\r\n\r\nExiting Program.");
const QString read_write_error =
    QStringLiteral("Read or Write Error.\n\rCheck Device Connectivity.\n\rApplication Closing.");

// Runs the application's own event loop, as the program does, until something ends it.
int run_application_loop(int limit_ms) {
    QTimer::singleShot(limit_ms, [] { QCoreApplication::exit(99); });
    return QApplication::exec();
}

// Two serial meters and one wireless meter: the first holds a friendly name and a calibration factor
// in use, each of a different generation.
window_under_test three_meters() {
    auto first = Brellan::test_support::default_meter_config(0);
    first.id.friendly_name = "Bench-A";
    first.id.generation = 3;
    first.factors = {zsim::calibration_factor{"Visible", "2.0e+03", 2.0e3}};
    first.factor_in_use = 1;
    first.light.steady_current = 1.25e-6;
    auto second = Brellan::test_support::default_meter_config(1);
    second.id.generation = 2;
    auto wireless = Brellan::test_support::default_meter_config(2);
    wireless.id.generation = 1;
    return window_under_test({first, second}, {wireless});
}

// The commands after start-up's fixed part must be live readings, current then light level, and
// nothing else.
void expect_only_live_readings(const commands& sent, std::size_t from) {
    ASSERT_GE(sent.size(), from + 2) << "at least one live reading";
    for (std::size_t i = from; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i], (i - from) % 2 == 0 ? "gc" : "getirradiance") << "command " << i;
    }
}

TEST(Form1Startup, NoMeterShowsTheMessageAndEnds) {
    window_under_test t(0, 0);
    t.window->show();
    EXPECT_EQ(run_application_loop(20000), 0) << "start-up asked the application to exit";
    EXPECT_EQ(t.dialogs->messages, QStringList{no_devices_message});
    EXPECT_EQ(t.window->DeviceTreeView->topLevelItemCount(), 0);
    EXPECT_TRUE(t.window->DefaultMessagePanel->isHidden());
    EXPECT_FALSE(t.window->pr_devices_initialized);
    EXPECT_FALSE(t.window->pr_doBackgroundWorker);
    EXPECT_EQ(t.window->MainDataDisplayTB->text(), Brellan::testing::initial_display_text)
        << "no reading taken";
}

TEST(Form1Startup, SerialAndWirelessMetersReceiveTheStartUpCommands) {
    window_under_test t = three_meters();
    ASSERT_TRUE(t.start_and_wait_for_first_reading());
    ASSERT_TRUE(t.wait_for_cycles(0, 2));
    Brellan::Form1& w = *t.window;
    EXPECT_TRUE(t.dialogs->messages.isEmpty()) << t.dialogs->messages.join(" | ").toStdString();

    // The tree shows the meters in discovery order, the first one selected.
    ASSERT_TRUE(w.pr_zorvik_id.has_value());
    const std::vector<std::string> ids = {"Bench-A", "AUX20001", "AUX20002"};
    EXPECT_EQ(*w.pr_zorvik_id, ids);
    ASSERT_EQ(w.DeviceTreeView->topLevelItemCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(w.DeviceTreeView->topLevelItem(i)->text(0).toStdString(), ids[static_cast<std::size_t>(i)]);
        EXPECT_EQ(w.DeviceTreeView->topLevelItem(i)->checkState(0), Qt::Unchecked);
    }
    EXPECT_EQ(w.DeviceTreeView->currentItem(), w.DeviceTreeView->topLevelItem(0));
    EXPECT_EQ(w.pr_selected_device, "Bench-A");
    EXPECT_FALSE(w.pr_checked_devices.has_value());

    // The window state after start-up.
    EXPECT_TRUE(w.pr_devices_initialized);
    EXPECT_TRUE(w.pr_doBackgroundWorker);
    EXPECT_EQ(w.pr_BackgroundWorkerTask, 3);
    EXPECT_EQ(w.pr_sig_figs, 3);
    EXPECT_EQ(w.pr_getpeaks_res_num, 1);
    EXPECT_TRUE(w.pr_auto_range);
    EXPECT_EQ(w.SelectedDeviceRangeSelectionCB->currentIndex(), 0);
    EXPECT_EQ(w.CheckedDevicesRangeSelectionCB->currentIndex(), 0);
    EXPECT_TRUE(w.DefaultMessagePanel->isHidden());
    EXPECT_EQ(w.MainFactorSelectUD->value(), 1);
    EXPECT_EQ(w.MainFactorIDLabel->text(), "Visible");
    EXPECT_EQ(w.MainDataDisplayTB->text(), "1.250e-6");

    // What each meter received: probe and identity queries, resistor 1 not saved, then for the
    // selected meter its factor (selected once more by the factor box) and bias, and live readings.
    const commands identity_serial = {"badcmd",       "echooff",        "getmodelname",
                                      "getfwversion", "getauxserialno", "getfriendlyname"};
    const commands start_range = {"usefeedbackres", "usefeedbackrestemp 1"};
    commands selected = identity_serial;
    selected.insert(selected.end(), start_range.begin(), start_range.end());
    for (const char* c : {"getcalfactor", "getcalfactor  1", "usecalfactortemp  1", "getcalfactor",
                          "getcalfactor  1", "getbias"}) {
        selected.push_back(c);
    }
    const commands sent0 = t.meters.sim().received_commands(0);
    ASSERT_GE(sent0.size(), selected.size());
    EXPECT_EQ(commands(sent0.begin(), sent0.begin() + static_cast<std::ptrdiff_t>(selected.size())),
              selected);
    expect_only_live_readings(sent0, selected.size());

    commands other_serial = identity_serial;
    other_serial.insert(other_serial.end(), start_range.begin(), start_range.end());
    EXPECT_EQ(t.meters.sim().received_commands(1), other_serial);
    commands other_wireless = {"getcurrent",   "echooff",        "getmodelname",
                               "getfwversion", "getauxserialno", "getfriendlyname"};
    other_wireless.insert(other_wireless.end(), start_range.begin(), start_range.end());
    EXPECT_EQ(t.meters.sim().received_commands(t.meters.wireless_index(0)), other_wireless);

    for (int m = 0; m < 3; ++m) {
        EXPECT_EQ(t.meters.sim().feedback_resistor(m), 1) << "meter " << m;
        EXPECT_EQ(w.pr_zorvik->get_flash_voltage_sensitivity(ids[static_cast<std::size_t>(m)]), 0);
    }
}

// A friendly name stored with a character beyond ASCII ("Büro", held by the meter in the 8-bit set)
// is the meter's id at the next start: the tree shows it, the live reading reads that meter and the
// About box names it.
TEST(Form1Startup, MeterWithAnEightBitFriendlyNameIsShownAndRead) {
    auto named = Brellan::test_support::default_meter_config(0);
    named.id.friendly_name = "B\xFCro";
    named.light.steady_current = 2.5e-6;
    window_under_test t({Brellan::test_support::default_meter_config(1), named}, {});
    ASSERT_TRUE(t.start_and_wait_for_first_reading());
    Brellan::Form1& w = *t.window;
    const QString buero = QStringLiteral("B\u00FCro");
    ASSERT_EQ(w.DeviceTreeView->topLevelItemCount(), 2);
    EXPECT_EQ(w.DeviceTreeView->topLevelItem(1)->text(0), buero);

    w.DeviceTreeView->setCurrentItem(w.DeviceTreeView->topLevelItem(1));
    EXPECT_EQ(w.pr_selected_device, buero.toStdString());
    EXPECT_TRUE(t.wait_for_cycles(1, 2));
    QApplication::processEvents();
    EXPECT_EQ(w.MainDataDisplayTB->text(), "2.500e-6");

    // Selected and checked, it takes the checked meters' range like any other.
    w.DeviceTreeView->topLevelItem(1)->setCheckState(0, Qt::Checked);
    ASSERT_TRUE(w.pr_checked_devices.has_value());
    EXPECT_EQ(*w.pr_checked_devices, std::vector<std::string>{buero.toStdString()});
    w.CheckedDevicesRangeSelectionCB->setCurrentIndex(4);
    EXPECT_EQ(t.meters.sim().feedback_resistor(1), 2);
    EXPECT_EQ(w.SelectedDeviceRangeSelectionCB->currentIndex(), 4);

    w.aboutToolStripMenuItem->trigger();
    ASSERT_FALSE(t.dialogs->messages.isEmpty());
    EXPECT_TRUE(t.dialogs->messages.back().contains(QStringLiteral("Friendly Name=") + buero + "\r\n"));
    EXPECT_EQ(t.dialogs->messages.size(), 1) << t.dialogs->messages.join(" | ").toStdString();
}

// One run of the live loop through the display rules: a value, "Low" under the range's threshold,
// result codes that leave the text, the light level with and without a factor, and the decimals.
TEST(Form1Startup, LiveDisplayFollowsReadingsCodesSwitchAndDecimals) {
    auto with_factor = Brellan::test_support::default_meter_config(0);
    with_factor.factors = {zsim::calibration_factor{"Visible", "1.0e+03", 1.0e3}};
    with_factor.factor_in_use = 1;
    with_factor.light.steady_current = 2.5e-6;
    auto without_factor = Brellan::test_support::default_meter_config(1);
    window_under_test t({with_factor}, {without_factor});
    ASSERT_TRUE(t.start_and_wait_for_first_reading());
    Brellan::Form1& w = *t.window;
    auto& sim = t.meters.sim();
    const auto after_two_cycles = [&](int meter) {
        EXPECT_TRUE(t.wait_for_cycles(meter, 2));
        QApplication::processEvents();
        return w.MainDataDisplayTB->text();
    };
    EXPECT_EQ(after_two_cycles(0), "2.500e-6");

    // Below 40 nA on the 1 mA range.
    zsim::scene dim = with_factor.light;
    dim.steady_current = 1.0e-8;
    sim.set_scene(0, dim);
    EXPECT_EQ(after_two_cycles(0), "Low");

    // "-999" for every command: the display keeps its text.
    zsim::faults refusing;
    refusing.answer_999 = true;
    sim.set_faults(0, refusing);
    EXPECT_EQ(after_two_cycles(0), "Low");
    sim.set_faults(0, {});
    sim.set_scene(0, with_factor.light);

    // Light level (2.5e-6 A x 1000) with two decimals.
    w.MainDataDisplayButton->click();
    EXPECT_EQ(w.MainDataDisplayLabel->text(), "Light Level");
    w.MainLessSigFigButton->click();
    EXPECT_EQ(after_two_cycles(0), "2.50e-3");

    // The wireless meter has no factor for the light level.
    w.DeviceTreeView->setCurrentItem(w.DeviceTreeView->topLevelItem(1));
    EXPECT_EQ(after_two_cycles(t.meters.wireless_index(0)), "Need Factor");
    EXPECT_TRUE(t.dialogs->messages.isEmpty()) << t.dialogs->messages.join(" | ").toStdString();
}

TEST(Form1Startup, PausedLoopReadsAndShowsNothing) {
    window_under_test t(1, 0);
    ASSERT_TRUE(t.start_and_wait_for_first_reading());
    Brellan::Form1& w = *t.window;
    w.MainDataDisplayTB->setText("kept");
    w.begin_live_reading_pause(500);
    t.meters.sim().clear_received_commands(0);
    QTest::qWait(400); // the loop keeps cycling through the event loop meanwhile
    EXPECT_TRUE(t.meters.sim().received_commands(0).empty());
    EXPECT_EQ(w.MainDataDisplayTB->text(), "kept");
    w.end_live_reading_pause();
    EXPECT_TRUE(t.wait_for_cycles(0, 1));
}

// A wireless meter that stops answering holds the reading step for minutes while the transport sends
// again; the display keeps its last value. From 3 s without a new reading a line under the display
// says so, counting the seconds, until the next reading comes. An action's own pause is no silence.
TEST(Form1Startup, ReadingThatStopsComingIsShownAsNoReplyUntilTheNextOne) {
    using namespace std::chrono_literals;
    window_under_test t(0, 1);
    ASSERT_TRUE(t.start_and_wait_for_first_reading());
    Brellan::Form1& w = *t.window;
    auto* line = w.findChild<QLabel*>(QStringLiteral("MainDataStaleLabel"));
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(line->isVisible());
    const QString last = w.MainDataDisplayTB->text();

    // The meter answers again however this test ends: a window waiting on a silent meter would take
    // minutes to close.
    struct answering_again {
        zsim::simulator& sim;
        ~answering_again() { sim.set_faults(0, {}); }
    } answering{t.meters.sim()};
    zsim::faults silent;
    silent.no_reply = true;
    const auto silent_from = std::chrono::steady_clock::now();
    t.meters.sim().set_faults(0, silent);
    ASSERT_TRUE(QTest::qWaitFor([&] { return line->isVisible(); }, 5000));
    const auto shown_at = std::chrono::steady_clock::now();
    EXPECT_EQ(line->text().toStdString(), "No reply from the meter for 3 s");

    // The age counts from the last reading shown: the cycle whose light-level command the meter got
    // (and answered) last before it fell silent. The line comes 3 s after it, on the next tick of the
    // line's quarter-second timer; a loaded machine may add a little.
    const std::vector<zsim::received_command> log = t.meters.sim().received_command_log(0);
    auto last_answered = log.rend();
    for (auto c = log.rbegin(); c != log.rend(); ++c) {
        if (c->text == "getirradiance" && c->at < silent_from) {
            last_answered = c;
            break;
        }
    }
    ASSERT_NE(last_answered, log.rend());
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(shown_at - last_answered->at);
    EXPECT_GE(age, 3000ms);
    EXPECT_LT(age, 3000ms + 250ms + 250ms);

    EXPECT_TRUE(QTest::qWaitFor([&] { return line->text() == "No reply from the meter for 4 s"; }, 2000));
    EXPECT_EQ(w.MainDataDisplayTB->text(), last);

    t.meters.sim().set_faults(0, {});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !line->isVisible(); }, 3000));
    EXPECT_TRUE(t.dialogs->messages.isEmpty()) << t.dialogs->messages.join(" | ").toStdString();

    // Zero holds the live reading off the meter for 3.5 s: no line then, nor right after.
    w.MainZeroButton->click();
    EXPECT_FALSE(QTest::qWaitFor([&] { return line->isVisible(); }, 1000));
}

TEST(Form1Startup, ReadOrWriteErrorClosesTheWindow) {
    window_under_test t(2, 0);
    ASSERT_TRUE(t.start_and_wait_for_first_reading());
    ASSERT_TRUE(t.window->isVisible());
    t.meters.sim().hang_up(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !t.window->isVisible(); }, 10000));
    EXPECT_EQ(t.dialogs->messages, QStringList{read_write_error});
    // The loop ends with the window: the other meter receives nothing more.
    t.meters.sim().clear_received_commands(1);
    QTest::qWait(300);
    EXPECT_TRUE(t.meters.sim().received_commands(1).empty());
}

TEST(Form1Startup, ReadOrWriteErrorInTheLightLevelAloneClosesTheWindow) {
    // The display shows current, and the current reads fine; only the light-level reading, taken in
    // the same cycle, fails.
    window_under_test t(1, 0);
    ASSERT_TRUE(t.start_and_wait_for_first_reading());
    ASSERT_EQ(t.window->pr_BackgroundWorkerTask, 3);
    zsim::faults f;
    f.refusals.push_back({"getirradiance", -997});
    t.meters.sim().set_faults(0, f);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !t.window->isVisible(); }, 10000));
    EXPECT_EQ(t.dialogs->messages, QStringList{read_write_error});
}

TEST(Form1Startup, ExitPutsEveryMeterOnAutomaticRanging) {
    window_under_test t(2, 1);
    ASSERT_TRUE(t.start_and_wait_for_first_reading());
    const auto start = std::chrono::steady_clock::now();
    t.window->exitToolStripMenuItem->trigger();
    // The live-reading pause of 500 ms, three commands of at least 50 ms each, Exit's own 500 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1150));
    EXPECT_FALSE(t.window->isVisible());
    EXPECT_FALSE(t.window->pr_doBackgroundWorker);
    for (int m = 0; m < 3; ++m) {
        EXPECT_EQ(t.meters.sim().feedback_resistor(m), 0) << "meter " << m;
        EXPECT_EQ(t.meters.sim().received_commands(m).back(), "usefeedbackrestemp 0") << "meter " << m;
    }
    EXPECT_TRUE(t.dialogs->messages.isEmpty());
}

TEST(Form1Startup, CloseBoxLeavesTheMetersOnTheirRange) {
    window_under_test t(1, 1);
    ASSERT_TRUE(t.start_and_wait_for_first_reading());
    t.window->close();
    QTest::qWait(300);
    for (int m = 0; m < 2; ++m) {
        EXPECT_EQ(t.meters.sim().feedback_resistor(m), 1) << "meter " << m;
        for (const auto& c : t.meters.sim().received_commands(m)) {
            EXPECT_NE(c, "usefeedbackrestemp 0");
        }
    }
}

} // namespace
