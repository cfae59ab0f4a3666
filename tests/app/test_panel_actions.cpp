// The device tree, the two device panels, the tree's context menu and the File menu's meter items,
// driven through the window's controls against simulated meters. Each test starts one window and
// walks several actions in it: every action pauses the live reading for 500 ms.
#include "app/help_form_1.h"
#include "meter_link/zorvik_interface.h"
#include "panel_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <chrono>
#include <gtest/gtest.h>

namespace {

using Brellan::testing::commands;
using Brellan::testing::started_window;

const QString not_checked = QStringLiteral("Please check one or more devices in the tree view.");

// Meter 0: two calibration factors (the first in use if asked), 5 V bias, all four resistors.
// Meter 1: an older meter with friendly name, resistor 1 only and no bias.
// Meter 2 (wireless): friendly name, resistors 1 to 3.
zsim::meter_config meter(int k, bool factor_in_use = false) {
    zsim::meter_config c = Brellan::test_support::default_meter_config(k);
    switch (k) {
    case 0:
        c.factors = {{"Visible", "1.0e+03", 1.0e3}, {"UV", "2.5e+02", 2.5e2}};
        c.factor_in_use = factor_in_use ? 1 : 0;
        break;
    case 1:
        c.id.friendly_name = "Bench B";
        c.id.generation = 1;
        c.bias_supported = false;
        break;
    default:
        c.id.friendly_name = "Window C";
        c.id.generation = 2;
        break;
    }
    return c;
}

std::vector<zsim::meter_config> serial_meters() {
    return {meter(0), meter(1)};
}
std::vector<zsim::meter_config> wireless_meters() {
    return {meter(2)};
}

QStringList tree_texts(const QTreeWidget* tree) {
    QStringList texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        texts.append(tree->topLevelItem(i)->text(0));
    }
    return texts;
}

void select_node(Brellan::Form1& w, int row) {
    w.DeviceTreeView->setCurrentItem(w.DeviceTreeView->topLevelItem(row));
}

void check_all_nodes(Brellan::Form1& w) {
    for (int i = 0; i < w.DeviceTreeView->topLevelItemCount(); ++i) {
        w.DeviceTreeView->topLevelItem(i)->setCheckState(0, Qt::Checked);
    }
}

zsim::faults refusing_everything() {
    zsim::faults f;
    f.answer_999 = true;
    return f;
}

