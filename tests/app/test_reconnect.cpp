// "Reconnect Lost Meters" and "Rescan for Meters" in the window, against simulated meters that are
// unplugged and plugged in again: the window stays open, the tree and the value box show the loss,
// the meter comes back with its range and factor, and a rescan adds a meter without disturbing the
// tree. With the option off a failure still closes the window (Form1Startup's tests hold that).
#include "result_files.h"
#include "window_fixture.h"

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

using Brellan::Form1;
using Brellan::testing::window_under_test;

std::vector<zsim::meter_config> meters_with_factors(int n) {
    std::vector<zsim::meter_config> configs = window_under_test::default_configs(0, n);
    for (auto& c : configs) {
        c.factors = {{"Photopic", "2.500e+05", 2.5e5}, {"Radiometric", "1.000e+02", 1.0e2}};
    }
    return configs;
}

// Preferences in a folder of this test's own: the app tests share one home and run in parallel.
class Reconnect : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(preferences.path().string()));
    }
    Brellan::test_support::temp_folder preferences{"brellan-prefs"};
};

QString node_text(Form1& w, int i) {
    return w.DeviceTreeView->topLevelItem(i)->text(0);
}

TEST_F(Reconnect, SerialMeterUnpluggedAndBackWhileTheWindowStaysOpen) {
    window_under_test t(meters_with_factors(2), {});
    const auto link = t.meters.documents() / "usb-zorvik_ZV10000-if00";
    t.meters.sim().set_stable_link(0, link);
    t.meters.sim().write_inventory_lists(t.meters.inventory());
    t.window->reconnect_for_this_run = true;
    ASSERT_TRUE(t.start_and_wait_for_first_reading());
    Form1& w = *t.window;
    EXPECT_TRUE(w.reconnectLostMetersToolStripMenuItem->isChecked());
    w.SelectedDeviceRangeSelectionCB->setCurrentIndex(5); // 3 uA, medium sensitivity
    w.MainFactorSelectUD->setValue(2);
    ASSERT_EQ(t.meters.sim().status(0).factor_in_use, 2);

    t.meters.sim().unplug(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return node_text(w, 0) == QStringLiteral("AUX20000 (lost)"); }, 10000));
    EXPECT_EQ(w.DeviceTreeView->topLevelItem(0)->foreground(0).color(),
              w.palette().color(QPalette::Disabled, QPalette::Text));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.MainDataDisplayTB->text() == QStringLiteral("Lost"); }, 5000));
    EXPECT_EQ(w.DefaultLabel->text(),
              QStringLiteral("AUX20000: connection lost; waiting for the meter to return."));
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(t.dialogs->messages.isEmpty()) << t.dialogs->messages.join(u'|').toStdString();
    EXPECT_EQ(node_text(w, 1), QStringLiteral("AUX20001"));

    // "Lost" belongs to the lost meter: the other one, selected, shows its readings while the first
    // stays away, and the first shows "Lost" again once selected again.
    w.DeviceTreeView->setCurrentItem(w.DeviceTreeView->topLevelItem(1));
    ASSERT_TRUE(t.wait_for_cycles(1, 3));
    EXPECT_EQ(w.MainDataDisplayTB->text(), QStringLiteral("1.000e-6")) << "AUX20001's reading";
    EXPECT_EQ(node_text(w, 0), QStringLiteral("AUX20000 (lost)"));
    w.DeviceTreeView->setCurrentItem(w.DeviceTreeView->topLevelItem(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.MainDataDisplayTB->text() == QStringLiteral("Lost"); }, 5000));

    t.meters.sim().replug(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return node_text(w, 0) == QStringLiteral("AUX20000"); }, 10000));
    EXPECT_NE(w.MainDataDisplayTB->text(), QStringLiteral("Lost")) << "read in the step that took it back";
    EXPECT_EQ(w.DeviceTreeView->topLevelItem(0)->foreground(0),
              w.DeviceTreeView->topLevelItem(1)->foreground(0))
        << "no longer grey";
    EXPECT_EQ(w.DefaultLabel->text(), QStringLiteral("AUX20000: reconnected."));
    ASSERT_TRUE(t.wait_for_cycles(0, 2)) << "the live reading goes on on the new line";
    EXPECT_NE(w.MainDataDisplayTB->text(), QStringLiteral("Lost"));
    const zsim::meter_status s = t.meters.sim().status(0);
    EXPECT_EQ(s.feedback_resistor, 2) << "range re-applied";
    EXPECT_EQ(s.factor_in_use, 2) << "factor re-applied";
    EXPECT_EQ(w.pr_zorvik->get_flash_voltage_sensitivity("AUX20000"), 1);
    EXPECT_TRUE(t.dialogs->messages.isEmpty());
    EXPECT_FALSE(Form1::remembered_reconnect_choice()) << "--reconnect is for one run";
}

