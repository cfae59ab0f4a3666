// Flash capture of the selected and of the checked meters in the real window, against simulated
// meters: the command each Flash Setup choice sends, the results grid, the verdict labels, the
// failure texts and the meter really moving along the range ladder. Every capture costs the 500 ms
// live-reading pause, so each test walks several captures in one window.
#include "app/table_model.h"
#include "tests/app/panel_window.h"
#include "workflows/flash_capture_decisions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

using Brellan::testing::commands;
using Brellan::testing::started_window;

// A meter that can capture: one calibration factor in use (1 light unit per mA), no noise, a flash
// whose peak is `peak_current` above a 1 uA steady level.
zsim::meter_config capturing_meter(int k, double peak_current = 5.0e-4, int generation = 3) {
    zsim::meter_config c = Brellan::test_support::default_meter_config(k);
    c.factors = {{"Visible", "1.0e+03", 1.0e3}};
    c.factor_in_use = 1;
    c.id.generation = generation;
    c.light.steady_current = 1.0e-6;
    c.light.flash_peak_current = peak_current;
    c.light.trigger_delay_ms = 0; // the trigger lines fire as soon as a capture is armed
    return c;
}

// The meter polled "getflash" until its summary was ready: the number of polls is its own affair.
commands without_repeated_polls(commands c) {
    c.erase(std::unique(c.begin(), c.end(),
                        [](const std::string& a, const std::string& b) { return a == b && a == "getflash"; }),
            c.end());
    return c;
}

QStringList row_texts(const Brellan::Form1& w, int row) {
    QStringList texts;
    for (int col = 0; col < w.FlashResultsDGV_model->columns(); ++col) {
        texts.append(w.FlashResultsDGV_model->cell(row, col));
    }
    return texts;
}

void check_nodes(Brellan::Form1& w, std::initializer_list<int> rows) {
    for (int i = 0; i < w.DeviceTreeView->topLevelItemCount(); ++i) {
        const bool checked = std::find(rows.begin(), rows.end(), i) != rows.end();
        w.DeviceTreeView->topLevelItem(i)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    }
}

zsim::faults refusing(const std::string& prefix, int code) {
    zsim::faults f;
    f.refusals = {{prefix, code}};
    return f;
}

TEST(FlashCapture, DefaultSettingsSendTheDefaultCommandAndFillRowZero) {
    started_window s({capturing_meter(0)}, {});
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();
    const std::string id = w.pr_selected_device;
    s.forget_commands();

    // The message panel is up while the capture runs.
    bool panel_shown = false;
    QObject::connect(w.FlashResultsDGV_model, &QAbstractItemModel::dataChanged, &w, [&] {
        panel_shown = panel_shown || (w.DefaultMessagePanel->isVisible() &&
                                      w.DefaultLabel->text() == "Capturing flash results...");
    });
    w.FlashCaptureButton->click();

    // 50 % of range: no warning, and auto-range, which cannot move the sensitivity, asks the
    // meter's generation and leaves the range as it is.
    EXPECT_EQ(without_repeated_polls(s.commands(0)),
              (commands{"captureflash 3 low 0.000000e+00 2 1 0 80 0 0", "getflash", "getgeneration"}));
    const QStringList row = row_texts(w, 0);
    EXPECT_EQ(row[0], QString::fromStdString(id));
    EXPECT_EQ(row[2], "5.010e-1"); // 0.501 light units: 501 uA at 1 unit per mA
    EXPECT_EQ(row.mid(5), (QStringList{"50", "1mA", "Low"}));
    for (int col : {1, 3, 4}) {
        EXPECT_TRUE(QRegularExpression("^[1-9]\\.\\d{3}e-?\\d+$").match(row[col]).hasMatch())
            << row[col].toStdString();
    }
    EXPECT_EQ(w.FlashResultsDGV_model->data_rows(), 1);
    EXPECT_TRUE(panel_shown);
    EXPECT_FALSE(w.DefaultMessagePanel->isVisible());
    EXPECT_FALSE(w.FlashCaptureErrorLabel->isVisibleTo(w.FlashCaptureTab));
    EXPECT_TRUE(s.dialogs().messages.isEmpty());
    EXPECT_TRUE(w.pr_doBackgroundWorker);
    EXPECT_EQ(s.link().get_flash_feedback_resistor_number(id), 1);
    EXPECT_EQ(s.link().get_flash_voltage_sensitivity(id), 0);
}