TEST(PanelActions, SelectedMeterRangeFactorBiasEraseAndDisplay) {
    started_window s({meter(0, true), meter(1)}, {});
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();
    ASSERT_EQ(tree_texts(w.DeviceTreeView), (QStringList{"AUX20000", "Bench B"}));
    EXPECT_EQ(w.pr_selected_device, "AUX20000");
    // Start-up showed the factor in use.
    EXPECT_EQ(w.MainFactorSelectUD->value(), 1);
    EXPECT_EQ(w.MainFactorIDLabel->text(), "Visible");
    EXPECT_EQ(w.MainFactorSensitivityLabel->text().trimmed(), "1.0e+03");
    EXPECT_EQ(w.MainFactorIDLabel->textFormat(), Qt::PlainText);
    s.forget_commands();

    // Range: index 8 is resistor 3 (300 nA) with medium sensitivity.
    w.SelectedDeviceRangeSelectionCB->setCurrentIndex(8);
    EXPECT_EQ(s.commands(0), (commands{"usefeedbackres", "usefeedbackrestemp 3"}));
    EXPECT_EQ(s.link().get_flash_voltage_sensitivity("AUX20000"), 1);
    EXPECT_FALSE(w.pr_auto_range);
    // No item chosen (a settings file can do that): nothing is sent, auto-range stays off.
    w.SelectedDeviceRangeSelectionCB->setCurrentIndex(-1);
    EXPECT_FALSE(w.pr_auto_range);
    EXPECT_EQ(s.commands(0), commands{});
    EXPECT_TRUE(s.dialogs().take_messages().isEmpty());

    // Calibration factor: the meter is switched and the labels show the new factor; a factor the
    // meter does not hold leaves it on none and the labels on "N/A".
    w.MainFactorSelectUD->setValue(2);
    EXPECT_EQ(s.commands(0), (commands{"usecalfactortemp  2", "getcalfactor", "getcalfactor  2"}));
    EXPECT_EQ(w.MainFactorIDLabel->text(), "UV");
    EXPECT_EQ(w.MainFactorSensitivityLabel->text().trimmed(), "2.5e+02");
    w.MainFactorSelectUD->setValue(9);
    EXPECT_EQ(s.commands(0), (commands{"usecalfactortemp  9", "usecalfactortemp 0"}));
    EXPECT_EQ(w.MainFactorIDLabel->text(), "N/A");
    EXPECT_EQ(w.MainFactorSensitivityLabel->text(), "N/A");
    // Typed digits act once, when the value is committed: typing "12" must not select factor 1 on
    // the way. Enter commits; so does each arrow step.
    w.MainFactorSelectUD->setFocus();
    w.MainFactorSelectUD->selectAll();
    QTest::keyClicks(w.MainFactorSelectUD, "12");
    EXPECT_EQ(s.commands(0), commands{});
    QTest::keyClick(w.MainFactorSelectUD, Qt::Key_Return);
    EXPECT_EQ(s.commands(0), (commands{"usecalfactortemp 12", "usecalfactortemp 0"}));
    QTest::keyClick(w.MainFactorSelectUD, Qt::Key_Down);
    EXPECT_EQ(s.commands(0), (commands{"usecalfactortemp 11", "usecalfactortemp 0"}));
    EXPECT_EQ(w.MainFactorSelectUD->value(), 11);

    // 5 V bias on a meter that has it.
    w.selected_device_5V_bias_CB->click();
    EXPECT_EQ(s.commands(0), commands{"set5vbias"});
    EXPECT_TRUE(w.selected_device_5V_bias_CB->isChecked());
    EXPECT_TRUE(s.dialogs().take_messages().isEmpty());

    // Selecting another meter shows its factor and bias and sends nothing to the first.
    select_node(w, 1);
    EXPECT_EQ(w.pr_selected_device, "Bench B");
    EXPECT_EQ(w.MainFactorIDLabel->text(), "N/A");
    EXPECT_EQ(w.MainFactorSelectUD->value(), 0);
    EXPECT_FALSE(w.selected_device_5V_bias_CB->isChecked());
    EXPECT_EQ(s.commands(0), commands{});
    EXPECT_EQ(s.commands(1), (commands{"getcalfactor", "usecalfactortemp  0", "getcalfactor", "getbias"}));

    // A range the meter lacks is refused; the sensitivity is still taken.
    w.SelectedDeviceRangeSelectionCB->setCurrentIndex(5);
    EXPECT_EQ(s.commands(1), (commands{"usefeedbackres", "usefeedbackrestemp 2"}));
    EXPECT_EQ(s.dialogs().take_messages(), QStringList{"Error setting range."});
    EXPECT_EQ(s.link().get_flash_voltage_sensitivity("Bench B"), 1);

    // A refused bias turns the box back without a second command, and the next click is acted on.
    const QString bias_error =
        QStringLiteral("Error setting bias.  \r\nVerify that bias is supported on this device.");
    for (int click = 0; click < 2; ++click) {
        w.selected_device_5V_bias_CB->click();
        EXPECT_EQ(s.commands(1), commands{"set5vbias"}) << "click " << click;
        EXPECT_EQ(s.dialogs().take_messages(), QStringList{bias_error}) << "click " << click;
        EXPECT_FALSE(w.selected_device_5V_bias_CB->isChecked());
        EXPECT_FALSE(w.pr_ignore_change);
    }

    // Erase the selected meter's log: either way there is a message, shown while the live reading
    // is still held.
    bool held = true;
    s.dialogs().on_message = [&](const QString&) { held = held && !w.pr_doBackgroundWorker; };
    w.selectedDeviceToolStripMenuItem->trigger();
    EXPECT_EQ(s.commands(1), commands{"eraselogdata"});
    EXPECT_EQ(s.dialogs().take_messages(), QStringList{"Data erased"});
    s.sim().set_faults(1, refusing_everything());
    w.selectedDeviceToolStripMenuItem->trigger();
    EXPECT_EQ(s.commands(1), commands{"eraselogdata"});
    EXPECT_EQ(s.dialogs().take_messages(), QStringList{"Error erasing data"});
    EXPECT_TRUE(held);
    EXPECT_TRUE(w.pr_doBackgroundWorker);
    s.dialogs().on_message = nullptr;

    // Every action holds the live reading off the meters for 500 ms before its first command, which
    // itself takes at least the 50 ms after its first character.
    for (QAction* action : {w.selectedDeviceToolStripMenuItem1, w.selectedDeviceToolStripMenuItem}) {
        const auto start = std::chrono::steady_clock::now();
        action->trigger();
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(550))
            << action->text().toStdString();
    }
    s.dialogs().take_messages();
    s.commands(1);

    // Display switch and decimals: no meter is involved.
    w.MainDataDisplayButton->click();
    EXPECT_EQ(w.pr_BackgroundWorkerTask, 6);
    EXPECT_EQ(w.MainDataDisplayLabel->text(), "Light Level");
    w.MainDataDisplayButton->click();
    EXPECT_EQ(w.pr_BackgroundWorkerTask, 3);
    EXPECT_EQ(w.MainDataDisplayLabel->text(), "Current");
    const struct {
        QPushButton* button;
        int sig_figs;
    } steps[] = {{w.MainMoreSigFigButton, 3},
                 {w.MainLessSigFigButton, 2},
                 {w.MainLessSigFigButton, 1},
                 {w.MainLessSigFigButton, 1},
                 {w.MainMoreSigFigButton, 2}};
    for (const auto& step : steps) {
        step.button->click();
        EXPECT_EQ(w.pr_sig_figs, step.sig_figs);
    }
    EXPECT_TRUE(s.dialogs().messages.isEmpty());
}

