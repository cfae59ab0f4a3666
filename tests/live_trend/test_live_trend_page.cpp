// The Live Trend page in the real window against a simulated meter: the chart and the statistics
// follow what the live display shows (result codes are gaps), the window trims them, Reset starts
// the statistics afresh, the live-readings file is read back (also after the window was closed),
// and the meter receives exactly the commands it receives without the page at work.
#include "app/chart_widget.h"
#include "tests/app/panel_window.h"
#include "tests/app/result_files.h"
#include "tests/support/file_size_limit.h"
#include "workflows/report_files.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <qcustomplot.h>

namespace {

using Brellan::test_support::files_in;
using Brellan::testing::held_open;
using Brellan::testing::lines_of;
using Brellan::testing::reports;

using Brellan::testing::commands;
using Brellan::testing::started_window;
using Brellan::testing::window_under_test;

const QString live_header = QStringLiteral("Date-Time,Meter,Reading,Display,Value");
// "dd-MMM-yyyy HH:mm:ss.fff" and the comma after it.
const QRegularExpression stamp(QStringLiteral("^\\d{2}-\\w{3}-\\d{4} \\d{2}:\\d{2}:\\d{2}\\.\\d{3},"));

zsim::meter_config steady_meter(int k, double current) {
    zsim::meter_config c = Brellan::test_support::default_meter_config(k);
    c.light.steady_current = current;
    return c;
}

// A line's fields after its time stamp (checked to be there).
QStringList fields_of(const QString& line) {
    const auto m = stamp.match(line);
    EXPECT_TRUE(m.hasMatch()) << line.toStdString();
    return line.mid(m.capturedLength()).split(',');
}

QCPGraph* trend_graph(Brellan::Form1& w) {
    return w.LiveTrendChart->plot()->graph(0);
}

int gaps_in_chart(Brellan::Form1& w) {
    int gaps = 0;
    for (auto it = trend_graph(w)->data()->constBegin(); it != trend_graph(w)->data()->constEnd(); ++it) {
        gaps += std::isnan(it->value) ? 1 : 0;
    }
    return gaps;
}

struct page_texts {
    QString count, minimum, maximum, mean, deviation;
    bool operator==(const page_texts&) const = default;
};
page_texts texts_on(Brellan::Form1& w) {
    return {w.LiveTrendCountTB->text(), w.LiveTrendMinimumTB->text(), w.LiveTrendMaximumTB->text(),
            w.LiveTrendMeanTB->text(), w.LiveTrendStdDevTB->text()};
}

bool wait_for_points(Brellan::Form1& w, std::size_t n) {
    return QTest::qWaitFor([&] { return w.pr_live_trend.points().size() >= n; }, 20000);
}

TEST(LiveTrendPage, FollowsTheDisplayWithGapsForCodesAndStartsAfreshOnReset) {
    started_window s({steady_meter(0, 2.5e-6)}, {});
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();
    w.MainTabControl->setCurrentWidget(w.LiveTrendTab);
    EXPECT_EQ(w.MainTabControl->tabText(5), "Live Trend");
    EXPECT_EQ(w.LiveTrendWindowCB->currentText(), "5 min");
    EXPECT_EQ(w.LiveTrendRecordButton->text(), "Record Live Readings");
    EXPECT_TRUE(w.LiveTrendAutoFilenameCB->isChecked());
    ASSERT_TRUE(wait_for_points(w, 3));

    QCustomPlot* plot = w.LiveTrendChart->plot();
    EXPECT_EQ(plot->yAxis->label(), "Current (A)");
    EXPECT_EQ(w.LiveTrendChart->legend_text("Series1").toStdString(), w.pr_selected_device);
    // Every reading so far is 2.5 uA: the chart holds them, the statistics count them.
    const std::size_t n = w.pr_live_trend.points().size();
    EXPECT_EQ(static_cast<std::size_t>(trend_graph(w)->dataCount()), n);
    EXPECT_EQ(texts_on(w), (page_texts{QString::number(n), "2.500e-6", "2.500e-6", "2.500e-6", "0.000e0"}));
    // The axis ends at the newest reading and reaches back 5 minutes.
    const double newest = w.pr_live_trend.newest_time();
    EXPECT_DOUBLE_EQ(plot->xAxis->range().upper, newest);
    EXPECT_DOUBLE_EQ(plot->xAxis->range().lower, newest - 300);

    // A saturated current shows "Saturated": a gap, not a point, and nothing for the statistics.
    zsim::faults saturated;
    saturated.refusals = {{"gc", -500}};
    s.sim().set_faults(0, saturated);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.MainDataDisplayTB->text() == "Saturated"; }, 10000));
    const std::size_t before_gaps = w.pr_live_trend.points().size();
    ASSERT_TRUE(wait_for_points(w, before_gaps + 2));
    EXPECT_GE(gaps_in_chart(w), 2);
    const int counted = w.LiveTrendCountTB->text().toInt();
    EXPECT_EQ(static_cast<std::size_t>(counted), w.pr_live_trend.points().size() - gaps_in_chart(w));
    EXPECT_EQ(w.LiveTrendMeanTB->text(), "2.500e-6");

    // Reset: the count starts again at zero and takes only what follows.
    s.sim().set_faults(0, {});
    s.sim().set_scene(0, steady_meter(0, 4.0e-6).light);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.MainDataDisplayTB->text() == "4.000e-6"; }, 10000));
    w.LiveTrendResetButton->click();
    EXPECT_EQ(texts_on(w), (page_texts{"0", "", "", "", ""}));
    const std::size_t at_reset = w.pr_live_trend.points().size();
    ASSERT_TRUE(wait_for_points(w, at_reset + 1));
    EXPECT_EQ(texts_on(w), (page_texts{"1", "4.000e-6", "4.000e-6", "4.000e-6", ""}))
        << "one reading has no spread";
    ASSERT_TRUE(wait_for_points(w, at_reset + 2));
    EXPECT_EQ(w.LiveTrendMinimumTB->text(), "4.000e-6") << "the 2.5 uA from before the reset are gone";
    EXPECT_EQ(static_cast<std::size_t>(trend_graph(w)->dataCount()), w.pr_live_trend.points().size())
        << "the chart keeps its points";

    // The light level on display: a trend of its own; without a factor it is "Need Factor", a gap.
    w.MainDataDisplayButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.MainDataDisplayTB->text() == "Need Factor"; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.pr_live_trend.points().size() >= 2; }, 10000));
    EXPECT_EQ(plot->yAxis->label(), "Light Level");
    EXPECT_EQ(gaps_in_chart(w), trend_graph(w)->dataCount());
    EXPECT_EQ(w.LiveTrendCountTB->text(), "0");
}