TEST(FlashCapture, EachTriggerSourceSendsItsTypeEdgeWordAndOffset) {
    started_window s({capturing_meter(0)}, {});
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();
    // Distinct values in every box, so that the command shows which one was read.
    w.FlashTriggerInPrelayUD->setValue(7);
    w.FlashTriggerOutDelayUD->setValue(11);
    w.FlashTriggerLightLevelPrelayUD->setValue(13);
    w.FlashTriggerLightLevelTB->setText("0.25");
    w.FlashTriggerTimeoutUD->setValue(3);
    w.FlashSaveOnlyAboveMinCB->setChecked(true);
    // The range stays where it is: a late window sees less of the flash, and auto-range would answer
    // that with a higher sensitivity for the next row.
    w.pr_auto_range = false;

    struct row {
        QRadioButton* button;
        int in_edge;
        int out_edge;
        std::string command;
    };
    const std::vector<row> rows = {
        {w.FlashTriggerInButton, 0, 1, "captureflash 0 low 0.000000e+00 3 1 7 80 0 1"},    // "Low-to-High"
        {w.FlashTriggerInButton, 1, 0, "captureflash 0 high 0.000000e+00 3 1 7 80 0 1"},   // "High-to-Low"
        {w.FlashTriggerOutButton, 1, 0, "captureflash 1 low 0.000000e+00 3 1 11 80 0 1"},  // "High-to-Low"
        {w.FlashTriggerOutButton, 0, 1, "captureflash 1 high 0.000000e+00 3 1 11 80 0 1"}, // "Low-to-High"
        {w.FlashTriggerLightLevelButton, 1, 1, "captureflash 2 low 2.500000e-01 3 1 13 80 0 1"},
        {w.FlashTriggerManualButton, 1, 1, "captureflash 3 low 0.000000e+00 3 1 0 80 0 1"},
    };
    for (const row& r : rows) {
        r.button->setChecked(true);
        w.FlashTriggerInPrelayCB->setCurrentIndex(r.in_edge);
        w.FlashTriggerOutDelayCB->setCurrentIndex(r.out_edge);
        s.forget_commands();
        EXPECT_EQ(w.capture_selected_device(false, false), 0) << r.command;
        const commands sent = s.commands(0);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front(), r.command);
    }
    EXPECT_TRUE(s.dialogs().messages.isEmpty());
}

TEST(FlashCapture, BadSettingsAreCorrectedWithTheMessagesOfOneMeterOrSeveral) {
    started_window s({capturing_meter(0)}, {});
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();
    // The meter refuses the capture at once, so that a 40 s integration is not waited for.
    s.sim().set_faults(0, refusing("captureflash", -999));
    check_nodes(w, {0});
    w.FlashTriggerLightLevelButton->setChecked(true);
    w.FlashTriggerLightLevelTB->clear();
    w.FlashIntegrationTimeSecButton->setChecked(true);

    struct row {
        bool checked_meters;
        QString integration_message;
    };
    for (const row& r : {row{false, "Integration time greater than 40 seconds.  Setting to 40s."},
                         row{true, "Integration time greater than 40 seconds.  Setting to 40."}}) {
        w.FlashIntegrationTimeUD->setValue(45);
        s.forget_commands();
        if (r.checked_meters) {
            w.capture_checked_devices(false);
        } else {
            w.capture_selected_device(false, false);
        }
        EXPECT_EQ(s.dialogs().take_messages(),
                  (QStringList{"Illegal Minimum Light Level.  Ignoring value.", r.integration_message}));
        EXPECT_EQ(w.FlashIntegrationTimeUD->value(), 40);
        EXPECT_TRUE(w.FlashIntegrationTimeSecButton->isChecked());
        EXPECT_EQ(s.commands(0).front(), "captureflash 2 low 0.000000e+00 2 1 0 40000 0 0");
    }

    // Silent mode shows nothing but corrects the same way.
    w.FlashIntegrationTimeUD->setValue(45);
    EXPECT_EQ(w.capture_selected_device(false, true), -999);
    w.end_live_reading_pause();
    EXPECT_TRUE(s.dialogs().messages.isEmpty());
    EXPECT_EQ(w.FlashIntegrationTimeUD->value(), 40);
}