TEST(PanelActions, ZeroFallsBackToAUserDarkLevelAndAFactorBeyondTheBoxIsOnlyShown) {
    // The meter's factor in use, 101, lies beyond the factor box (0 to 100).
    zsim::meter_config many_factors = meter(0);
    many_factors.factors.clear();
    for (int n = 1; n <= 101; ++n) {
        many_factors.factors.push_back({"F" + std::to_string(n), "1.0e+03", 1.0e3});
    }
    many_factors.factor_in_use = 101;
    started_window s({many_factors}, {});
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();
    EXPECT_EQ(w.MainFactorIDLabel->text(), "F101");
    EXPECT_EQ(w.MainFactorSelectUD->value(), 0) << "the box keeps its value";
    for (const std::string& c : s.commands(0)) {
        EXPECT_FALSE(c.starts_with("usecalfactor")) << "no factor is chosen on the meter: " << c;
    }

    // Resistor 0 while the zero level is taken, then back to the resistor the meter was on.
    w.MainZeroButton->click();
    EXPECT_EQ(s.commands(0), (commands{"usefeedbackres", "usefeedbackrestemp 0", "setambientlevel",
                                       "usefeedbackres", "usefeedbackrestemp 1"}));
    EXPECT_TRUE(w.pr_doBackgroundWorker);
    EXPECT_FALSE(w.DefaultMessagePanel->isVisible());

    s.sim().set_faults(0, refusing_everything());
    w.MainZeroButton->click();
    EXPECT_EQ(s.commands(0),
              (commands{"usefeedbackres", "usefeedbackrestemp 0", "setambientlevel", "setuserdark",
                        "useuserdark", "usefeedbackres", "usefeedbackrestemp 1"}));
    EXPECT_TRUE(s.dialogs().messages.isEmpty()) << "zero reports nothing";
}