TEST(LiveTrendPage, WindowTrimsStatisticsAndTheChartKeepsAnHour) {
    started_window s({steady_meter(0, 2.5e-6)}, {});
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();
    // On the trend's clock 7 s pass between two readings from now on (steps that never put a reading
    // exactly on a window's edge).
    auto fake = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    w.live_trend_clock = [fake] { return *fake += std::chrono::seconds(7); };
    w.LiveTrendWindowCB->setCurrentIndex(0);
    EXPECT_EQ(w.LiveTrendWindowCB->currentText(), "30 s");
    w.MainTabControl->setCurrentWidget(w.LiveTrendTab);
    ASSERT_TRUE(wait_for_points(w, w.pr_live_trend.points().size() + 10));
    const std::size_t n = w.pr_live_trend.points().size();
    // Readings 0, 7, 14, 21 and 28 s old are within 30 s.
    EXPECT_EQ(w.LiveTrendCountTB->text(), "5");
    QCustomPlot* plot = w.LiveTrendChart->plot();
    EXPECT_NEAR(plot->xAxis->range().size(), 30, 1e-9);
    EXPECT_DOUBLE_EQ(plot->xAxis->range().upper, w.pr_live_trend.newest_time());
    // Hovering names the meter, the seconds before now as the axis counts them, and the reading as
    // the statistics show it: the newest point, and the one 7 s before it.
    plot->replot(QCustomPlot::rpImmediateRefresh);
    const QString id = QString::fromStdString(w.pr_selected_device);
    const auto& points = w.pr_live_trend.points();
    const auto at = [&](const Brellan::trend_point& p) {
        return QPointF(plot->xAxis->coordToPixel(p.time), plot->yAxis->coordToPixel(p.value));
    };
    // (The newest lies on the chart area's right edge: the pointer stands a pixel inside.)
    EXPECT_EQ(w.LiveTrendChart->tooltip_at(at(points.back()) - QPointF(1, 0)).toStdString(),
              (id + ": 0.0, 2.500e-6").toStdString());
    EXPECT_EQ(w.LiveTrendChart->tooltip_at(at(points[points.size() - 2])).toStdString(),
              (id + ": 7.0, 2.500e-6").toStdString());
    // A wider window counts what the chart kept: 0 to 56 s old within a minute, all within an hour.
    w.LiveTrendWindowCB->setCurrentIndex(1);
    EXPECT_EQ(w.LiveTrendCountTB->text(), "9");
    EXPECT_NEAR(plot->xAxis->range().size(), 60, 1e-9);
    w.LiveTrendWindowCB->setCurrentIndex(4);
    EXPECT_EQ(w.LiveTrendCountTB->text(), QString::number(n));
    EXPECT_NEAR(plot->xAxis->range().size(), 3600, 1e-9);

    // At 500 s per reading an hour holds eight readings (0 to 3500 s old); older ones leave the
    // chart as well as the statistics.
    const double switched = w.pr_live_trend.newest_time();
    w.live_trend_clock = [fake] { return *fake += std::chrono::seconds(500); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.pr_live_trend.points().front().time > switched; }, 30000));
    EXPECT_EQ(w.pr_live_trend.points().size(), 8u);
    EXPECT_EQ(trend_graph(w)->dataCount(), 8);
    EXPECT_EQ(w.LiveTrendCountTB->text(), "8");

    // The logarithmic option: the value axis changes its scale, the points stay.
    w.LiveTrendLogScaleCB->setChecked(true);
    EXPECT_EQ(plot->yAxis->scaleType(), QCPAxis::stLogarithmic);
    EXPECT_EQ(trend_graph(w)->dataCount(), 8);
    EXPECT_EQ(gaps_in_chart(w), 0);
}