// A meter unplugged while its Capture + Profile downloads the samples: the profile's label says the
// connection was lost, not that there was no data (which would send the user to the factors and the
// trigger); the window stays open and the meter comes back when it is plugged in again.
TEST_F(Reconnect, MeterUnpluggedDuringAProfileDownloadIsNamedLost) {
    std::vector<zsim::meter_config> meters = meters_with_factors(1);
    meters[0].factor_in_use = 1;
    window_under_test t(meters, {});
    t.meters.sim().set_stable_link(0, t.meters.documents() / "usb-zorvik_ZV10000-if00");
    t.meters.sim().write_inventory_lists(t.meters.inventory());
    t.window->reconnect_for_this_run = true;
    ASSERT_TRUE(t.start_and_wait_for_first_reading());
    Form1& w = *t.window;
    w.FlashIntegrationTimeUD->setValue(40); // 2000 samples 20 us apart
    bool unplugged = false;
    QObject::connect(w.DefaultProgressBar, &QProgressBar::valueChanged, [&](int value) {
        if (!unplugged && value > 0 && value < w.DefaultProgressBar->maximum() / 2) {
            unplugged = true;
            t.meters.sim().unplug(0);
        }
    });
    w.CapturePlusProfileSelectedButton->click();
    ASSERT_TRUE(unplugged) << "the download showed no progress to unplug in";
    EXPECT_TRUE(w.FlashProfileErrorLabel->isVisibleTo(w.FlashProfileTab));
    EXPECT_EQ(w.FlashProfileErrorLabel->text().toStdString(),
              "AUX20000: connection lost during the profile download.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return node_text(w, 0) == QStringLiteral("AUX20000 (lost)"); }, 10000));
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(t.dialogs->messages.isEmpty()) << t.dialogs->messages.join(u'|').toStdString();

    t.meters.sim().replug(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return node_text(w, 0) == QStringLiteral("AUX20000"); }, 10000));
    EXPECT_TRUE(t.wait_for_cycles(0, 2)) << "the live reading goes on";
}

