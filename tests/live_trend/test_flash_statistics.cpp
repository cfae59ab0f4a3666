// The flash statistics under the Flash Capture page's results grid, in the real window against
// simulated meters: good and failed captures of the selected meter, Reset Statistics, a silent
// capture that does not count, and a repeated capture of two checked meters with both recordings
// on, whose commands and flash recording file are those of the capture without the new page.
#include "app/table_model.h"
#include "tests/app/panel_window.h"
#include "tests/app/result_files.h"
#include "workflows/report_files.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using Brellan::testing::lines_of;

using Brellan::testing::commands;
using Brellan::testing::started_window;

// A meter whose flash peaks at `flash_current` above 1 uA of steady light; with its factor of 1000
// the summary's peak is (flash_current + 1e-6) x 1000. Without the factor it refuses (-510).
zsim::meter_config capturing_meter(int k, double flash_current, bool factor = true) {
    zsim::meter_config c = Brellan::test_support::default_meter_config(k);
    c.factors = {{"Visible", "1.0e+03", 1.0e3}};
    c.factor_in_use = factor ? 1 : 0;
    c.light.steady_current = 1.0e-6;
    c.light.flash_peak_current = flash_current;
    return c;
}

QStringList statistics_row(const Brellan::Form1& w, int row) {
    QStringList cells;
    for (int col = 0; col < w.FlashStatisticsDGV_model->columns(); ++col) {
        cells.append(w.FlashStatisticsDGV_model->cell(row, col));
    }
    return cells;
}

QStringList results_row(const Brellan::Form1& w, int row) {
    QStringList cells;
    for (int col = 0; col < w.FlashResultsDGV_model->columns(); ++col) {
        cells.append(w.FlashResultsDGV_model->cell(row, col));
    }
    return cells;
}

commands without_repeated_polls(commands c) {
    c.erase(std::unique(c.begin(), c.end(),
                        [](const std::string& a, const std::string& b) { return a == b && a == "getflash"; }),
            c.end());
    return c;
}

TEST(FlashStatistics, SelectedMeterGoodAndFailedCapturesAndReset) {
    started_window s({capturing_meter(0, 2.99e-4)}, {});
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();
    const QString id = QString::fromStdString(w.pr_selected_device);
    QStringList headers;
    for (int col = 0; col < w.FlashStatisticsDGV_model->columns(); ++col) {
        headers.append(
            w.FlashStatisticsDGV_model->headerData(col, Qt::Horizontal, Qt::DisplayRole).toString());
    }
    EXPECT_EQ(headers, (QStringList{"Meter", "Good Captures", "Failed Captures", "Peak Mean", "Peak Std Dev",
                                    "Peak Minimum", "Peak Maximum", "Integral Mean", "Integral Std Dev",
                                    "Integral Minimum", "Integral Maximum"}));
    EXPECT_EQ(w.FlashStatisticsDGV_model->rowCount(), 0) << "no entry row";

    // Peaks of 0.3 and 0.5: mean 0.4, deviations of 0.1 each way give sqrt(0.02) = 0.1414.
    w.FlashCaptureButton->click();
    const QString integral_small = results_row(w, 0)[3];
    EXPECT_EQ(results_row(w, 0)[2], "3.000e-1");
    auto scene = capturing_meter(0, 4.99e-4).light;
    s.sim().set_scene(0, scene);
    w.FlashCaptureButton->click();
    const QString integral_large = results_row(w, 0)[3];
    QStringList row = statistics_row(w, 0);
    EXPECT_EQ(row.mid(0, 7), (QStringList{id, "2", "0", "4.000e-1", "1.414e-1", "3.000e-1", "5.000e-1"}));
    EXPECT_EQ(row[9], integral_small);
    EXPECT_EQ(row[10], integral_large);
    EXPECT_FALSE(row[8].isEmpty());

    // A failed capture counts apart; the results grid shows it as before.
    zsim::faults refuse;
    refuse.refusals = {{"captureflash", -512}};
    s.sim().set_faults(0, refuse);
    w.FlashCaptureButton->click();
    EXPECT_EQ(results_row(w, 0)[1], "Trigger Timeout");
    EXPECT_EQ(statistics_row(w, 0).mid(0, 4), (QStringList{id, "2", "1", "4.000e-1"}));
    s.sim().set_faults(0, {});

    // A silent capture (range auto-set's trial) is no capture of the user's.
    w.capture_selected_device(false, true);
    w.end_live_reading_pause();
    EXPECT_EQ(statistics_row(w, 0).mid(0, 3), (QStringList{id, "2", "1"}));

    w.FlashStatisticsResetButton->click();
    EXPECT_EQ(w.FlashStatisticsDGV_model->rowCount(), 0);
    w.FlashCaptureButton->click();
    EXPECT_EQ(statistics_row(w, 0).mid(0, 7),
              (QStringList{id, "1", "0", "5.000e-1", "", "5.000e-1", "5.000e-1"}))
        << "one capture has no spread";
    EXPECT_TRUE(s.dialogs().messages.isEmpty()) << s.dialogs().messages.join('|').toStdString();
}

