// Repeated capture and recording in the real window, against simulated meters: the interlocks of the
// two repeat buttons, the repeat step driven by the live loop, and the recording file read back line
// by line, also when the window closes in the middle of a run or the disk stops taking lines.
#include "app/table_model.h"
#include "tests/app/panel_window.h"
#include "tests/app/result_files.h"
#include "tests/support/file_size_limit.h"
#include "workflows/report_files.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTime>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using Brellan::test_support::files_in;
using Brellan::testing::held_open;
using Brellan::testing::lines_of;
using Brellan::testing::reports;

using Brellan::testing::started_window;

const QString repeat_off = QStringLiteral("Start\r\nRepeated\r\nCapture");
const QString repeat_on = QStringLiteral("Stop\r\nRepeated\r\nCapture");
const QString saving_off = QStringLiteral("Start Saving To File");
const QString saving_on = QStringLiteral("Stop Saving To File");
const QString header = QStringLiteral(
    "Date-Time,Meter,Average,Peak,Integral,Time over 10% of Peak,Peak % of Range,Range,Sensitivity");
// "dd-MMM-yyyy HH:mm:ss" and the comma before the first cell.
const QRegularExpression time_stamp(QStringLiteral("^\\d{2}-\\w{3}-\\d{4} \\d{2}:\\d{2}:\\d{2},"));

// A meter that captures a flash of half its range at once; without a factor it refuses (-510).
zsim::meter_config capturing_meter(int k, bool factor = true) {
    zsim::meter_config c = Brellan::test_support::default_meter_config(k);
    c.factors = {{"Visible", "1.0e+03", 1.0e3}};
    c.factor_in_use = factor ? 1 : 0;
    c.light.steady_current = 1.0e-6;
    c.light.flash_peak_current = 5.0e-4 - 1.0e-6;
    return c;
}

QString grid_row(const Brellan::Form1& w, int row) {
    QStringList cells;
    for (int col = 0; col < w.FlashResultsDGV_model->columns(); ++col) {
        cells.append(w.FlashResultsDGV_model->cell(row, col));
    }
    return cells.join(',');
}

// The line's cells after its time stamp (checked to be there).
QString cells_of(const QString& line) {
    const auto m = time_stamp.match(line);
    EXPECT_TRUE(m.hasMatch()) << line.toStdString();
    return line.mid(m.capturedLength());
}

int captures_received(started_window& s, int meter) {
    int n = 0;
    for (const std::string& c : s.sim().received_commands(meter)) {
        n += c.rfind("captureflash", 0) == 0 ? 1 : 0;
    }
    return n;
}

TEST(RepeatRecording, RepeatButtonsRefuseEachOtherAndKeepTheirCaptions) {
    started_window s({capturing_meter(0)}, {});
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();
    QTreeWidgetItem* node = w.DeviceTreeView->topLevelItem(0);

    // Nothing is captured in between: the live loop only runs when the test lets it.
    w.FlashCaptureAllRepeatedButton->click();
    EXPECT_EQ(s.dialogs().take_messages(), QStringList{"Please check one or more devices in the tree view."});
    EXPECT_FALSE(w.repeated_checked_devices_capture);
    EXPECT_EQ(w.FlashCaptureAllRepeatedButton->text(), repeat_off);

    w.FlashCaptureRepeatedButton->click();
    EXPECT_TRUE(w.repeated_selected_device_capture);
    EXPECT_EQ(w.FlashCaptureRepeatedButton->text(), repeat_on);
    node->setCheckState(0, Qt::Checked);
    w.FlashCaptureAllRepeatedButton->click();
    EXPECT_EQ(s.dialogs().take_messages(),
              QStringList{"Stop repeated Selected Device capture before starting."});
    EXPECT_FALSE(w.repeated_checked_devices_capture);
    EXPECT_EQ(w.FlashCaptureAllRepeatedButton->text(), repeat_off);

    w.FlashCaptureRepeatedButton->click();
    EXPECT_FALSE(w.repeated_selected_device_capture);
    EXPECT_EQ(w.FlashCaptureRepeatedButton->text(), repeat_off);
    w.FlashCaptureAllRepeatedButton->click();
    EXPECT_TRUE(w.repeated_checked_devices_capture);
    EXPECT_EQ(w.FlashCaptureAllRepeatedButton->text(), repeat_on);
    w.FlashCaptureRepeatedButton->click();
    EXPECT_EQ(s.dialogs().take_messages(),
              QStringList{"Stop repeated Checked Devices capture before starting."});
    EXPECT_FALSE(w.repeated_selected_device_capture);
    EXPECT_EQ(w.FlashCaptureRepeatedButton->text(), repeat_off);

    // With every meter unchecked each cycle's capture cannot start, and says so.
    node->setCheckState(0, Qt::Unchecked);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !s.dialogs().messages.isEmpty(); }, 10000));
    EXPECT_EQ(s.dialogs().messages.front(),
              "Generic error attempting to capture flash from one or more devices.");
    // Stopping is always possible.
    w.FlashCaptureAllRepeatedButton->click();
    EXPECT_FALSE(w.repeated_checked_devices_capture);
    EXPECT_EQ(w.FlashCaptureAllRepeatedButton->text(), repeat_off);
}