// A recording of the checked meters' repeated captures while one of them is unplugged: it goes on
// for the other, writes no line for the lost one, and gets its lines again once it is back.
TEST_F(Reconnect, RecordingGoesOnWhileAMeterIsLostAndGetsItsLinesAgain) {
    std::vector<zsim::meter_config> meters = meters_with_factors(2);
    for (auto& c : meters) {
        c.factor_in_use = 1;
        c.light.steady_current = 1.0e-6;
        c.light.flash_peak_current = 5.0e-4 - 1.0e-6; // half the 1 mA range, at every capture
    }
    window_under_test t(meters, {});
    t.meters.sim().set_stable_link(0, t.meters.documents() / "usb-zorvik_ZV10000-if00");
    t.meters.sim().write_inventory_lists(t.meters.inventory());
    t.window->reconnect_for_this_run = true;
    ASSERT_TRUE(t.start_and_wait_for_first_reading());
    Form1& w = *t.window;
    for (int i = 0; i < 2; ++i) {
        w.DeviceTreeView->topLevelItem(i)->setCheckState(0, Qt::Checked);
    }
    w.FlashCaptureSaveToFileButton->click();
    ASSERT_TRUE(w.pr_recording);
    const std::vector<std::filesystem::path> files =
        Brellan::test_support::files_in(Brellan::reports_folder(w.pr_zorvik->documents_root()));
    ASSERT_EQ(files.size(), 1u);
    const std::filesystem::path file = files.front();
    // The file's lines of a meter: all of them, and those of a capture (the flash's 50 % of range).
    const auto lines_of_meter = [&](const QString& id, bool captured_only) {
        int n = 0;
        for (const QString& line : Brellan::testing::lines_of(file)) {
            n += line.contains(',' + id + ',') && (!captured_only || line.endsWith(",50,1mA,Low")) ? 1 : 0;
        }
        return n;
    };
    const auto wait_for_lines = [&](const QString& id, int n) {
        return QTest::qWaitFor([&] { return lines_of_meter(id, true) >= n; }, 20000);
    };

    w.FlashCaptureAllRepeatedButton->click();
    ASSERT_TRUE(wait_for_lines(QStringLiteral("AUX20000"), 2));
    t.meters.sim().unplug(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return node_text(w, 0) == QStringLiteral("AUX20000 (lost)"); }, 10000));
    const int lost_at = lines_of_meter(QStringLiteral("AUX20000"), false);
    const int other_at = lines_of_meter(QStringLiteral("AUX20001"), true);
    EXPECT_TRUE(wait_for_lines(QStringLiteral("AUX20001"), other_at + 3)) << "the other meter goes on";
    EXPECT_EQ(lines_of_meter(QStringLiteral("AUX20000"), false), lost_at) << "no line for the lost meter";

    t.meters.sim().replug(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return node_text(w, 0) == QStringLiteral("AUX20000"); }, 10000));
    EXPECT_TRUE(wait_for_lines(QStringLiteral("AUX20000"), lost_at + 2)) << "its lines again";
    w.FlashCaptureAllRepeatedButton->click();
    w.FlashCaptureSaveToFileButton->click();
    EXPECT_FALSE(w.pr_recording);
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(t.dialogs->messages.isEmpty()) << t.dialogs->messages.join(u'|').toStdString();
    // Every line of the lost meter is a capture: a failed one while it was away was not written.
    EXPECT_EQ(lines_of_meter(QStringLiteral("AUX20000"), false),
              lines_of_meter(QStringLiteral("AUX20000"), true));
}

// A wireless meter that stops answering: its live reading fails only after every attempt (lowered
// here from the program's 1000 through the link's test seam, so that it takes a second, not 150 s),
// the window shows it lost and stays open, and the meter comes back with its range.
TEST_F(Reconnect, WirelessMeterLostAndBackWhileTheWindowStaysOpen) {
    window_under_test t({}, window_under_test::default_configs(0, 1));
    const auto make_link = t.window->on_meter_link_created;
    t.window->on_meter_link_created = [make_link](Brellan::zorvik_interface& link) {
        make_link(link);
        link.set_wireless_attempts(6);
    };
    t.window->reconnect_for_this_run = true;
    ASSERT_TRUE(t.start_and_wait_for_first_reading());
    Form1& w = *t.window;
    w.SelectedDeviceRangeSelectionCB->setCurrentIndex(5); // 3 uA, medium sensitivity
    ASSERT_EQ(t.meters.sim().status(0).feedback_resistor, 2);

    t.meters.sim().unplug(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return node_text(w, 0) == QStringLiteral("AUX20000 (lost)"); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.MainDataDisplayTB->text() == QStringLiteral("Lost"); }, 5000));
    EXPECT_EQ(w.DefaultLabel->text(),
              QStringLiteral("AUX20000: connection lost; waiting for the meter to return."));
    EXPECT_TRUE(w.isVisible());

    t.meters.sim().replug(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return node_text(w, 0) == QStringLiteral("AUX20000"); }, 10000));
    EXPECT_EQ(w.DefaultLabel->text(), QStringLiteral("AUX20000: reconnected."));
    ASSERT_TRUE(t.wait_for_cycles(0, 2)) << "the live reading goes on";
    EXPECT_NE(w.MainDataDisplayTB->text(), QStringLiteral("Lost"));
    EXPECT_EQ(t.meters.sim().status(0).feedback_resistor, 2) << "range re-applied";
    EXPECT_TRUE(t.dialogs->messages.isEmpty()) << t.dialogs->messages.join(u'|').toStdString();
}

