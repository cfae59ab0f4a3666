// The Repeating Profile page in the real window against a simulated meter whose light pulses at
// 2 Hz: runs of one, three and five captures, a time-out and a saturation ending a run, the presets,
// and saving the table. Each test starts one window and walks several actions in it.
#include "app/chart_widget.h"
#include "app/system_format_locale.h"
#include "app/table_model.h"
#include "reports/dotnet_format.h"
#include "tests/app/panel_window.h"
#include "workflows/report_files.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using Brellan::test_support::files_in;
using Brellan::test_support::read_file;

namespace fs = std::filesystem;
using Brellan::testing::commands;
using Brellan::testing::started_window;

const QString rise_timeout = QStringLiteral("Rise Timeout.  Rise multiplier may be too high for range.");

// Pulses of 1 uA on 10 nA, 5 ms long, twice a second: well inside resistor 1 (1 mA) and 2 (3 uA),
// beyond resistor 3 (300 nA full scale). Light level = current x 1000 (the first factor in use).
zsim::meter_config pulsing_meter() {
    zsim::meter_config c = Brellan::test_support::default_meter_config(0);
    c.factors = {{"Visible", "1.0e+03", 1.0e3}};
    c.factor_in_use = 1;
    c.light.steady_current = 1e-8;
    c.light.pulse_rate_hz = 2;
    c.light.pulse_peak_current = 1e-6;
    c.light.pulse_width_ms = 5;
    return c;
}

void start_run(Brellan::Form1& w) {
    w.MainTabControl->setCurrentWidget(w.RepeatingProfileTab);
    w.getpeak_selected_button->click();
}

// "Frequency of Peaks" as the window writes it: two significant digits, no trailing zero.
std::string two_significant_digits(double value) {
    return QString::number(value, 'g', 2).toStdString();
}

// The time between reading the run's first capture and reading a later one, as the chart shows it:
// every capture of the pulsing meter gives the same points, the later one moved along by exactly
// that time. The frequency is computed from the same two readings, whose times depend on how fast
// the machine reads the meter's lines (a loaded machine reads one a few ms late), so the expected
// text comes from this time, not from the meter's half second.
double read_time_between(const Brellan::ChartWidget& chart, int first_point_of_later_capture) {
    return chart.point_x("Series1", first_point_of_later_capture) - chart.point_x("Series1", 0);
}

int count_of(const commands& c, const std::string& text) {
    return static_cast<int>(std::count(c.begin(), c.end(), text));
}

// The chart's points and the table's rows hold the same values: the table's in "{0:G7}".
void expect_table_matches_chart(Brellan::Form1& w) {
    const Brellan::ChartWidget& chart = *w.getpeak_chart_1;
    const Brellan::TableModel& table = *w.getpeak_dgv_model;
    ASSERT_EQ(chart.point_count("Series1"), table.data_rows());
    for (int i = 0; i < table.data_rows(); ++i) {
        ASSERT_EQ(table.cell(i, 0).toStdString(), Brellan::format_g7(chart.point_x("Series1", i))) << i;
        ASSERT_EQ(table.cell(i, 1).toStdString(), Brellan::format_g7(chart.point_y("Series1", i))) << i;
    }
}