TEST(PanelActions, CheckedMeters) {
    started_window s(serial_meters(), wireless_meters());
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();
    s.forget_commands();

    // Nothing checked: each checked-meter action says so and sends nothing.
    const struct {
        const char* action;
        std::function<void()> run;
        QString message;
    } unchecked[] = {
        {"zero", [&] { w.CheckedDevicesZeroButton->click(); }, not_checked},
        {"bias", [&] { w.checked_devices_5V_bias_CB->click(); }, not_checked},
        {"erase", [&] { w.checkedDevicesToolStripMenuItem->trigger(); }, not_checked},
        {"clear zero", [&] { w.checkedDevicesToolStripMenuItem1->trigger(); }, not_checked},
        {"range", [&] { w.CheckedDevicesRangeSelectionCB->setCurrentIndex(4); },
         QStringLiteral("Please check one or more devices in the tree view and re-select from drop-down.")},
    };
    for (const auto& c : unchecked) {
        c.run();
        EXPECT_EQ(s.dialogs().take_messages(), QStringList{c.message}) << c.action;
    }
    EXPECT_TRUE(w.checked_devices_5V_bias_CB->isChecked()) << "the box keeps its new state";
    EXPECT_EQ(w.CheckedDevicesRangeSelectionCB->currentIndex(), 4);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.commands(i), commands{}) << "meter " << i;
    }
    // Erase and clear zero levels of all meters need no check marks.
    w.allDevicesToolStripMenuItem1->trigger();
    w.allDevicesToolStripMenuItem->trigger();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.commands(i), (commands{"eraselogdata", "clearambientlevel"})) << "meter " << i;
    }
    EXPECT_EQ(w.DefaultProgressBar->maximum(), 3);
    EXPECT_TRUE(s.dialogs().take_messages().isEmpty());

    check_all_nodes(w);
    ASSERT_TRUE(w.pr_checked_devices);
    EXPECT_EQ(*w.pr_checked_devices, (std::vector<std::string>{"AUX20000", "Bench B", "Window C"}));

    // Range 8 (resistor 3, medium sensitivity): the older meter refuses it and keeps its sensitivity;
    // the selected meter's box follows and sends the range once more, which the meter already has.
    w.CheckedDevicesRangeSelectionCB->setCurrentIndex(8);
    EXPECT_EQ(s.commands(0), (commands{"usefeedbackres", "usefeedbackrestemp 3", "usefeedbackres"}));
    EXPECT_EQ(s.commands(1), (commands{"usefeedbackres", "usefeedbackrestemp 3"}));
    EXPECT_EQ(s.commands(2), (commands{"usefeedbackres", "usefeedbackrestemp 3"}));
    EXPECT_EQ(s.dialogs().take_messages(), QStringList{"Error setting range on one or more devices."});
    EXPECT_EQ(w.SelectedDeviceRangeSelectionCB->currentIndex(), 8);
    EXPECT_EQ(s.link().get_flash_voltage_sensitivity("AUX20000"), 1);
    EXPECT_EQ(s.link().get_flash_voltage_sensitivity("Bench B"), 0);
    EXPECT_EQ(s.link().get_flash_voltage_sensitivity("Window C"), 1);
    EXPECT_FALSE(w.pr_auto_range);
    // Index 0 sends nothing and moves the selected meter's box too.
    w.CheckedDevicesRangeSelectionCB->setCurrentIndex(0);
    EXPECT_TRUE(w.pr_auto_range);
    EXPECT_EQ(w.SelectedDeviceRangeSelectionCB->currentIndex(), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.commands(i), commands{}) << "meter " << i;
    }

    // Bias: the box is checked already; unchecking sends 0 V to all, checking again 5 V, which the
    // older meter refuses. The selected meter's box follows without a command of its own.
    w.checked_devices_5V_bias_CB->click();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.commands(i), commands{"set0vbias"}) << "meter " << i;
    }
    EXPECT_TRUE(s.dialogs().take_messages().isEmpty());
    w.checked_devices_5V_bias_CB->click();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.commands(i), commands{"set5vbias"}) << "meter " << i;
    }
    EXPECT_EQ(s.dialogs().take_messages(), QStringList{"Error setting bias on one or more units.  \r\nVerify "
                                                       "that bias is supported on desired devices."});
    EXPECT_TRUE(w.checked_devices_5V_bias_CB->isChecked());
    EXPECT_TRUE(w.selected_device_5V_bias_CB->isChecked());
    EXPECT_FALSE(w.pr_ignore_change);

    // Zero with the second meter refusing the ambient level: the third never gets it, all three take
    // a user dark level, and each goes back to its resistor (3, as last set, refused or not).
    s.sim().set_faults(1, refusing_everything());
    w.CheckedDevicesZeroButton->click();
    EXPECT_EQ(s.commands(0), (commands{"usefeedbackres", "usefeedbackrestemp 0", "setambientlevel",
                                       "setuserdark", "usefeedbackres", "usefeedbackrestemp 3"}));
    EXPECT_EQ(s.commands(1), (commands{"usefeedbackres", "usefeedbackrestemp 0", "setambientlevel",
                                       "setuserdark", "usefeedbackres", "usefeedbackrestemp 3"}));
    EXPECT_EQ(s.commands(2), (commands{"usefeedbackres", "usefeedbackrestemp 0", "setuserdark",
                                       "usefeedbackres", "usefeedbackrestemp 3"}));
    EXPECT_TRUE(s.dialogs().take_messages().isEmpty());

    // Erase the checked meters: one message per refusing meter and the walk goes on; while the
    // message is up the live reading is still held and the bar shows.
    bool held_during_message = true;
    s.dialogs().on_message = [&](const QString&) {
        held_during_message =
            held_during_message && !w.pr_doBackgroundWorker && w.DefaultProgressBar->isVisible();
    };
    w.checkedDevicesToolStripMenuItem->trigger();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.commands(i), commands{"eraselogdata"}) << "meter " << i;
    }
    EXPECT_EQ(s.dialogs().take_messages(), QStringList{"Error erasing data on: Bench B"});
    EXPECT_TRUE(held_during_message);
    EXPECT_FALSE(w.DefaultProgressBar->isVisible());
    EXPECT_FALSE(w.DefaultMessagePanel->isVisible());
    EXPECT_TRUE(w.pr_doBackgroundWorker);
    s.dialogs().on_message = nullptr;

    // Clear zero levels of the selected and of the checked meters; results are not looked at.
    w.selectedDeviceToolStripMenuItem1->trigger();
    EXPECT_EQ(s.commands(0), commands{"clearambientlevel"});
    EXPECT_EQ(s.commands(2), commands{});
    w.checkedDevicesToolStripMenuItem1->trigger();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.commands(i), commands{"clearambientlevel"}) << "meter " << i;
    }
    EXPECT_TRUE(s.dialogs().messages.isEmpty());

    // Unchecking every node makes the list none again.
    for (int i = 0; i < 3; ++i) {
        w.DeviceTreeView->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
    }
    EXPECT_FALSE(w.pr_checked_devices);

    // Check marks taken away while the action paints its message panel: the action goes on with the
    // meters that were checked when it began.
    s.sim().set_faults(1, zsim::faults{});
    w.DeviceTreeView->topLevelItem(1)->setCheckState(0, Qt::Checked);
    w.DeviceTreeView->topLevelItem(2)->setCheckState(0, Qt::Checked);
    s.forget_commands();
    QMetaObject::invokeMethod(
        w.DeviceTreeView,
        [&w] {
            for (int i = 0; i < 3; ++i) {
                w.DeviceTreeView->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
            }
        },
        Qt::QueuedConnection);
    w.CheckedDevicesRangeSelectionCB->setCurrentIndex(1);
    EXPECT_FALSE(w.pr_checked_devices) << "the queued unchecking ran during the action";
    EXPECT_EQ(s.commands(0), commands{});
    for (int i = 1; i < 3; ++i) {
        const commands sent = s.commands(i);
        EXPECT_TRUE(!sent.empty() && sent.front() == "usefeedbackres") << "meter " << i;
    }
    EXPECT_EQ(s.link().get_flash_voltage_sensitivity("Window C"), 0);
    EXPECT_TRUE(s.dialogs().take_messages().isEmpty());
}