TEST(LiveTrendPage, LiveReadingsFileReadBackAcrossAWindowClose) {
    auto meter = steady_meter(0, 2.5e-6);
    meter.light.noise_fraction = 0.01;
    started_window s({meter}, {});
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();
    const QString id = QString::fromStdString(w.pr_selected_device);

    // Cancelled save dialog: nothing records.
    w.LiveTrendAutoFilenameCB->setChecked(false);
    w.LiveTrendRecordButton->click();
    EXPECT_EQ(s.dialogs().take_messages(), QStringList{"Error starting save function."});
    EXPECT_FALSE(w.pr_live_recording);
    EXPECT_EQ(w.LiveTrendRecordButton->text(), "Record Live Readings");
    EXPECT_TRUE(files_in(reports(s)).empty());

    // Auto-Filename; the statistics start with the file, over an hour's window.
    w.LiveTrendAutoFilenameCB->setChecked(true);
    w.LiveTrendWindowCB->setCurrentIndex(4);
    w.LiveTrendRecordButton->click();
    w.LiveTrendResetButton->click();
    ASSERT_TRUE(w.pr_live_recording);
    EXPECT_EQ(w.LiveTrendRecordButton->text(), "Stop Recording");
    const auto files = files_in(reports(s));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(QRegularExpression("^Live Readings \\d{2}-\\w{3}-\\d{4} \\d{6}\\.csv$")
                    .match(QString::fromStdString(files[0].filename().string()))
                    .hasMatch())
        << files[0];
    const std::filesystem::path file = files[0];

    // Each reading is in the file as soon as it is shown, with the text on screen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines_of(file).size() >= 6; }, 20000));
    QStringList lines = lines_of(file);
    EXPECT_EQ(lines.front(), live_header);
    EXPECT_EQ(fields_of(lines.back()).value(2).toStdString(), w.MainDataDisplayTB->text().toStdString());
    // The statistics of the page against the readings in the file.
    double minimum = INFINITY;
    double maximum = -INFINITY;
    double sum = 0;
    QString minimum_text;
    QString maximum_text;
    for (int i = 1; i < lines.size(); ++i) {
        const QStringList f = fields_of(lines[i]);
        ASSERT_EQ(f.size(), 4) << lines[i].toStdString();
        EXPECT_EQ(f[0], id);
        EXPECT_EQ(f[1], "Current");
        const double v = f[3].toDouble();
        EXPECT_NEAR(v, 2.5e-6, 2.5e-7);
        sum += v;
        if (v < minimum) {
            minimum = v;
            minimum_text = f[2];
        }
        if (v > maximum) {
            maximum = v;
            maximum_text = f[2];
        }
    }
    EXPECT_EQ(w.LiveTrendCountTB->text(), QString::number(lines.size() - 1));
    EXPECT_EQ(w.LiveTrendMinimumTB->text(), minimum_text);
    EXPECT_EQ(w.LiveTrendMaximumTB->text(), maximum_text);
    EXPECT_NEAR(w.LiveTrendMeanTB->text().toDouble(), sum / static_cast<double>(lines.size() - 1), 1e-9);

    // A saturated reading is recorded as it is shown, with the meter's code.
    zsim::faults saturated;
    saturated.refusals = {{"gc", -500}};
    s.sim().set_faults(0, saturated);
    const int before = static_cast<int>(lines_of(file).size());
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines_of(file).size() >= before + 2; }, 10000));
    EXPECT_EQ(fields_of(lines_of(file).back()).mid(1), (QStringList{"Current", "Saturated", "-500"}));

    // Closing the window ends the recording: every line is there and the file is closed.
    w.close();
    EXPECT_FALSE(w.pr_live_recording);
    EXPECT_EQ(w.LiveTrendRecordButton->text(), "Record Live Readings");
    EXPECT_FALSE(held_open(file));
    lines = lines_of(file);
    EXPECT_GE(lines.size(), before + 2);
    for (int i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(fields_of(lines[i]).size(), 4) << "no line cut short: " << lines[i].toStdString();
    }
    EXPECT_TRUE(s.dialogs().messages.isEmpty());
}