TEST(RepeatRecording, CaptureOnceIsRecordedAndEachLineIsInTheFileAtOnce) {
    started_window s({capturing_meter(0)}, {});
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();

    w.FlashCaptureSaveToFileButton->click();
    EXPECT_TRUE(w.pr_recording);
    EXPECT_EQ(w.FlashCaptureSaveToFileButton->text(), saving_on);
    const auto files = files_in(reports(s));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(QRegularExpression("^Flash Capture \\d{2}-\\w{3}-\\d{4} \\d{6}\\.csv$")
                    .match(QString::fromStdString(files[0].filename().string()))
                    .hasMatch())
        << files[0];
    EXPECT_EQ(lines_of(files[0]), QStringList{header});

    w.FlashCaptureButton->click();
    QStringList lines = lines_of(files[0]); // read while the file is still open
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(cells_of(lines[1]), grid_row(w, 0));
    EXPECT_TRUE(grid_row(w, 0).contains(",50,1mA,Low")) << grid_row(w, 0).toStdString();

    // A failed capture of the selected meter adds no line.
    zsim::faults refuse;
    refuse.refusals = {{"captureflash", -512}};
    s.sim().set_faults(0, refuse);
    w.FlashCaptureButton->click();
    EXPECT_EQ(lines_of(files[0]).size(), 2);

    w.FlashCaptureSaveToFileButton->click();
    EXPECT_FALSE(w.pr_recording);
    EXPECT_EQ(w.FlashCaptureSaveToFileButton->text(), saving_off);
    EXPECT_FALSE(held_open(files[0]));
    s.sim().set_faults(0, {});
    w.FlashCaptureButton->click();
    EXPECT_EQ(lines_of(files[0]).size(), 2);
    EXPECT_TRUE(s.dialogs().messages.isEmpty());
}

TEST(RepeatRecording, RepeatedCaptureOfThreeCheckedMetersAddsThreeLinesPerCycle) {
    started_window s({capturing_meter(0), capturing_meter(1, false), capturing_meter(2)}, {});
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();
    const std::vector<std::string> ids = *w.pr_zorvik_id;
    for (int i = 0; i < 3; ++i) {
        w.DeviceTreeView->topLevelItem(i)->setCheckState(0, Qt::Checked);
    }
    w.FlashCaptureSaveToFileButton->click();
    ASSERT_TRUE(w.pr_recording);
    const std::filesystem::path file = files_in(reports(s)).at(0);

    w.FlashCaptureAllRepeatedButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines_of(file).size() >= 1 + 2 * 3; }, 20000));
    w.FlashCaptureAllRepeatedButton->click();
    // Stopped: the next cycles add nothing.
    const QStringList stopped = lines_of(file);
    QTest::qWait(800);
    EXPECT_EQ(lines_of(file), stopped);
    w.FlashCaptureSaveToFileButton->click();

    const QStringList lines = lines_of(file);
    ASSERT_EQ(lines.front(), header);
    ASSERT_EQ((lines.size() - 1) % 3, 0) << lines.join('\n').toStdString();
    const QString failed = QStringLiteral("%1,Select Factor,,,,,1mA,Low").arg(QString::fromStdString(ids[1]));
    for (int line = 1; line < lines.size(); line += 3) {
        EXPECT_TRUE(cells_of(lines[line]).startsWith(QString::fromStdString(ids[0]) + ",")) << line;
        EXPECT_TRUE(cells_of(lines[line]).endsWith(",50,1mA,Low")) << lines[line].toStdString();
        EXPECT_EQ(cells_of(lines[line + 1]), failed); // a failed meter's row is recorded too
        EXPECT_TRUE(cells_of(lines[line + 2]).startsWith(QString::fromStdString(ids[2]) + ",")) << line;
    }
    // The last cycle's lines are the grid's rows.
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(cells_of(lines[lines.size() - 3 + row]), grid_row(w, row));
    }
}

TEST(RepeatRecording, TheWindowEndingMidRunKeepsEveryLineAndClosesTheFile) {
    const QString read_write_error =
        QStringLiteral("Read or Write Error.\n\rCheck Device Connectivity.\n\rApplication Closing.");
    struct way {
        const char* name;
        bool meter_goes_away; // else the window's own close
    };
    for (const way& end : {way{"window closed", false}, way{"live reading failed", true}}) {
        started_window s({capturing_meter(0)}, {});
        ASSERT_TRUE(s.started()) << s.describe();
        Brellan::Form1& w = s.w();
        w.FlashCaptureSaveToFileButton->click();
        const std::filesystem::path file = files_in(reports(s)).at(0);
        w.FlashCaptureRepeatedButton->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return lines_of(file).size() >= 3; }, 20000)) << end.name;

        // Every capture so far has its line in the file before anything is closed.
        EXPECT_EQ(lines_of(file).size(), 1 + captures_received(s, 0)) << end.name;
        if (end.meter_goes_away) {
            // The next reading fails and the window closes itself; a capture that fails first adds
            // no line.
            s.sim().hang_up(0);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, 20000));
            EXPECT_EQ(s.dialogs().messages, QStringList{read_write_error});
        } else {
            w.close();
            EXPECT_TRUE(s.dialogs().messages.isEmpty());
        }
        EXPECT_FALSE(w.pr_recording) << end.name;
        EXPECT_EQ(w.FlashCaptureSaveToFileButton->text(), saving_off);
        EXPECT_FALSE(held_open(file)) << end.name;
        const QStringList lines = lines_of(file);
        EXPECT_EQ(lines.size(), 1 + captures_received(s, 0)) << end.name;
        for (int i = 1; i < lines.size(); ++i) {
            EXPECT_TRUE(cells_of(lines[i]).endsWith(",50,1mA,Low")) << lines[i].toStdString();
        }
    }
}