TEST(FlashStatistics, RepeatedCaptureOfCheckedMetersWithBothRecordingsOn) {
    started_window s({capturing_meter(0, 4.99e-4), capturing_meter(1, 4.99e-4, false)}, {});
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();
    const std::vector<std::string> ids = *w.pr_zorvik_id;
    for (int i = 0; i < 2; ++i) {
        w.DeviceTreeView->topLevelItem(i)->setCheckState(0, Qt::Checked);
    }
    w.MainTabControl->setCurrentWidget(w.LiveTrendTab);
    w.LiveTrendRecordButton->click();
    w.FlashCaptureSaveToFileButton->click();
    ASSERT_TRUE(w.pr_live_recording);
    ASSERT_TRUE(w.pr_recording);
    std::filesystem::path flash_file;
    std::filesystem::path live_file;
    for (const auto& e :
         std::filesystem::directory_iterator(Brellan::reports_folder(s.link().documents_root()))) {
        (e.path().filename().string().rfind("Flash Capture ", 0) == 0 ? flash_file : live_file) = e.path();
    }
    ASSERT_FALSE(flash_file.empty());
    ASSERT_FALSE(live_file.empty());
    s.forget_commands();

    w.FlashCaptureAllRepeatedButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines_of(flash_file).size() >= 1 + 2 * 3; }, 30000));
    w.FlashCaptureAllRepeatedButton->click();
    w.FlashCaptureSaveToFileButton->click();
    w.LiveTrendRecordButton->click();

    // The flash recording file as without the page: its header, then one line per grid row.
    const QStringList flash = lines_of(flash_file);
    ASSERT_EQ((flash.size() - 1) % 2, 0) << flash.join('\n').toStdString();
    const int cycles = static_cast<int>(flash.size() - 1) / 2;
    EXPECT_EQ(
        flash.front(),
        "Date-Time,Meter,Average,Peak,Integral,Time over 10% of Peak,Peak % of Range,Range,Sensitivity");
    const QRegularExpression time_stamp(QStringLiteral("^\\d{2}-\\w{3}-\\d{4} \\d{2}:\\d{2}:\\d{2},"));
    const QString failed = QStringLiteral("%1,Select Factor,,,,,1mA,Low").arg(QString::fromStdString(ids[1]));
    for (int line = 1; line < flash.size(); line += 2) {
        const auto good = time_stamp.match(flash[line]);
        const auto bad = time_stamp.match(flash[line + 1]);
        ASSERT_TRUE(good.hasMatch() && bad.hasMatch()) << line;
        const QStringList cells = flash[line].mid(good.capturedLength()).split(',');
        ASSERT_EQ(cells.size(), 8) << flash[line].toStdString();
        EXPECT_EQ(cells[0].toStdString(), ids[0]);
        EXPECT_EQ(cells[2], "5.000e-1");
        EXPECT_EQ(cells.mid(5), (QStringList{"50", "1mA", "Low"}));
        EXPECT_EQ(flash[line + 1].mid(bad.capturedLength()), failed);
    }
    EXPECT_EQ(flash.back().mid(time_stamp.match(flash.back()).capturedLength()), results_row(w, 1).join(','));

    // Each capture sent meter 0 the same commands as ever, and nothing else but live readings.
    commands sent = s.sim().received_commands(0);
    std::erase_if(sent, [](const std::string& c) { return c == "gc" || c == "getirradiance"; });
    commands expected;
    for (int c = 0; c < cycles; ++c) {
        expected.insert(expected.end(),
                        {"captureflash 3 low 0.000000e+00 2 1 0 80 0 0", "getflash", "getgeneration"});
    }
    EXPECT_EQ(without_repeated_polls(sent), expected);

    // The statistics: every capture of meter 0 good, every one of meter 1 failed.
    const QString n = QString::number(cycles);
    EXPECT_EQ(statistics_row(w, 0).mid(0, 7), (QStringList{QString::fromStdString(ids[0]), n, "0", "5.000e-1",
                                                           "0.000e0", "5.000e-1", "5.000e-1"}));
    EXPECT_EQ(statistics_row(w, 1),
              (QStringList{QString::fromStdString(ids[1]), "0", n, "", "", "", "", "", "", "", ""}));

    // The live-readings file holds live readings only.
    const QStringList live = lines_of(live_file);
    ASSERT_GE(live.size(), 2);
    for (int i = 1; i < live.size(); ++i) {
        EXPECT_TRUE(live[i].contains(",Current,")) << live[i].toStdString();
    }
    EXPECT_TRUE(s.dialogs().messages.isEmpty()) << s.dialogs().messages.join('|').toStdString();
}

} // namespace