// A disk that fills up while live readings are recorded takes part of a line: the recording stops with
// its message, and the file ends with the last whole line.
TEST(LiveTrendPage, LiveReadingsFileOnAFullDiskEndsWithItsLastWholeLine) {
    started_window s({steady_meter(0, 2.5e-6)}, {});
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();
    w.LiveTrendRecordButton->click();
    ASSERT_TRUE(w.pr_live_recording);
    const auto files = files_in(reports(s));
    ASSERT_EQ(files.size(), 1u);
    const std::filesystem::path file = files[0];
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines_of(file).size() >= 3; }, 20000));

    // Lines are written on this thread, so none comes between reading the file and setting the limit.
    const std::string saved = Brellan::test_support::read_file(file);
    {
        // A reading's line is about 60 bytes: the next one is cut after 20.
        const Brellan::test_support::file_size_limit full(saved.size() + 20);
        ASSERT_TRUE(full.set());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.pr_live_recording; }, 20000));
    }
    EXPECT_EQ(s.dialogs().take_messages(),
              QStringList{QStringLiteral("Error writing to file \"%1\": File too large.\r\nRecording of live "
                                         "readings has stopped.")
                              .arg(QString::fromStdString(file.string()))});
    EXPECT_EQ(w.LiveTrendRecordButton->text(), "Record Live Readings");
    EXPECT_FALSE(held_open(file));
    EXPECT_EQ(Brellan::test_support::read_file(file), saved);
}

// What meter 0 received from start-up through six live cycles, and how long those cycles took.
struct loop_record {
    commands sent;
    qint64 six_cycles_ms = 0;
};

loop_record run_loop(bool page_at_work) {
    window_under_test t({steady_meter(0, 2.5e-6)}, {});
    if (page_at_work) {
        t.window->MainTabControl->setCurrentWidget(t.window->LiveTrendTab);
        t.window->LiveTrendLogScaleCB->setChecked(true);
    }
    loop_record r;
    if (!t.start_and_wait_for_first_reading()) {
        ADD_FAILURE() << "start-up";
        return r;
    }
    if (page_at_work) {
        t.window->LiveTrendRecordButton->click();
        EXPECT_TRUE(t.window->pr_live_recording);
    }
    t.wait_for_cycles(0, 1);
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(t.wait_for_cycles(0, 6));
    r.six_cycles_ms = clock.elapsed();
    r.sent = t.meters.sim().received_commands(0);
    return r;
}

TEST(LiveTrendPage, MeterReceivesTheSameCommandsAtTheSameCadence) {
    const loop_record idle = run_loop(false);
    const loop_record busy = run_loop(true);
    // Start-up's commands up to the first live reading, the same with the page at work.
    const auto first_reading = [](const commands& c) {
        return std::find(c.begin(), c.end(), "gc") - c.begin();
    };
    ASSERT_EQ(first_reading(idle.sent), first_reading(busy.sent));
    const auto start_up = first_reading(idle.sent);
    EXPECT_EQ(commands(idle.sent.begin(), idle.sent.begin() + start_up),
              commands(busy.sent.begin(), busy.sent.begin() + start_up));
    // Then live readings and nothing else: current, then light level.
    for (std::size_t i = static_cast<std::size_t>(start_up); i < busy.sent.size(); ++i) {
        EXPECT_EQ(busy.sent[i], (i - static_cast<std::size_t>(start_up)) % 2 == 0 ? "gc" : "getirradiance")
            << i;
    }
    // Each cycle still waits its 200 ms after the display, and the page adds no wait of its own.
    EXPECT_GE(busy.six_cycles_ms, 5 * 200);
    EXPECT_LE(busy.six_cycles_ms, idle.six_cycles_ms + 6 * 100) << "idle: " << idle.six_cycles_ms;
}

} // namespace