TEST(RepeatRecording, TwoAutomaticStartsInOneSecondGiveTwoFiles) {
    started_window s({capturing_meter(0)}, {});
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();
    // Two starts and stops as fast as the window takes them. Closing syncs the file to the disk,
    // which a busy machine can make slow: a try whose starts fell into two seconds is made again.
    std::vector<std::filesystem::path> files;
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::filesystem::remove_all(reports(s));
        ASSERT_TRUE(QTest::qWaitFor([] { return QTime::currentTime().msec() < 300; }, 2000));
        for (int click = 0; click < 4; ++click) {
            w.FlashCaptureSaveToFileButton->click();
        }
        files = files_in(reports(s));
        ASSERT_EQ(files.size(), 2u);
        std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
            return a.filename().string().size() < b.filename().string().size();
        });
        if (files[0].filename().string().size() != files[1].filename().string().size()) {
            break; // the same second: the second name is the numbered one
        }
    }
    const std::string first = files[0].filename().string();
    const std::string second = files[1].filename().string();
    ASSERT_EQ(first.size(), second.size() - 4) << first << " / " << second;
    EXPECT_EQ(second, first.substr(0, first.size() - 4) + " (2).csv");
    for (const auto& f : files) {
        EXPECT_EQ(lines_of(f), QStringList{header}) << f;
    }
    EXPECT_TRUE(s.dialogs().messages.isEmpty());
}

TEST(RepeatRecording, ChosenFileCancelledDialogAndADiskThatStopsTakingLines) {
    started_window s({capturing_meter(0)}, {});
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();
    w.FlashCaptureAutoFilenameCB->setChecked(false);

    // Cancelled: nothing records, the caption stays.
    w.FlashCaptureSaveToFileButton->click();
    EXPECT_EQ(s.dialogs().take_messages(), QStringList{"Error starting save function."});
    ASSERT_EQ(s.dialogs().save_requests.size(), 1u);
    EXPECT_EQ(s.dialogs().save_requests[0].first.toStdString(), reports(s).string());
    EXPECT_FALSE(w.pr_recording);
    EXPECT_EQ(w.FlashCaptureSaveToFileButton->text(), saving_off);

    // A path that cannot be created.
    Brellan::test_support::temp_folder chosen_folder("brellan-chosen");
    s.dialogs().save_answers.push_back(
        QString::fromStdString((chosen_folder.path() / "no" / "x.csv").string()));
    w.FlashCaptureSaveToFileButton->click();
    EXPECT_EQ(s.dialogs().take_messages(), QStringList{"Error starting save function."});
    EXPECT_EQ(w.FlashCaptureSaveToFileButton->text(), saving_off);

    // A chosen file that exists is replaced.
    const std::filesystem::path chosen = chosen_folder.path() / "my run.csv";
    std::ofstream(chosen) << "an older run\r\n";
    s.dialogs().save_answers.push_back(QString::fromStdString(chosen.string()));
    w.FlashCaptureSaveToFileButton->click();
    EXPECT_TRUE(w.pr_recording);
    EXPECT_EQ(lines_of(chosen), QStringList{header});

    // The disk takes one more line and the start of the next (a full disk cuts a write at a block's
    // end): the recording stops and says why, and the file ends with the last whole line.
    w.FlashCaptureButton->click();
    ASSERT_EQ(lines_of(chosen).size(), 2);
    const std::string saved = Brellan::test_support::read_file(chosen);
    {
        const Brellan::test_support::file_size_limit full(saved.size() + 20);
        ASSERT_TRUE(full.set());
        w.FlashCaptureButton->click();
    }
    EXPECT_EQ(s.dialogs().take_messages(),
              QStringList{QStringLiteral(
                              "Error writing to file \"%1\": File too large.\r\nSaving to file has stopped.")
                              .arg(QString::fromStdString(chosen.string()))});
    EXPECT_FALSE(w.pr_recording);
    EXPECT_EQ(w.FlashCaptureSaveToFileButton->text(), saving_off);
    EXPECT_FALSE(held_open(chosen));
    EXPECT_EQ(Brellan::test_support::read_file(chosen), saved);
}

} // namespace
