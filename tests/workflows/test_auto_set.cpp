// The Flash Setup page's range auto-set in the real window against simulated meters: the question,
// the walk down the range ladder with one silent capture per position, and how it ends in the range
// boxes and on the meters. Every position tried costs two live-reading pauses of 500 ms.
#include "app/table_model.h"
#include "simulator/simulator.h"
#include "tests/app/panel_window.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace {

using Brellan::testing::commands;
using Brellan::testing::started_window;

const QString question = QStringLiteral(
    "Multipe flash samples will be taken to determine the best Range Selection.\r\n\r\nSetup "
    "requirements:\r\n"
    "1. Set the flash integration time for greater than flash time (to ensure the peak is caught).\r\n"
    "2. Either setup a repeated flash or use the minimum light level feature with repeated or manual "
    "flash.\r\n\r\nContinue?");
const QString success = QStringLiteral("Range and sensitivity successfully set.");

zsim::meter_config meter(int k, int generation) {
    zsim::meter_config c = Brellan::test_support::default_meter_config(k);
    c.id.generation = generation;
    c.factors = {{"Visible", "1.0e+03", 1.0e3}};
    c.factor_in_use = 1;
    c.light.steady_current = 0.0;
    return c;
}

// A flash whose peak is `percent` of the range at ladder position p (1 mA low ... 100 pA high).
zsim::scene flash_at_percent(int position, double percent) {
    const int resistor = 1 + (position - 1) / 3;
    const int stage = 1 + (position - 1) % 3;
    zsim::scene s;
    s.steady_current = 0.0;
    s.flash_peak_current =
        percent / 100.0 * zsim::full_scale_current(resistor) / zsim::gain_stage_divisor(stage);
    return s;
}

zsim::faults refusing_capture(int code) {
    zsim::faults f;
    f.refusals = {{"captureflash", code}};
    return f;
}

void check_nodes(Brellan::Form1& w, std::initializer_list<int> nodes) {
    for (const int i : nodes) {
        w.DeviceTreeView->topLevelItem(i)->setCheckState(0, Qt::Checked);
    }
}

// Watches the message panel's label while an auto-set runs: records each step text and, when a
// position is shown (it has just been applied, the capture follows), runs `on_position` with it.
class step_watch {
public:
    step_watch(started_window& s, std::function<void(int)> on_position = {})
        : s_(s), on_position_(on_position) {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
        timer_.start();
    }
    QStringList texts;

private:
    void look() {
        const QString text = s_.w().DefaultLabel->text();
        if (text == last_ || !text.startsWith(QStringLiteral("Setting to "))) {
            return;
        }
        last_ = text;
        texts.append(text);
        if (on_position_) {
            const std::string& id = s_.w().pr_selected_device;
            on_position_(1 + 3 * (s_.link().get_flash_feedback_resistor_number(id) - 1) +
                         s_.link().get_flash_voltage_sensitivity(id));
        }
    }
    started_window& s_;
    std::function<void(int)> on_position_;
    QTimer timer_;
    QString last_;
};

// The live loop reads the selected meter again.
bool live_reading_runs(started_window& s) {
    s.sim().clear_received_commands(0);
    return QTest::qWaitFor(
        [&] {
            const auto sent = s.sim().received_commands(0);
            return std::find(sent.begin(), sent.end(), "getirradiance") != sent.end();
        },
        5000);
}

QString percent_shown(Brellan::Form1& w) {
    return w.FlashResultsDGV_model->cell(0, 5);
}

TEST(AutoSet, GenerationTwoAcceptsAtOnceAndSetsBothBoxes) {
    zsim::meter_config m0 = meter(0, 2);
    m0.light = flash_at_percent(9, 50);
    started_window s({m0, meter(1, 3)}, {});
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();
    check_nodes(w, {0, 1});
    s.forget_commands();

    s.dialogs().yes_no_answers = {true};
    step_watch steps(s);
    w.FlashSetupAutoSetButton->click();
    EXPECT_EQ(s.dialogs().question_captions, QStringList{"Auto-Set Fixed Range Selection"});
    EXPECT_EQ(s.dialogs().questions, QStringList{question});
    EXPECT_EQ(steps.texts, QStringList{"Setting to 300nA range with high sensitivity."});
    EXPECT_EQ(s.dialogs().take_messages(), QStringList{success});
    EXPECT_EQ(s.commands(0),
              (commands{"getgeneration", "usefeedbackres", "usefeedbackrestemp 3",
                        "captureflash 3 low 0.000000e+00 2 3 0 80 0 0", "getflash", "usefeedbackres"}));
    EXPECT_EQ(s.commands(1), (commands{"usefeedbackres", "usefeedbackrestemp 3"}));
    EXPECT_EQ(w.SelectedDeviceRangeSelectionCB->currentIndex(), 9);
    EXPECT_EQ(w.CheckedDevicesRangeSelectionCB->currentIndex(), 9);
    EXPECT_EQ(percent_shown(w), "50");
    EXPECT_FALSE(w.pr_auto_range);
    EXPECT_TRUE(w.DefaultMessagePanel->isHidden());
    EXPECT_TRUE(live_reading_runs(s));

    // Both boxes show 9 already while the meters were put on another range behind them: the walk
    // still puts the selected meter at 9 before its capture, and the checked meters get 9 again.
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(
            s.link().usefeedbackres(w.pr_zorvik_id->at(static_cast<std::size_t>(k)), 1, false, false, false),
            0);
        ASSERT_EQ(s.sim().feedback_resistor(k), 1);
    }
    s.forget_commands();
    s.dialogs().yes_no_answers = {true};
    w.FlashSetupAutoSetButton->click();
    EXPECT_EQ(s.dialogs().take_messages(), QStringList{success});
    const commands sent = s.commands(0);
    const auto capture = std::find(sent.begin(), sent.end(), "captureflash 3 low 0.000000e+00 2 3 0 80 0 0");
    ASSERT_NE(capture, sent.end());
    EXPECT_NE(std::find(sent.begin(), capture, "usefeedbackrestemp 3"), capture);
    EXPECT_EQ(s.commands(1), (commands{"usefeedbackres", "usefeedbackrestemp 3"}));
    EXPECT_EQ(s.sim().feedback_resistor(0), 3);
    EXPECT_EQ(s.sim().feedback_resistor(1), 3);
}

