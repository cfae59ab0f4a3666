// The Flash Profile page in the real window against simulated meters: Capture + Profile of the
// selected and of the checked meters (table, chart, labels, progress), its refusals, and Save Data
// To File. Each Capture + Profile costs two live-reading pauses of 500 ms, so each test walks
// several steps in one window.
#include "app/chart_widget.h"
#include "app/table_model.h"
#include "tests/app/panel_window.h"
#include "workflows/report_files.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <thread>

namespace {

using Brellan::test_support::files_in;
using Brellan::test_support::read_file;

namespace fs = std::filesystem;
using Brellan::testing::commands;
using Brellan::testing::started_window;

const QString no_data = QStringLiteral("No data available for one or more profiles. Ensure factors are set "
                                       "and triggers are being sensed properly.");
const QString time_shift = QStringLiteral("Warning: Manual triggering of multiple devices does not occur "
                                          "simultaneously.  Time shifts will appear in data.");
const QString minimum_level =
    QStringLiteral("Warning: Data points below Minimum Light Level may have been "
                   "omitted (see Flash Setup).  Relative time scale may be skewed.");
const QString saved = QStringLiteral("The file has been saved.");

// A meter with a factor in use (light level = current x 1000) and a flash of 0.5 mA on no steady
// light: its plateau reads 0.5.
zsim::meter_config meter(int k, double flash_ms = 10.0) {
    zsim::meter_config c = Brellan::test_support::default_meter_config(k);
    c.factors = {{"Visible", "1.0e+03", 1.0e3}};
    c.factor_in_use = 1;
    c.light.steady_current = 0.0;
    c.light.flash_peak_current = 5.0e-4;
    c.light.flash_duration_ms = flash_ms;
    return c;
}

zsim::faults refusing(const std::string& prefix, int code) {
    zsim::faults f;
    f.refusals = {{prefix, code}};
    return f;
}

std::string id(Brellan::Form1& w, int k) {
    return w.pr_zorvik_id->at(static_cast<std::size_t>(k));
}

void set_checked(Brellan::Form1& w, std::initializer_list<int> checked) {
    for (int i = 0; i < w.DeviceTreeView->topLevelItemCount(); ++i) {
        const bool on = std::find(checked.begin(), checked.end(), i) != checked.end();
        w.DeviceTreeView->topLevelItem(i)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    }
}

bool shown(const QWidget* label) {
    return !label->isHidden();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

int points(Brellan::Form1& w, const char* series) {
    return w.FlashProfileChart->point_count(QString::fromLatin1(series));
}

TEST(FlashProfile, SelectedMeterProfileSaveAndRefusals) {
    started_window s({meter(0)}, {});
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();
    Brellan::TableModel& grid = *w.FlashProfileDGV_model;
    const std::string m0 = id(w, 0);
    // 2 ms of integration: 100 samples 20 us apart.
    w.FlashIntegrationTimeUD->setValue(2);
    s.forget_commands();

    w.CapturePlusProfileSelectedButton->click();
    // The capture keeps its samples on the meter (auto-range reads the generation), the download
    // erases them.
    EXPECT_EQ(s.commands(0), (commands{"captureflash 3 low 0.000000e+00 2 1 0 2 1 0", "getflash",
                                       "getgeneration", "getlogdata", "eraselogdata"}));
    EXPECT_FALSE(s.sim().log_holds_data(0));
    ASSERT_EQ(grid.columns(), 2);
    EXPECT_EQ(grid.column_at(0).header, "Time (secs)");
    EXPECT_EQ(grid.column_at(1).header, QString::fromStdString(m0));
    ASSERT_EQ(grid.data_rows(), 100);
    EXPECT_EQ(grid.cell(0, 0), "0.000e0");
    EXPECT_EQ(grid.cell(1, 0), "2.000e-5");
    EXPECT_EQ(grid.cell(99, 0), "1.980e-3");
    EXPECT_EQ(grid.cell(99, 1), "5.000e-1"); // the flash's plateau
    EXPECT_EQ(w.FlashProfileChart->series_names(), QStringList{"Series1"});
    EXPECT_EQ(w.FlashProfileChart->legend_text("Series1"), QString::fromStdString(m0));
    EXPECT_TRUE(w.FlashProfileChart->shown_in_legend("Series1"));
    EXPECT_EQ(w.FlashProfileChart->tooltip("Series1"), "#LEGENDTEXT: #VALX, #VALY");
    ASSERT_EQ(points(w, "Series1"), 100);
    EXPECT_DOUBLE_EQ(w.FlashProfileChart->point_x("Series1", 99), 99 * 20e-6);
    EXPECT_DOUBLE_EQ(w.FlashProfileChart->point_y("Series1", 99), 0.5);
    EXPECT_FALSE(shown(w.FlashProfileErrorLabel));
    EXPECT_FALSE(shown(w.FlashProfileInfoLabel));
    EXPECT_FALSE(shown(w.DefaultMessagePanel));
    EXPECT_TRUE(w.pr_doBackgroundWorker);
    EXPECT_TRUE(s.dialogs().take_messages().isEmpty());

    // Auto-Filename: "Flash Profile dd-MMM-yyyy HHmmss.csv" in Reports; a second save never replaces
    // the first, even within the same second.
    const fs::path reports = Brellan::reports_folder(s.link().documents_root());
    w.FlashProfileSaveToFileButton->click();
    w.FlashProfileSaveToFileButton->click();
    EXPECT_EQ(s.dialogs().take_messages(), (QStringList{saved, saved}));
    const std::vector<fs::path> files = files_in(reports);
    ASSERT_EQ(files.size(), 2U);
    const QRegularExpression automatic(
        QStringLiteral(R"(^Flash Profile \d\d-\w\w\w-\d\d\d\d \d\d\d\d\d\d( \(2\))?\.csv$)"));
    std::string content;
    for (const fs::path& f : files) {
        EXPECT_TRUE(automatic.match(QString::fromStdString(f.filename().string())).hasMatch()) << f;
        content = read_file(f);
        const std::vector<std::string> lines = lines_of(content);
        ASSERT_EQ(lines.size(), 101U) << f;
        EXPECT_EQ(lines[0], "Time (secs)," + m0);
        EXPECT_EQ(lines[1], "0.000e0,0.000e0"); // the flash starts with the capture
        EXPECT_EQ(lines[100], "1.980e-3,5.000e-1");
    }

    // Without Auto-Filename: the save dialog, opened on Reports; cancelling writes and says nothing.
    w.FlashProfileAutoFilenameCB->setChecked(false);
    Brellan::test_support::temp_folder elsewhere;
    const fs::path chosen = elsewhere.path() / "my profile.csv";
    s.dialogs().save_answers = {QString::fromStdString(chosen.string()), std::nullopt};
    w.FlashProfileSaveToFileButton->click();
    EXPECT_EQ(s.dialogs().take_messages(), QStringList{saved});
    EXPECT_EQ(read_file(chosen), content);
    w.FlashProfileSaveToFileButton->click();
    EXPECT_TRUE(s.dialogs().take_messages().isEmpty());
    ASSERT_EQ(s.dialogs().save_requests.size(), 2U);
    EXPECT_EQ(fs::path(s.dialogs().save_requests[0].first.toStdString()), reports);
    EXPECT_EQ(files_in(elsewhere.path()).size(), 1U);
    EXPECT_EQ(files_in(reports).size(), 2U);

    // Light Level trigger keeping only the samples above the minimum: the warning, for one meter.
    w.FlashTriggerLightLevelButton->setChecked(true);
    w.FlashTriggerLightLevelTB->setText(QLocale::system().toString(0.25));
    w.FlashSaveOnlyAboveMinCB->setChecked(true);
    w.CapturePlusProfileSelectedButton->click();
    EXPECT_TRUE(shown(w.FlashProfileInfoLabel));
    EXPECT_EQ(w.FlashProfileInfoLabel->text(), minimum_level);
    EXPECT_FALSE(shown(w.FlashProfileErrorLabel));
    const int kept = grid.data_rows();
    EXPECT_GT(kept, 0);
    EXPECT_EQ(points(w, "Series1"), kept);

    // A failed capture empties the chart and leaves the table; the label tells why.
    s.sim().set_faults(0, refusing("captureflash", -510));
    w.CapturePlusProfileSelectedButton->click();
    EXPECT_EQ(w.FlashProfileChart->series_count(), 0);
    EXPECT_EQ(grid.data_rows(), kept);
    EXPECT_EQ(grid.cell(0, 0), "0.000e0");
    EXPECT_TRUE(shown(w.FlashProfileErrorLabel));
    EXPECT_EQ(w.FlashProfileErrorLabel->text(),
              "A valid Factor must be selected to detect flash light level.");
    EXPECT_FALSE(shown(w.FlashProfileInfoLabel));
    EXPECT_TRUE(w.pr_doBackgroundWorker);
    s.sim().set_faults(0, {});
    s.forget_commands();

    // While a repeated capture runs, Capture + Profile refuses and sends nothing.
    w.repeated_checked_devices_capture = true;
    w.CapturePlusProfileSelectedButton->click();
    w.repeated_checked_devices_capture = false;
    w.repeated_selected_device_capture = true;
    w.CapturePlusProfileCheckedButton->click();
    w.repeated_selected_device_capture = false;
    const QString stop_first =
        QStringLiteral("Stop repeated Selected or Checked Devices capture before flash profiling.");
    EXPECT_EQ(s.dialogs().take_messages(), (QStringList{stop_first, stop_first}));
    EXPECT_EQ(s.commands(0), commands{});
    EXPECT_EQ(grid.data_rows(), kept);
}

TEST(FlashProfile, CheckedMetersProfile) {
    started_window s({meter(0, 2.0), meter(1), meter(2, 6.0)}, {});
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();
    Brellan::TableModel& grid = *w.FlashProfileDGV_model;
    const std::string m0 = id(w, 0), m1 = id(w, 1), m2 = id(w, 2);
    // 20 ms of integration: 1000 samples 20 us apart.
    w.FlashIntegrationTimeUD->setValue(20);

    // No meter checked yet.
    w.CapturePlusProfileCheckedButton->click();
    EXPECT_EQ(s.dialogs().take_messages(), QStringList{"Please check one or more devices in the tree view."});
    set_checked(w, {0, 1, 2});
    s.forget_commands();

    // The second meter cannot capture: its column stays empty, it gets no series, and the label says
    // that a profile is missing. The download shows its progress on the message panel.
    s.sim().set_faults(1, refusing("captureflash", -510));
    int bar_maximum = 0;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (w.DefaultLabel->text() == "Loading data from all devices simultaneously..." &&
            shown(w.DefaultProgressBar) && shown(w.DefaultMessagePanel)) {
            bar_maximum = w.DefaultProgressBar->maximum();
        }
    });
    watch.start();
    w.CapturePlusProfileCheckedButton->click();
    watch.stop();
    EXPECT_EQ(bar_maximum, 1000);
    for (const int k : {0, 2}) {
        const commands sent = s.commands(k);
        EXPECT_NE(std::find(sent.begin(), sent.end(), "getlogdata"), sent.end()) << k;
        EXPECT_EQ(sent.back(), "eraselogdata") << k;
        EXPECT_FALSE(s.sim().log_holds_data(k)) << k;
    }
    ASSERT_EQ(grid.columns(), 4);
    const QStringList headers = {"Time (secs)", QString::fromStdString(m0), QString::fromStdString(m1),
                                 QString::fromStdString(m2)};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(grid.column_at(c).header, headers[c]);
    }
    ASSERT_EQ(grid.data_rows(), 1000);
    for (const int r : {0, 500, 999}) {
        EXPECT_EQ(grid.cell(r, 2), "") << r;
        EXPECT_FALSE(grid.cell(r, 1).isEmpty()) << r;
        EXPECT_FALSE(grid.cell(r, 3).isEmpty()) << r;
    }
    EXPECT_EQ(grid.cell(999, 0), "1.998e-2");
    EXPECT_EQ(w.FlashProfileChart->series_names(), (QStringList{"Series1", "Series2"}));
    EXPECT_EQ(w.FlashProfileChart->legend_text("Series1"), QString::fromStdString(m0));
    EXPECT_EQ(w.FlashProfileChart->legend_text("Series2"), QString::fromStdString(m2));
    EXPECT_EQ(points(w, "Series2"), 1000);
    EXPECT_TRUE(shown(w.FlashProfileErrorLabel));
    EXPECT_EQ(w.FlashProfileErrorLabel->text(), no_data);
    // Manual trigger on three meters: their captures are not simultaneous.
    EXPECT_TRUE(shown(w.FlashProfileInfoLabel));
    EXPECT_EQ(w.FlashProfileInfoLabel->text(), time_shift);
    EXPECT_FALSE(shown(w.DefaultMessagePanel));
    EXPECT_TRUE(w.pr_doBackgroundWorker);

    // The first meter without data: the times come from the next meter that has them.
    s.sim().set_faults(1, {});
    s.sim().set_faults(0, refusing("captureflash", -510));
    w.CapturePlusProfileCheckedButton->click();
    ASSERT_EQ(grid.data_rows(), 1000);
    EXPECT_EQ(grid.cell(0, 0), "0.000e0");
    EXPECT_EQ(grid.cell(1, 0), "2.000e-5");
    EXPECT_EQ(grid.cell(999, 0), "1.998e-2");
    EXPECT_EQ(grid.cell(0, 1), "");
    EXPECT_EQ(w.FlashProfileChart->legend_text("Series1"), QString::fromStdString(m1));
    EXPECT_EQ(w.FlashProfileChart->legend_text("Series2"), QString::fromStdString(m2));
    s.sim().set_faults(0, {});

    // Manual trigger with one checked meter: no time-shift warning, and every meter had data.
    set_checked(w, {2});
    w.CapturePlusProfileCheckedButton->click();
    EXPECT_EQ(grid.columns(), 2);
    EXPECT_FALSE(shown(w.FlashProfileInfoLabel));
    EXPECT_FALSE(shown(w.FlashProfileErrorLabel));

    // Light Level trigger keeping the samples above the minimum: flashes of 2 and 6 ms keep columns of
    // different lengths. The times are the first meter's and end with its samples.
    set_checked(w, {0, 2});
    w.FlashTriggerLightLevelButton->setChecked(true);
    w.FlashTriggerLightLevelTB->setText(QLocale::system().toString(0.25));
    w.FlashSaveOnlyAboveMinCB->setChecked(true);
    w.CapturePlusProfileCheckedButton->click();
    EXPECT_EQ(s.dialogs().take_messages(), QStringList{});
    EXPECT_TRUE(shown(w.FlashProfileInfoLabel));
    EXPECT_EQ(w.FlashProfileInfoLabel->text(), minimum_level);
    EXPECT_FALSE(shown(w.FlashProfileErrorLabel));
    const int short_n = points(w, "Series1");
    const int long_n = points(w, "Series2");
    ASSERT_GT(short_n, 0);
    ASSERT_GT(long_n, short_n);
    ASSERT_EQ(grid.data_rows(), long_n);
    EXPECT_FALSE(grid.cell(short_n - 1, 0).isEmpty());
    EXPECT_EQ(grid.cell(short_n, 0), "");
    EXPECT_EQ(grid.cell(short_n, 1), "");
    EXPECT_FALSE(grid.cell(long_n - 1, 2).isEmpty());

    // Saved, with empty fields where a column has ended.
    w.FlashProfileAutoFilenameCB->setChecked(false);
    Brellan::test_support::temp_folder folder;
    const fs::path chosen = folder.path() / "lengths.csv";
    s.dialogs().save_answers = {QString::fromStdString(chosen.string())};
    w.FlashProfileSaveToFileButton->click();
    EXPECT_EQ(s.dialogs().take_messages(), QStringList{saved});
    const std::vector<std::string> lines = lines_of(read_file(chosen));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(long_n) + 1);
    EXPECT_EQ(lines[0], "Time (secs)," + m0 + "," + m2);
    EXPECT_EQ(lines[1].substr(0, 8), "0.000e0,");
    EXPECT_EQ(lines[static_cast<std::size_t>(short_n) + 1].substr(0, 2), ",,");
    EXPECT_EQ(lines.back().substr(0, 2), ",,");

    // Meters whose logs hold nothing: "No data captured", and the table keeps the last profile.
    w.FlashTriggerManualButton->setChecked(true);
    for (const int k : {0, 2}) {
        s.sim().set_faults(k, refusing("getlogdata", 0));
    }
    w.CapturePlusProfileCheckedButton->click();
    EXPECT_EQ(s.dialogs().take_messages(), QStringList{"No data captured"});
    EXPECT_EQ(w.FlashProfileChart->series_count(), 0);
    EXPECT_EQ(grid.data_rows(), long_n);
    EXPECT_FALSE(shown(w.DefaultMessagePanel));
    EXPECT_TRUE(w.pr_doBackgroundWorker);
}

} // namespace