TEST_F(Reconnect, RescanAddsAMeterAndKeepsChecksAndSelection) {
    window_under_test t(2, 0);
    ASSERT_TRUE(t.start_and_wait_for_first_reading());
    Form1& w = *t.window;
    w.DeviceTreeView->topLevelItem(1)->setCheckState(0, Qt::Checked);
    w.DeviceTreeView->setCurrentItem(w.DeviceTreeView->topLevelItem(1));
    w.SelectedDeviceRangeSelectionCB->setCurrentIndex(7); // 300 nA on the selected meter
    ASSERT_EQ(t.meters.sim().feedback_resistor(1), 3);

    // Refused while a repeated capture runs.
    w.repeated_checked_devices_capture = true;
    EXPECT_FALSE(w.rescan_allowed());
    w.repeated_checked_devices_capture = false;
    EXPECT_TRUE(w.rescan_allowed());

    const int added = t.meters.sim().add_serial_meter(Brellan::test_support::default_meter_config(5));
    t.meters.sim().write_inventory_lists(t.meters.inventory());
    const auto file_menu_shown = [&] {
        Q_EMIT w.fileToolStripMenuItem->aboutToShow();
        return w.rescanForMetersToolStripMenuItem->isEnabled();
    };
    // Refused while a recording is on: the menu item is greyed, and its handler (reached by a menu
    // opened before the recording began) adds nothing.
    w.FlashCaptureSaveToFileButton->click();
    ASSERT_TRUE(w.pr_recording);
    EXPECT_FALSE(file_menu_shown());
    w.rescanForMetersToolStripMenuItem_Click();
    EXPECT_EQ(w.DeviceTreeView->topLevelItemCount(), 2);
    EXPECT_TRUE(t.dialogs->messages.isEmpty()) << t.dialogs->messages.join(u'|').toStdString();
    w.FlashCaptureSaveToFileButton->click();
    ASSERT_FALSE(w.pr_recording);

    EXPECT_TRUE(file_menu_shown());
    w.rescanForMetersToolStripMenuItem->trigger();
    ASSERT_EQ(w.DeviceTreeView->topLevelItemCount(), 3);
    EXPECT_EQ(node_text(w, 2), QStringLiteral("AUX20005"));
    EXPECT_EQ(w.DeviceTreeView->topLevelItem(2)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(w.DeviceTreeView->topLevelItem(1)->checkState(0), Qt::Checked);
    EXPECT_EQ(w.DeviceTreeView->currentItem(), w.DeviceTreeView->topLevelItem(1));
    EXPECT_EQ(w.pr_selected_device, "AUX20001");
    EXPECT_EQ(w.pr_checked_devices, (std::vector<std::string>{"AUX20001"}));
    EXPECT_EQ(t.meters.sim().feedback_resistor(1), 3) << "the meters there keep their settings";
    EXPECT_EQ(t.meters.sim().feedback_resistor(added), 1) << "the new meter gets the start-up range";
    EXPECT_EQ(t.dialogs->messages, QStringList{QStringLiteral("1 new meter added.")});

    w.DeviceTreeView->setCurrentItem(w.DeviceTreeView->topLevelItem(2));
    EXPECT_TRUE(t.wait_for_cycles(added, 2)) << "the new meter can be read live";
}

TEST_F(Reconnect, TheChoiceIsRememberedInBrellansOwnPreferences) {
    {
        Form1 first;
        EXPECT_FALSE(first.reconnectLostMetersToolStripMenuItem->isChecked()) << "off by default";
        first.reconnectLostMetersToolStripMenuItem->setChecked(true);
    }
    EXPECT_TRUE(Form1::remembered_reconnect_choice());
    Form1 second;
    EXPECT_TRUE(second.reconnectLostMetersToolStripMenuItem->isChecked());
}

} // namespace