TEST(RepeatingProfile, OneCaptureOnTheRunResistorThenSaved) {
    started_window t({pulsing_meter()}, {});
    ASSERT_TRUE(t.started()) << t.describe();
    Brellan::Form1& w = t.w();
    const std::string id = w.pr_selected_device;
    // The meter works on resistor 2 (3 uA) before the run; the run uses the High preset's resistor 1.
    w.SelectedDeviceRangeSelectionCB->setCurrentIndex(4);
    ASSERT_EQ(t.sim().feedback_resistor(0), 2);
    t.forget_commands();

    // What the window shows while the run's capture is on screen.
    bool panel_shown = false, paused = false;
    int run_resistor = 0;
    QObject::connect(w.getpeaks_num_peaks_tb, &QLineEdit::textChanged, [&] {
        panel_shown = w.DefaultMessagePanel->isVisible() &&
                      w.DefaultLabel->text() == QStringLiteral("Capturing flash results and profile...");
        paused = !w.pr_doBackgroundWorker;
        run_resistor = t.sim().feedback_resistor(0);
    });
    w.MainTabControl->setCurrentWidget(w.RepeatingProfileTab);
    const auto clicked = std::chrono::steady_clock::now();
    w.getpeak_selected_button->click();

    // The run holds the live reading off the meter for 250 ms (not the other actions' 500) before its
    // first command, which itself reaches the meter at least 50 ms after its first character. The
    // meter's own log says when it got it; 200 ms more allow for a loaded machine.
    const std::vector<zsim::received_command> log = t.sim().received_command_log(0);
    const auto first_of_run = std::find_if(log.begin(), log.end(), [&](const zsim::received_command& c) {
        return c.at >= clicked && c.text == "getfeedbackresnumber";
    });
    ASSERT_NE(first_of_run, log.end());
    const auto held_off = std::chrono::duration_cast<std::chrono::milliseconds>(first_of_run->at - clicked);
    EXPECT_GE(held_off, std::chrono::milliseconds(250 + 50));
    EXPECT_LT(held_off, std::chrono::milliseconds(250 + 50 + 200));

    EXPECT_EQ(t.commands(0), (commands{"getfeedbackresnumber", "usefeedbackres", "usefeedbackrestemp 1",
                                       "startpeak 5.000 50", "usefeedbackres", "usefeedbackrestemp 2"}));
    EXPECT_TRUE(panel_shown);
    EXPECT_TRUE(paused);
    EXPECT_EQ(run_resistor, 1);
    EXPECT_EQ(t.sim().feedback_resistor(0), 2);
    EXPECT_TRUE(w.pr_doBackgroundWorker);
    EXPECT_FALSE(w.DefaultMessagePanel->isVisible());
    EXPECT_TRUE(w.getpeak_error_label->isHidden());

    EXPECT_EQ(w.getpeaks_num_peaks_tb->text(), "1");
    EXPECT_EQ(w.getpeaks_frequency_tb->text(), "N/A");

    const Brellan::ChartWidget& chart = *w.getpeak_chart_1;
    EXPECT_EQ(chart.series_names(), QStringList{"Series1"});
    EXPECT_EQ(chart.legend_text("Series1").toStdString(), id);
    EXPECT_TRUE(chart.shown_in_legend("Series1"));
    EXPECT_EQ(chart.tooltip("Series1"), "#LEGENDTEXT: #VALX, #VALY");
    const Brellan::TableModel& table = *w.getpeak_dgv_model;
    ASSERT_EQ(table.columns(), 2);
    EXPECT_EQ(table.column_at(0).header, "Time (secs)");
    EXPECT_EQ(table.column_at(1).header.toStdString(), id);
    EXPECT_GT(table.data_rows(), 20);
    EXPECT_TRUE(table.entry_row_shown());
    expect_table_matches_chart(w);

    // A 5 ms pulse of 1e-3: an integral of about 5e-6, as the trapezoid over the charted points has it.
    double integral = 0;
    for (int i = 1; i < chart.point_count("Series1"); ++i) {
        integral += (chart.point_y("Series1", i - 1) + chart.point_y("Series1", i)) / 2 *
                    (chart.point_x("Series1", i) - chart.point_x("Series1", i - 1));
    }
    EXPECT_NEAR(integral, 5e-6, 3e-6);
    EXPECT_NEAR(w.getpeak_integral_tb->text().toDouble(), integral, integral * 1e-3);

    // ---- saving with Auto-Filename: never over a file already there ----
    const fs::path reports = Brellan::reports_folder(t.link().documents_root());
    fs::create_directories(reports);
    const auto now = std::chrono::system_clock::now();
    for (int s = 0; s < 4; ++s) {
        const std::time_t at = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(s));
        std::tm local{};
        localtime_r(&at, &local);
        const Brellan::local_date_time stamp{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                             local.tm_hour,        local.tm_min,     local.tm_sec};
        std::ofstream(reports / Brellan::automatic_file_name("Repeating Profile", stamp,
                                                             Brellan::system_format_locale()))
            << "keep";
    }
    const std::vector<fs::path> before = files_in(reports);
    t.dialogs().take_messages();
    w.RepeatingProfileSaveToFileButton->click();
    w.RepeatingProfileSaveToFileButton->click();
    EXPECT_EQ(t.dialogs().take_messages(),
              (QStringList{"The file has been saved.", "The file has been saved."}));
    for (const fs::path& p : before) {
        EXPECT_EQ(read_file(p), "keep") << p;
    }
    std::vector<fs::path> saved;
    for (const fs::path& p : files_in(reports)) {
        if (!std::ranges::binary_search(before, p)) {
            saved.push_back(p);
        }
    }
    ASSERT_EQ(saved.size(), 2u);
    std::string expected = "Time (secs)," + id + "\r\n";
    for (int i = 0; i < table.data_rows(); ++i) {
        expected += table.cell(i, 0).toStdString() + "," + table.cell(i, 1).toStdString() + "\r\n";
    }
    for (const fs::path& p : saved) {
        EXPECT_TRUE(p.filename().string().starts_with("Repeating Profile ")) << p;
        EXPECT_EQ(read_file(p), expected) << p;
    }

    // ---- saving through the dialog: cancelled, chosen, unwritable ----
    w.RepeatingProfileAutoFilenameCB->setChecked(false);
    const std::vector<fs::path> after_auto = files_in(reports);
    t.dialogs().save_answers = {std::nullopt};
    w.RepeatingProfileSaveToFileButton->click();
    EXPECT_TRUE(t.dialogs().messages.isEmpty());
    EXPECT_EQ(files_in(reports), after_auto);
    ASSERT_EQ(t.dialogs().save_requests.size(), 1u);
    EXPECT_EQ(t.dialogs().save_requests[0].first.toStdString(), reports.string());

    Brellan::test_support::temp_folder elsewhere("brellan-rp-save");
    const fs::path chosen = elsewhere.path() / "pulses.csv";
    t.dialogs().save_answers = {QString::fromStdString(chosen.string()),
                                QString::fromStdString((elsewhere.path() / "missing" / "x.csv").string())};
    w.RepeatingProfileSaveToFileButton->click();
    w.RepeatingProfileSaveToFileButton->click();
    EXPECT_EQ(t.dialogs().take_messages(), (QStringList{"The file has been saved.", "Error saving file."}));
    EXPECT_EQ(read_file(chosen), expected);
    EXPECT_EQ(table.data_rows() + 1, table.rowCount()) << "saving leaves the table as it was";
}