TEST(FlashCapture, EachFailureOfTheSelectedMeterFillsRowZeroAndTheLabels) {
    started_window s({capturing_meter(0)}, {});
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();
    const QString id = QString::fromStdString(w.pr_selected_device);

    struct row {
        int code;
        QString word;
        QString label;
    };
    const std::vector<row> rows = {
        {-510, "Select Factor", "A valid Factor must be selected to detect flash light level."},
        {-511, "Erase Data", "Data found on device.  Erase with Erase from File menu."},
        {-512, "Trigger Timeout", "Trigger not sensed within Timeout period."},
        {-513, "Bad Trigger Value",
         "Range/sensitivity combination cannot read as high as Minimum Light Level."},
        {-999, "Flash Not Supported", "Flash capture is not supported on this device."},
        {-995, "Error(-995)", "Unknown error detected."},
    };
    for (const row& r : rows) {
        // Medium sensitivity, so that a step down the ladder shows.
        s.link().set_flash_voltage_sensitivity(w.pr_selected_device, 1);
        s.sim().set_faults(0, refusing("captureflash", r.code));
        EXPECT_EQ(w.capture_selected_device(r.code == -511, false), r.code);
        EXPECT_EQ(row_texts(w, 0), (QStringList{id, r.word, "", "", "", "", "1mA", "Med"})) << r.code;
        EXPECT_TRUE(w.FlashCaptureErrorLabel->isVisibleTo(w.FlashCaptureTab)) << r.code;
        EXPECT_EQ(w.FlashCaptureErrorLabel->text(), r.label);
        EXPECT_EQ(w.FlashProfileErrorLabel->text(), r.label);
        // The Flash Profile label only for a capture that keeps its samples.
        EXPECT_EQ(w.FlashProfileErrorLabel->isVisibleTo(w.FlashProfileTab), r.code == -511) << r.code;
        w.FlashProfileErrorLabel->hide();
        // Only "Bad Trigger Value" moves the meter, one step down (percent 100).
        EXPECT_EQ(s.link().get_flash_voltage_sensitivity(w.pr_selected_device), r.code == -513 ? 0 : 1)
            << r.code;
        EXPECT_TRUE(w.pr_doBackgroundWorker);
    }
    EXPECT_TRUE(s.dialogs().messages.isEmpty());
}

