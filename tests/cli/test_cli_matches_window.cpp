// brellan-cli writes what the window writes: the same simulated meters go through the window's
// recording of flash captures, its Capture + Profile of the selected and of the checked meters and a
// repeating-profile run, each saved to a file; then, the window closed, brellan-cli does the same
// with the same settings, and the files are compared byte for byte. Only what a clock gives differs:
// the recording's time stamps, and the times of the repeating profile's later pulses, which are
// offset by when their data was read.
#include "app/chart_widget.h"
#include "app/form1.h"
#include "tests/app/window_fixture.h"
#include "tests/cli/cli_process.h"
#include "workflows/report_files.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>
#include <QXmlStreamReader>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using Brellan::test_support::files_in;
using Brellan::test_support::lines_of;
using Brellan::test_support::quoted;
using Brellan::test_support::read_all;

// A meter with a factor in use (light level = current x 1000) that sees a flash of 0.5 mA at every
// capture, or one whose light pulses twice a second, for the repeating profile.
zsim::meter_config meter(int k, bool pulsing) {
    zsim::meter_config c = Brellan::test_support::default_meter_config(k);
    c.factors = {{"Visible", "1.0e+03", 1.0e3}};
    c.factor_in_use = 1;
    c.light.steady_current = 1e-8;
    if (pulsing) {
        c.light.flash_peak_current = 0;
        c.light.pulse_rate_hz = 2;
        c.light.pulse_peak_current = 1e-6;
        c.light.pulse_width_ms = 5;
    }
    return c;
}

// The one file `action` adds to `folder`.
template <class Action> fs::path new_file(const fs::path& folder, Action action) {
    const auto before = files_in(folder);
    action();
    fs::path added;
    for (const auto& p : files_in(folder)) {
        if (!std::ranges::binary_search(before, p)) {
            added = p;
        }
    }
    return added;
}

// A recording with each line's time stamp "dd-MMM-yyyy HH:mm:ss" replaced by a mark.
std::string masked_recording(const std::string& text) {
    return Brellan::test_support::replaced(text, R"((^|\r\n)\d\d-[^ ,]+-\d{4} \d\d:\d\d:\d\d,)",
                                           "\\1<time>,");
}

void set_checked(Brellan::Form1& w, std::initializer_list<int> checked) {
    for (int i = 0; i < w.DeviceTreeView->topLevelItemCount(); ++i) {
        const bool on = std::find(checked.begin(), checked.end(), i) != checked.end();
        w.DeviceTreeView->topLevelItem(i)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    }
}