// Digits grouped by three with the German separator, as the pinned locale writes them.
QString grouped(int n) {
    QString digits = QString::number(n);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3) {
        digits.insert(i, u'.');
    }
    return digits;
}

TEST(PanelActions, AboutHelpAndFriendlyNames) {
    started_window s(serial_meters(), wireless_meters());
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();
    s.forget_commands();

    w.aboutToolStripMenuItem->trigger();
    const QStringList shown = s.dialogs().take_messages();
    ASSERT_EQ(shown.size(), 1);
    const std::string ip = s.link().get_ip_address("Window C").value_or("none");
    const int port = s.link().get_udp_port("Window C");
    ASSERT_GE(port, 1000);
    const QString expected =
        QStringLiteral("Brellan Version: " BRELLAN_VERSION "\r\n\r\nDevice Information:\r\n") +
        "COM1, Serial Number=AUX20000, Model Name=ZORVIK-0, Firmware Version=1.0.0, Friendly "
        "Name=AUX20000\r\n" +
        "COM2, Serial Number=AUX20001, Model Name=ZORVIK-1, Firmware Version=1.1.0, Friendly Name=Bench "
        "B\r\n" +
        "IP " + QString::fromStdString(ip) + ":" + grouped(port) +
        ", Serial Number=AUX20002, Model Name=ZORVIK-2, Firmware Version=1.2.0, Friendly Name=Window C\r\n";
    EXPECT_EQ(shown.front(), expected);
    EXPECT_EQ(QString::fromUtf8(BRELLAN_VERSION).split(u'.').size(), 4);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.commands(i), commands{}) << "About reads the registry only";
    }

    w.FlashHelpToolStripMenuItem->trigger();
    w.FlashHelpToolStripMenuItem->trigger();
    const QList<Brellan::Help_Form_1*> help = w.findChildren<Brellan::Help_Form_1*>();
    ASSERT_EQ(help.size(), 2);
    for (Brellan::Help_Form_1* h : help) {
        EXPECT_TRUE(h->isVisible());
        EXPECT_TRUE(h->isWindow());
    }
    EXPECT_EQ(help[0]->main_tb->toPlainText(), help[1]->main_tb->toPlainText());

    // Friendly names: storing or clearing one rebuilds the tree.
    w.DeviceTreeView->topLevelItem(2)->setCheckState(0, Qt::Checked);
    ASSERT_TRUE(w.pr_checked_devices);
    s.forget_commands();

    // "Set Friendly Name" offers the meter id; nothing is sent.
    w.DeviceTreeTSMSetFriendlyName->trigger();
    EXPECT_TRUE(w.FriendlyNameGB->isVisible());
    EXPECT_EQ(w.FriendlyNameTB->text(), "AUX20000");
    EXPECT_EQ(s.commands(0), commands{});

    w.FriendlyNameTB->setText(QStringLiteral("Lab Left"));
    w.FriendlyNameStoreButton->click();
    EXPECT_EQ(s.commands(0).front(), "setfriendlyname Lab Left");
    EXPECT_EQ(tree_texts(w.DeviceTreeView), (QStringList{"Lab Left", "Bench B", "Window C"}));
    EXPECT_EQ(*w.pr_zorvik_id, (std::vector<std::string>{"Lab Left", "Bench B", "Window C"}));
    EXPECT_EQ(w.pr_selected_device, "Lab Left");
    EXPECT_FALSE(w.pr_checked_devices) << "the rebuilt tree has no check marks";
    EXPECT_EQ(w.DeviceTreeView->topLevelItem(2)->checkState(0), Qt::Unchecked);
    EXPECT_FALSE(w.FriendlyNameGB->isVisible());
    EXPECT_TRUE(w.pr_doBackgroundWorker);
    EXPECT_TRUE(s.dialogs().take_messages().isEmpty());

    // A name longer than the meter keeps is refused before it is sent.
    w.DeviceTreeTSMSetFriendlyName->trigger();
    EXPECT_EQ(w.FriendlyNameTB->text(), "Lab Left");
    w.FriendlyNameTB->setText(QString(50, u'n'));
    w.FriendlyNameStoreButton->click();
    EXPECT_EQ(s.dialogs().take_messages(), QStringList{"Error setting Friendly Name"});
    EXPECT_EQ(s.commands(0), commands{});
    EXPECT_EQ(tree_texts(w.DeviceTreeView), (QStringList{"Lab Left", "Bench B", "Window C"}));
    EXPECT_FALSE(w.FriendlyNameGB->isVisible());

    // Only the exact "NOT-DEFINED" clears a name: in lower case it is a name like any other.
    w.DeviceTreeTSMSetFriendlyName->trigger();
    w.FriendlyNameTB->setText(QStringLiteral("not-defined"));
    w.FriendlyNameStoreButton->click();
    EXPECT_EQ(s.commands(0).front(), "setfriendlyname not-defined");
    EXPECT_EQ(tree_texts(w.DeviceTreeView), (QStringList{"not-defined", "Bench B", "Window C"}));
    EXPECT_EQ(w.pr_selected_device, "not-defined");
    EXPECT_EQ(s.sim().status(0).friendly_name, std::optional<std::string>("not-defined"));

    // Clearing the name makes the serial number the id again; a refusal says so.
    w.DeviceTreeTSMClearFriendlyName->trigger();
    EXPECT_EQ(s.commands(0).front(), "setfriendlyname NOT-DEFINED");
    EXPECT_EQ(tree_texts(w.DeviceTreeView), (QStringList{"AUX20000", "Bench B", "Window C"}));
    s.sim().set_faults(0, refusing_everything());
    w.DeviceTreeTSMClearFriendlyName->trigger();
    EXPECT_EQ(s.dialogs().take_messages(), QStringList{"Error clearing Friendly Name"});
    EXPECT_EQ(tree_texts(w.DeviceTreeView), (QStringList{"AUX20000", "Bench B", "Window C"}));

    w.DeviceTreeTSMSetFriendlyName->trigger();
    w.FriendlyNameCancelButton->click();
    EXPECT_FALSE(w.FriendlyNameGB->isVisible());
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The About box groups port numbers as the user's locale does: pin one with a visible separator.
    qputenv("LC_ALL", "de_DE.UTF-8");
    qputenv("LANG", "de_DE.UTF-8");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