TEST(RepeatingProfile, ThreeCapturesHalfASecondApart) {
    started_window t({pulsing_meter()}, {});
    ASSERT_TRUE(t.started()) << t.describe();
    Brellan::Form1& w = t.w();
    w.getpeak_capture_count_ud->setValue(3);
    t.forget_commands();

    std::vector<int> rows_at_capture; // points charted after each capture
    bool events_processed = false;
    QObject::connect(w.getpeaks_num_peaks_tb, &QLineEdit::textChanged, [&](const QString& text) {
        rows_at_capture.push_back(w.getpeak_chart_1->point_count("Series1"));
        if (text == "1") {
            // The window answers between captures: a timer posted now runs before the next capture.
            QTimer::singleShot(0, [&] { events_processed = true; });
            // A second click while the run is on is no second run.
            w.getpeak_selected_button->click();
        }
        if (text == "2") {
            EXPECT_TRUE(events_processed);
        }
    });
    start_run(w);

    EXPECT_EQ(count_of(t.commands(0), "startpeak 5.000 50"), 3);
    EXPECT_TRUE(w.getpeak_error_label->isHidden());
    EXPECT_EQ(w.getpeaks_num_peaks_tb->text(), "3");

    ASSERT_EQ(rows_at_capture.size(), 3u);
    EXPECT_EQ(rows_at_capture[2], w.getpeak_dgv_model->data_rows());
    expect_table_matches_chart(w);
    // Every pulse has the same points, each later one moved along by about 0.5 s.
    const Brellan::ChartWidget& chart = *w.getpeak_chart_1;
    const int n = rows_at_capture[0];
    EXPECT_EQ(rows_at_capture[1], 2 * n);
    EXPECT_EQ(rows_at_capture[2], 3 * n);
    EXPECT_NEAR(chart.point_x("Series1", n) - chart.point_x("Series1", 0), 0.5, 0.05);
    EXPECT_NEAR(chart.point_x("Series1", 2 * n) - chart.point_x("Series1", 0), 1.0, 0.05);
    // (3 - 1) pulses over the time between the first and the third reading.
    EXPECT_EQ(w.getpeaks_frequency_tb->text().toStdString(),
              two_significant_digits(2 / read_time_between(chart, 2 * n)));
    EXPECT_GT(w.getpeak_integral_tb->text().toDouble(), 0.0);
}

class RepeatingProfileTimeout : public ::testing::TestWithParam<int> {};