namespace {

// A meter that stops sending in the middle of its log: the download ends at the first line that does
// not come, as a failed download, instead of waiting out every remaining line. Each line may take the
// long-running command's time-out (80 s) to count as missing, so this test lasts about 80 s. Should
// the download wait on, the meter hangs up after 100 s, which ends every further line at once, and
// the test fails by its clock instead of hanging.
TEST(FlashProfile, AMeterFallingSilentMidDownloadFailsItAfterOneLine) {
    started_window s({meter(0)}, {});
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();
    // 20 ms of integration: 1000 samples, of which the meter sends the first 100.
    w.FlashIntegrationTimeUD->setValue(20);
    zsim::faults silent;
    silent.log_lines_then_silent = 100;
    s.sim().set_faults(0, silent);
    s.forget_commands();

    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, std::chrono::seconds(100), [&] { return done; })) {
            s.sim().hang_up(0);
        }
    });
    QElapsedTimer clock;
    clock.start();
    w.CapturePlusProfileSelectedButton->click();
    const qint64 took_ms = clock.elapsed();
    {
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_one();
    watchdog.join();

    // Two live-reading pauses, the capture, 100 lines and one line's time-out of 79 to 80 s.
    EXPECT_GT(took_ms, 78000);
    EXPECT_LT(took_ms, 90000);
    // Failed: the usual label, nothing erased, so the log stays on the meter for another try.
    EXPECT_TRUE(shown(w.FlashProfileErrorLabel));
    EXPECT_EQ(w.FlashProfileErrorLabel->text(), no_data);
    EXPECT_EQ(s.commands(0), (commands{"captureflash 3 low 0.000000e+00 2 1 0 20 1 0", "getflash",
                                       "getgeneration", "getlogdata"}));
    EXPECT_TRUE(s.sim().log_holds_data(0));
    EXPECT_FALSE(shown(w.DefaultMessagePanel));
    EXPECT_TRUE(w.pr_doBackgroundWorker);
    EXPECT_TRUE(s.dialogs().take_messages().isEmpty());
}

} // namespace