TEST(CliMatchesWindow, RecordingFlashProfilesAndRepeatingProfileAreTheWindowsFiles) {
    // Two serial meters (the second pulsing) and a wireless one.
    Brellan::testing::window_under_test t({meter(0, false), meter(1, true)}, {meter(2, false)});
    Brellan::Form1& w = *t.window;
    w.show();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return w.pr_BackgroundWorkerTask == 3 && !w.DefaultMessagePanel->isVisible(); }, 30000));
    ASSERT_EQ(w.pr_zorvik_id, (std::vector<std::string>{"AUX20000", "AUX20001", "AUX20002"}));
    const fs::path reports = Brellan::reports_folder(w.pr_zorvik->documents_root());

    // ---- the window: Range Selection 0 (its start), Manual trigger, 80 ms ----
    const fs::path recording = new_file(reports, [&] {
        w.FlashCaptureSaveToFileButton->click(); // Auto-Filename is checked at start
        w.FlashCaptureButton->click();           // the selected meter, AUX20000
        set_checked(w, {0, 2});
        w.FlashCaptureAllButton->click();
        w.FlashCaptureSaveToFileButton->click();
    });
    set_checked(w, {});
    w.CapturePlusProfileSelectedButton->click();
    const fs::path profile = new_file(reports, [&] { w.FlashProfileSaveToFileButton->click(); });
    set_checked(w, {0, 2});
    w.CapturePlusProfileCheckedButton->click();
    const fs::path checked_profile = new_file(reports, [&] { w.FlashProfileSaveToFileButton->click(); });
    set_checked(w, {});
    w.DeviceTreeView->setCurrentItem(w.DeviceTreeView->topLevelItem(1)); // the pulsing meter
    w.getpeak_capture_count_ud->setValue(2);
    w.getpeak_selected_button->click();
    const fs::path peaks = new_file(reports, [&] { w.RepeatingProfileSaveToFileButton->click(); });
    EXPECT_EQ(t.dialogs->messages, QStringList(3, QStringLiteral("The file has been saved.")));
    for (const fs::path& p : {recording, profile, checked_profile, peaks}) {
        ASSERT_FALSE(p.empty()) << t.dialogs->messages.join(u'|').toStdString();
    }
    // Closed without Exit: the meters keep their range and no port stays held.
    t.window.reset();

    // ---- brellan-cli with the same settings ----
    Brellan::test_support::cli_process cli;
    const fs::path out = cli.home.path();
    const fs::path documents = t.meters.documents();
    const auto expect_ok = [&](const std::string& args) {
        const auto r = cli.run(documents, args);
        EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    };
    expect_ok("capture --auto-range --csv " + quoted((out / "capture.csv").string()));
    expect_ok("capture --auto-range --meter AUX20000 --meter AUX20002 --csv " +
              quoted((out / "capture.csv").string()));
    expect_ok("profile --auto-range --csv " + quoted((out / "profile.csv").string()) + " --plot " +
              quoted((out / "profile.svg").string()));
    expect_ok("profile --auto-range --meter AUX20000 --meter AUX20002 --csv " +
              quoted((out / "checked profile.csv").string()) + " --plot " +
              quoted((out / "checked profile.png").string()));
    expect_ok("peaks --meter AUX20001 --count 2 --csv " + quoted((out / "peaks.csv").string()) + " --plot " +
              quoted((out / "peaks.PDF").string()));

    const std::string window_recording = read_all(recording);
    EXPECT_EQ(lines_of(window_recording, "\r\n").size(), 4u) << window_recording; // header, one row, two rows
    EXPECT_EQ(masked_recording(read_all(out / "capture.csv")), masked_recording(window_recording));
    EXPECT_EQ(read_all(out / "profile.csv"), read_all(profile));
    EXPECT_EQ(read_all(out / "checked profile.csv"), read_all(checked_profile));

    // The pictures: the checked profile's chart at the page's size with a line in each meter's
    // colour (the chart's first two colours); whole SVG and PDF files.
    QImage cli_chart;
    ASSERT_TRUE(cli_chart.load(QString::fromStdString((out / "checked profile.png").string()), "PNG"));
    EXPECT_EQ(cli_chart.size(), QSize(648, 336));
    const auto has_colour = [&](QRgb colour) {
        for (int y = 0; y < cli_chart.height(); ++y) {
            for (int x = 0; x < cli_chart.width(); ++x) {
                if ((cli_chart.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) {
                    return true;
                }
            }
        }
        return false;
    };
    EXPECT_TRUE(has_colour(qRgb(0x41, 0x8C, 0xF0)));
    EXPECT_TRUE(has_colour(qRgb(0xFC, 0xB4, 0x41)));
    QFile svg(QString::fromStdString((out / "profile.svg").string()));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&svg);
    bool legend_named_meter = false;
    while (!xml.atEnd()) {
        xml.readNext();
        legend_named_meter = legend_named_meter || (xml.isCharacters() && xml.text() == u"AUX20000");
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_TRUE(legend_named_meter);
    EXPECT_EQ(read_all(out / "peaks.PDF").substr(0, 5), "%PDF-");

    // The repeating profile: the same header and points; the second pulse's times differ by when its
    // data was read, so only its light levels are compared, and its times must come after the first's.
    const auto cli_peaks = lines_of(read_all(out / "peaks.csv"), "\r\n");
    const auto window_peaks = lines_of(read_all(peaks), "\r\n");
    ASSERT_EQ(cli_peaks.size(), window_peaks.size());
    ASSERT_GT(cli_peaks.size(), 3u);
    EXPECT_EQ(cli_peaks[0], "Time (secs),AUX20001");
    const std::size_t first_pulse_rows = (cli_peaks.size() - 1) / 2;
    for (std::size_t i = 0; i < cli_peaks.size(); ++i) {
        if (i <= first_pulse_rows) {
            EXPECT_EQ(cli_peaks[i], window_peaks[i]) << "line " << i;
        } else {
            const auto level = [](const std::string& line) { return line.substr(line.find(',')); };
            EXPECT_EQ(level(cli_peaks[i]), level(window_peaks[i])) << "line " << i;
            EXPECT_GT(std::stod(cli_peaks[i]), std::stod(cli_peaks[first_pulse_rows])) << "line " << i;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