TEST_P(RepeatingProfileTimeout, InTheThirdOfFiveCapturesKeepsTwoPulses) {
    const int peak_type = GetParam();
    started_window t({pulsing_meter()}, {});
    ASSERT_TRUE(t.started()) << t.describe();
    Brellan::Form1& w = t.w();
    w.getpeak_type_cb->setCurrentIndex(peak_type);
    w.getpeak_capture_count_ud->setValue(5);
    w.getpeak_timeout_secs_ud->setValue(1);
    t.forget_commands();

    int rows_after_one = -1, rows_after_two = -1;
    QObject::connect(w.getpeaks_num_peaks_tb, &QLineEdit::textChanged, [&](const QString& text) {
        if (text == "1") {
            rows_after_one = w.getpeak_dgv_model->data_rows();
        }
        if (text == "2") {
            rows_after_two = w.getpeak_dgv_model->data_rows();
            zsim::scene dark = pulsing_meter().light;
            dark.pulse_rate_hz = 0; // the light stops pulsing
            t.sim().set_scene(0, dark);
        }
    });
    start_run(w);

    const commands sent = t.commands(0);
    EXPECT_EQ(count_of(sent, peak_type == 0 ? "startpeak 5.000 50" : "startpeak 0.200 50"), 3);
    EXPECT_TRUE(w.getpeak_error_label->isVisible());
    EXPECT_EQ(w.getpeak_error_label->text(), peak_type == 0 ? rise_timeout : QStringLiteral("Fall Timeout."));
    EXPECT_EQ(w.getpeaks_num_peaks_tb->text(), "2");
    ASSERT_GT(rows_after_one, 0);
    EXPECT_EQ(rows_after_two, 2 * rows_after_one);
    EXPECT_EQ(w.getpeak_dgv_model->data_rows(), rows_after_two);
    // The frequency of the two pulses kept: one over the time between their readings, half a second
    // apart as the meter's pulses are.
    const double between = read_time_between(*w.getpeak_chart_1, rows_after_one);
    EXPECT_NEAR(between, 0.5, 0.05);
    EXPECT_EQ(w.getpeaks_frequency_tb->text().toStdString(), two_significant_digits(1 / between));
    expect_table_matches_chart(w);

    // The resistor of before the run (1, from start-up) and the live reading are back.
    EXPECT_EQ(sent.back(), "usefeedbackres");
    EXPECT_EQ(t.sim().feedback_resistor(0), 1);
    EXPECT_TRUE(w.pr_doBackgroundWorker);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto all = t.sim().received_commands(0);
            return std::find(all.begin(), all.end(), "getirradiance") != all.end();
        },
        5000));
}

INSTANTIATE_TEST_SUITE_P(RiseAndFall, RepeatingProfileTimeout, ::testing::Values(0, 1),
                         [](const auto& param_info) { return param_info.param == 0 ? "Rise" : "Fall"; });

TEST(RepeatingProfile, PresetsAndASaturatedRunOnTheLowLightLevel) {
    started_window t({pulsing_meter()}, {});
    ASSERT_TRUE(t.started()) << t.describe();
    Brellan::Form1& w = t.w();
    const QColor light_coral(0xF0, 0x80, 0x80);
    QPushButton* buttons[] = {w.getpeak_high_light_button, w.getpeak_med_light_button,
                              w.getpeak_low_light_button};
    const auto expect_highlighted = [&](int chosen) {
        EXPECT_EQ(w.pr_getpeaks_res_num, chosen + 1);
        for (int b = 0; b < 3; ++b) {
            const QColor colour = buttons[b]->palette().color(QPalette::Button);
            if (b == chosen) {
                EXPECT_EQ(colour, light_coral) << b;
            } else {
                EXPECT_EQ(colour.alpha(), 0) << b;
            }
        }
    };
    EXPECT_EQ(w.pr_getpeaks_res_num, 1);
    EXPECT_EQ(buttons[0]->palette().color(QPalette::Button), light_coral);

    // A good run on the High preset first: its table and boxes are what a failed run leaves.
    start_run(w);
    ASSERT_EQ(w.getpeaks_num_peaks_tb->text(), "1");
    const int rows = w.getpeak_dgv_model->data_rows();
    const QString first_cell = w.getpeak_dgv_model->cell(0, 1);
    const QString integral = w.getpeak_integral_tb->text();
    t.forget_commands();

    buttons[1]->click();
    expect_highlighted(1);
    buttons[2]->click();
    expect_highlighted(2);
    EXPECT_TRUE(t.commands(0).empty()) << "a preset sends nothing";

    // Resistor 3 (300 nA) for the run: the 1 uA pulse saturates it.
    start_run(w);
    EXPECT_EQ(t.commands(0), (commands{"getfeedbackresnumber", "usefeedbackres", "usefeedbackrestemp 3",
                                       "startpeak 5.000 50", "usefeedbackres", "usefeedbackrestemp 1"}));
    EXPECT_EQ(t.sim().feedback_resistor(0), 1);
    EXPECT_TRUE(w.pr_doBackgroundWorker);
    EXPECT_TRUE(w.getpeak_error_label->isVisible());
    EXPECT_EQ(w.getpeak_error_label->text(), "Saturation detected");
    EXPECT_EQ(w.getpeak_chart_1->point_count("Series1"), 0) << "the saturated capture is not shown";
    EXPECT_EQ(w.getpeak_dgv_model->data_rows(), rows);
    EXPECT_EQ(w.getpeak_dgv_model->cell(0, 1), first_cell);
    EXPECT_EQ(w.getpeak_integral_tb->text(), integral);
    EXPECT_EQ(w.getpeaks_num_peaks_tb->text(), "1");

    buttons[0]->click();
    expect_highlighted(0);
}

} // namespace