TEST(AutoSet, GenerationThreeWalksDownFromTheTopUntilAFlashFits) {
    started_window s({meter(0, 3), meter(1, 3)}, {});
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();
    s.forget_commands();

    // Exactly 5 and exactly 95 move on, so do a trigger time-out and a saturated flash.
    s.dialogs().yes_no_answers = {true};
    step_watch steps(s, [&](int position) {
        s.sim().set_faults(0, position == 10 ? refusing_capture(-512) : zsim::faults{});
        const std::map<int, double> percent = {{12, 5}, {11, 95}, {10, 50}, {9, 99}, {8, 40}};
        s.sim().set_scene(0, flash_at_percent(position, percent.count(position) ? percent.at(position) : 3));
    });
    w.FlashSetupAutoSetButton->click();
    EXPECT_EQ(steps.texts, (QStringList{
                               "Setting to 100pA range with high sensitivity.",
                               "Setting to 100pA range with medium sensitivity.",
                               "Setting to 100pA range with low sensitivity.",
                               "Setting to 300nA range with high sensitivity.",
                               "Setting to 300nA range with medium sensitivity.",
                           }));
    EXPECT_EQ(s.dialogs().take_messages(), QStringList{success});
    EXPECT_EQ(w.SelectedDeviceRangeSelectionCB->currentIndex(), 8);
    EXPECT_EQ(percent_shown(w), "40");
    EXPECT_EQ(s.sim().feedback_resistor(0), 3);
    EXPECT_EQ(s.link().get_flash_voltage_sensitivity(w.pr_selected_device), 1);
    // No meter checked: only the selected meter's box and range change.
    EXPECT_EQ(w.CheckedDevicesRangeSelectionCB->currentIndex(), 0);
    EXPECT_EQ(s.commands(1), commands{});
    EXPECT_TRUE(live_reading_runs(s));
}

TEST(AutoSet, DeclinedExhaustedAndFailedWalks) {
    zsim::meter_config m0 = meter(0, 1);
    m0.light = flash_at_percent(1, 3);
    started_window s({m0, meter(1, 3)}, {});
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();
    check_nodes(w, {0, 1});
    s.forget_commands();

    // Declined: nothing is sent and nothing changes.
    s.dialogs().yes_no_answers = {false};
    w.FlashSetupAutoSetButton->click();
    EXPECT_EQ(s.dialogs().questions.size(), 1);
    EXPECT_TRUE(s.dialogs().take_messages().isEmpty());
    EXPECT_EQ(s.commands(0), commands{});
    EXPECT_EQ(s.commands(1), commands{});
    EXPECT_EQ(w.SelectedDeviceRangeSelectionCB->currentIndex(), 0);
    EXPECT_EQ(w.CheckedDevicesRangeSelectionCB->currentIndex(), 0);
    EXPECT_TRUE(w.pr_auto_range);
    EXPECT_TRUE(w.pr_doBackgroundWorker);

    // A generation-1 meter has position 1 only: a flash at 3 % leaves it there, saturated or not.
    s.dialogs().yes_no_answers = {true};
    {
        step_watch steps(s);
        w.FlashSetupAutoSetButton->click();
        EXPECT_EQ(steps.texts, QStringList{"Setting to 1mA range with low sensitivity."});
    }
    EXPECT_EQ(s.dialogs().take_messages(),
              QStringList{"Signal still saturated.  Using lowest gain settings."});
    EXPECT_EQ(w.SelectedDeviceRangeSelectionCB->currentIndex(), 1);
    EXPECT_EQ(w.CheckedDevicesRangeSelectionCB->currentIndex(), 1);
    EXPECT_EQ(s.sim().feedback_resistor(1), 1);
    EXPECT_TRUE(w.DefaultMessagePanel->isHidden());
    EXPECT_TRUE(live_reading_runs(s));

    // No valid factor: the walk ends at its first position with the restoring note, both boxes go
    // back to auto-range.
    s.sim().set_faults(0, refusing_capture(-510));
    s.dialogs().yes_no_answers = {true};
    w.FlashSetupAutoSetButton->click();
    EXPECT_EQ(
        s.dialogs().take_messages(),
        QStringList{"A valid Factor must be selected to detect flash light level.\r\n\r\nRestoring range and "
                    "sensitivity settings to defaults."});
    EXPECT_EQ(w.SelectedDeviceRangeSelectionCB->currentIndex(), 0);
    EXPECT_EQ(w.CheckedDevicesRangeSelectionCB->currentIndex(), 0);
    EXPECT_TRUE(w.pr_auto_range);
    EXPECT_TRUE(w.DefaultMessagePanel->isHidden());
    EXPECT_TRUE(live_reading_runs(s));
}

} // namespace