TEST(FlashCapture, CheckedMetersEachGetTheirRowAndTheLastVerdictStays) {
    started_window s({capturing_meter(0), capturing_meter(1), capturing_meter(2)}, {});
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();
    const std::vector<std::string> ids = *w.pr_zorvik_id;
    const auto q = [](const std::string& t) { return QString::fromStdString(t); };

    // None checked: the button refuses and sends nothing.
    s.forget_commands();
    w.FlashCaptureAllButton->click();
    EXPECT_EQ(s.dialogs().take_messages(), QStringList{"Please check one or more devices in the tree view."});
    EXPECT_EQ(s.commands(0), commands{});

    // Meter 1 has no factor in use, so its summary carries -510; meter 2 does not know "getflash".
    check_nodes(w, {0, 1, 2});
    s.sim().set_faults(2, refusing("getflash", -999));
    std::string reply;
    s.link().send_zorvik_cmd(ids[1], "usecalfactortemp 0", reply);
    s.forget_commands();
    EXPECT_EQ(w.capture_checked_devices(false), -999);
    EXPECT_EQ(without_repeated_polls(s.commands(0)),
              (commands{"captureflash 3 low 0.000000e+00 2 1 0 80 0 0", "getflash", "getgeneration"}));
    EXPECT_EQ(w.FlashResultsDGV_model->data_rows(), 3);
    EXPECT_EQ(row_texts(w, 0)[2], "5.010e-1");
    EXPECT_EQ(row_texts(w, 1), (QStringList{q(ids[1]), "Select Factor", "", "", "", "", "1mA", "Low"}));
    EXPECT_EQ(row_texts(w, 2), (QStringList{q(ids[2]), "Flash Not Supported", "", "", "", "", "1mA", "Low"}));
    EXPECT_TRUE(w.FlashCaptureErrorLabel->isVisibleTo(w.FlashCaptureTab));
    EXPECT_EQ(w.FlashCaptureErrorLabel->text(), "Flash capture is not supported on this device.");
    EXPECT_TRUE(s.dialogs().messages.isEmpty());

    // A failed capture of the selected meter rewrites row 0 only.
    const QStringList row1 = row_texts(w, 1);
    const QStringList row2 = row_texts(w, 2);
    s.sim().set_faults(0, refusing("captureflash", -512));
    EXPECT_EQ(w.capture_selected_device(false, false), -512);
    EXPECT_EQ(row_texts(w, 0), (QStringList{q(ids[0]), "Trigger Timeout", "", "", "", "", "1mA", "Low"}));
    EXPECT_EQ(row_texts(w, 1), row1);
    EXPECT_EQ(row_texts(w, 2), row2);

    // The failing meter first, a good one last: the label keeps the failure's text for several
    // meters, and the capture returns the last meter's read-back, 0.
    s.sim().set_faults(2, {});
    check_nodes(w, {1, 2});
    EXPECT_EQ(w.capture_checked_devices(false), 0);
    EXPECT_EQ(w.FlashResultsDGV_model->data_rows(), 2);
    EXPECT_EQ(row_texts(w, 0)[1], "Select Factor");
    EXPECT_EQ(row_texts(w, 1)[5], "50");
    EXPECT_TRUE(w.FlashCaptureErrorLabel->isVisibleTo(w.FlashCaptureTab));
    EXPECT_EQ(w.FlashCaptureErrorLabel->text(),
              "A valid Factor must be selected to detect flash light levels.");

    // A capture that cannot start leaves the grid alone.
    const QStringList before = row_texts(w, 0);
    w.pr_checked_devices = std::vector<std::string>{"not a meter"};
    EXPECT_NE(w.capture_checked_devices(false), 0);
    EXPECT_EQ(s.dialogs().take_messages(),
              QStringList{"Generic error attempting to capture flash from one or more devices."});
    EXPECT_EQ(row_texts(w, 0), before);
    EXPECT_TRUE(w.pr_doBackgroundWorker);
}

TEST(FlashCapture, AutoRangeMovesTheMeterUpTheLadderAndWarns) {
    // 2 uA of flash: below 5 % of 1 mA at high sensitivity, two thirds of 3 uA at low.
    started_window s({capturing_meter(0, 2.0e-6 - 1.0e-6, 2)}, {});
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();
    const std::string id = w.pr_selected_device;
    s.link().set_flash_voltage_sensitivity(id, 2); // position 3: 1 mA, high

    s.forget_commands();
    w.FlashCaptureButton->click();
    EXPECT_EQ(without_repeated_polls(s.commands(0)),
              (commands{"captureflash 3 low 0.000000e+00 2 3 0 80 0 0", "getflash", "getgeneration",
                        "usefeedbackres", "usefeedbackrestemp 2"}));
    EXPECT_EQ(row_texts(w, 0).mid(5), (QStringList{"2", "1mA", "High"}));
    EXPECT_TRUE(w.FlashCaptureErrorLabel->isVisibleTo(w.FlashCaptureTab));
    EXPECT_EQ(
        w.FlashCaptureErrorLabel->text(),
        "Peak percent of range is below 5%.  Next capture will auto-increase Range Selection if possible.");
    EXPECT_EQ(s.link().get_flash_feedback_resistor_number(id), 2);
    EXPECT_EQ(s.link().get_flash_voltage_sensitivity(id), 0);
    EXPECT_EQ(s.sim().feedback_resistor(0), 2);

    // The next capture runs on the new range: no warning, and the warning label goes away.
    w.FlashCaptureButton->click();
    EXPECT_EQ(row_texts(w, 0).mid(5), (QStringList{"67", "3uA", "Low"}));
    EXPECT_FALSE(w.FlashCaptureErrorLabel->isVisibleTo(w.FlashCaptureTab));
    EXPECT_EQ(s.sim().feedback_resistor(0), 2);
}

} // namespace
