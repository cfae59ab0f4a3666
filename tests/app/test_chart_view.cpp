// The chart as the user works with it: zooming, panning and resetting by mouse and keyboard, a
// view that stays while data comes, the point under the pointer, and the chart saved as a picture.
#include "app/chart_widget.h"
#include "tests/app/chart_pictures.h"
#include "tests/app/fake_dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <QXmlStreamReader>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <qcustomplot.h>
#include <string>
#include <vector>

namespace {

using Brellan::ChartWidget;

// A shown chart of one series: the points (0, 0), (1, 10), ... (10, 100).
class chart_view : public ::testing::Test {
public:
    void SetUp() override {
        chart.resize(600, 400);
        chart.add_series(QStringLiteral("Series1"));
        std::vector<double> x, y;
        for (int k = 0; k <= 10; ++k) {
            x.push_back(k);
            y.push_back(10.0 * k);
        }
        chart.set_points(QStringLiteral("Series1"), x, y);
        chart.set_legend_text(QStringLiteral("Series1"), QStringLiteral("M-1"));
        chart.set_tooltip(QStringLiteral("Series1"), QStringLiteral("#LEGENDTEXT: #VALX, #VALY"));
        chart.show();
        QApplication::processEvents();
        chart.replot();
        plot()->replot(QCustomPlot::rpImmediateRefresh);
    }

    QCustomPlot* plot() const { return chart.plot(); }
    double px(double x) const { return plot()->xAxis->coordToPixel(x); }
    double py(double y) const { return plot()->yAxis->coordToPixel(y); }
    // One pixel in axis units, the tolerance of anything the mouse points at.
    double x_pixel() const { return plot()->xAxis->range().size() / plot()->axisRect()->width(); }
    double y_pixel() const { return plot()->yAxis->range().size() / plot()->axisRect()->height(); }

    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QMouseEvent event(type, at, plot()->mapToGlobal(at), button, held, modifiers);
        QApplication::sendEvent(plot(), &event);
    }
    void drag(QPointF from, QPointF to, Qt::MouseButton button,
              Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        mouse(QEvent::MouseButtonPress, from, button, button, modifiers);
        mouse(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, button, modifiers);
        mouse(QEvent::MouseMove, to, Qt::NoButton, button, modifiers);
        mouse(QEvent::MouseButtonRelease, to, button, Qt::NoButton, modifiers);
    }
    void wheel(QPointF at, int notches, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWheelEvent event(at, plot()->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(plot(), &event);
    }

    ChartWidget chart;
};

struct view_step {
    std::string what;
    std::function<void(chart_view&)> act;
    double x_lower, x_upper, y_lower, y_upper;
    bool following; // whether the chart follows its data afterwards
};

void expect_view(chart_view& t, const view_step& step, double x_tolerance, double y_tolerance) {
    SCOPED_TRACE(step.what);
    const QCPRange x = t.chart.plot()->xAxis->range();
    const QCPRange y = t.chart.plot()->yAxis->range();
    EXPECT_NEAR(x.lower, step.x_lower, x_tolerance);
    EXPECT_NEAR(x.upper, step.x_upper, x_tolerance);
    EXPECT_NEAR(y.lower, step.y_lower, y_tolerance);
    EXPECT_NEAR(y.upper, step.y_upper, y_tolerance);
    EXPECT_EQ(t.chart.following_data(), step.following);
}

TEST_F(chart_view, mouse_zooms_pans_boxes_and_resets) {
    ASSERT_EQ(plot()->xAxis->range(), QCPRange(0, 10));
    ASSERT_EQ(plot()->yAxis->range(), QCPRange(0, 100));
    const std::vector<view_step> steps = {
        // One notch shows 80 % of the span, the time under the pointer staying where it is.
        {"wheel up at x = 5",
         [](chart_view& t) {
             t.wheel({t.px(5), t.py(50)}, 1);
         },
         1, 9, 0, 100, false},
        {"wheel down at x = 1",
         [](chart_view& t) {
             t.wheel({t.px(1), t.py(50)}, -1);
         },
         1, 11, 0, 100, false},
        {"ctrl+wheel up at y = 100",
         [](chart_view& t) {
             t.wheel({t.px(5), t.py(100)}, 1, Qt::ControlModifier);
         },
         1, 11, 20, 100, false},
        // Dragging one time unit to the right and ten value units down shows earlier times and
        // higher values.
        {"drag",
         [](chart_view& t) {
             t.drag({t.px(5), t.py(50)}, {t.px(6), t.py(40)}, Qt::LeftButton);
         },
         0, 10, 30, 110, false},
        {"right-button box",
         [](chart_view& t) {
             t.drag({t.px(2), t.py(80)}, {t.px(4), t.py(40)}, Qt::RightButton);
         },
         2, 4, 40, 80, false},
        {"double click",
         [](chart_view& t) {
             t.mouse(QEvent::MouseButtonDblClick, {t.px(3), t.py(50)}, Qt::LeftButton, Qt::LeftButton);
         },
         0, 10, 0, 100, true},
        {"shift+drag box",
         [](chart_view& t) {
             t.drag({t.px(6), t.py(70)}, {t.px(8), t.py(30)}, Qt::LeftButton, Qt::ShiftModifier);
         },
         6, 8, 30, 70, false},
        {"reset view", [](chart_view& t) { t.chart.reset_view(); }, 0, 10, 0, 100, true},
    };
    for (const view_step& step : steps) {
        const double x_tolerance = 1.5 * x_pixel(), y_tolerance = 1.5 * y_pixel();
        step.act(*this);
        plot()->replot(QCustomPlot::rpImmediateRefresh);
        expect_view(*this, step, x_tolerance, y_tolerance);
    }
}

TEST_F(chart_view, keyboard_does_what_the_mouse_does) {
    EXPECT_EQ(chart.focusPolicy(), Qt::StrongFocus);
    EXPECT_FALSE(chart.accessibleName().isEmpty());
    const std::vector<view_step> steps = {
        {"+", [](chart_view& t) { QTest::keyClick(&t.chart, Qt::Key_Plus); }, 1, 9, 0, 100, false},
        // The arrows move the view a tenth of its size over the data.
        {"right", [](chart_view& t) { QTest::keyClick(&t.chart, Qt::Key_Right); }, 1.8, 9.8, 0, 100, false},
        {"left", [](chart_view& t) { QTest::keyClick(&t.chart, Qt::Key_Left); }, 1, 9, 0, 100, false},
        {"up", [](chart_view& t) { QTest::keyClick(&t.chart, Qt::Key_Up); }, 1, 9, 10, 110, false},
        {"down", [](chart_view& t) { QTest::keyClick(&t.chart, Qt::Key_Down); }, 1, 9, 0, 100, false},
        {"-", [](chart_view& t) { QTest::keyClick(&t.chart, Qt::Key_Minus); }, 0, 10, 0, 100, false},
        {"ctrl+ +", [](chart_view& t) { QTest::keyClick(&t.chart, Qt::Key_Plus, Qt::ControlModifier); }, 0,
         10, 10, 90, false},
        {"home", [](chart_view& t) { QTest::keyClick(&t.chart, Qt::Key_Home); }, 0, 10, 0, 100, true},
    };
    for (const view_step& step : steps) {
        step.act(*this);
        plot()->replot(QCustomPlot::rpImmediateRefresh);
        expect_view(*this, step, 1e-9, 1e-9);
    }
}

// The chart's screen picture after an immediate repaint, and the same with a plain QCustomPlot graph
// of its first series' points in its place.
std::pair<QImage, QImage> repainted_and_plain_pictures(ChartWidget& chart) {
    chart.plot()->replot(QCustomPlot::rpImmediateRefresh);
    return Brellan::test_support::screen_and_plain_pictures(chart);
}

TEST(chart_view_appends, new_data_while_zoomed_keeps_the_view_until_reset) {
    ChartWidget chart;
    chart.resize(600, 400);
    chart.set_fast_drawing(true);
    chart.add_series(QStringLiteral("Series1"));
    chart.show();
    QApplication::processEvents();
    // Pulses of 300 points, 1 s apart, as a repeating-profile run appends them.
    const auto append_pulse = [&](int pulse) {
        std::vector<double> x, y;
        for (int k = 0; k < 300; ++k) {
            x.push_back(pulse + k / 300.0);
            y.push_back((pulse + 1) * std::sin(k / 20.0));
        }
        chart.append_points_and_replot(QStringLiteral("Series1"), x, y);
    };
    for (int pulse = 0; pulse < 3; ++pulse) {
        append_pulse(pulse);
    }
    chart.plot()->replot(QCustomPlot::rpImmediateRefresh);
    chart.zoom_to_box(QRect(QPoint(static_cast<int>(chart.plot()->xAxis->coordToPixel(0.5)),
                                   static_cast<int>(chart.plot()->yAxis->coordToPixel(1))),
                            QPoint(static_cast<int>(chart.plot()->xAxis->coordToPixel(1.5)),
                                   static_cast<int>(chart.plot()->yAxis->coordToPixel(-1)))));
    const QCPRange x = chart.plot()->xAxis->range(), y = chart.plot()->yAxis->range();
    ASSERT_FALSE(chart.following_data());
    EXPECT_LT(x.upper, 2);

    // Larger pulses later in time, beyond the view: the view stays, and the line within it is the
    // line of all points.
    for (int pulse = 3; pulse < 6; ++pulse) {
        append_pulse(pulse);
        EXPECT_EQ(chart.plot()->xAxis->range(), x);
        EXPECT_EQ(chart.plot()->yAxis->range(), y);
    }
    chart.replot();
    EXPECT_EQ(chart.plot()->xAxis->range(), x);
    auto [drawn, reference] = repainted_and_plain_pictures(chart);
    EXPECT_EQ(drawn, reference) << "zoomed line";

    // Reset: all six pulses in view, and the chart follows its appends again.
    chart.reset_view();
    EXPECT_TRUE(chart.following_data());
    EXPECT_LE(chart.plot()->xAxis->range().lower, 0);
    EXPECT_GE(chart.plot()->xAxis->range().upper, 6 - 1 / 300.0);
    EXPECT_LE(chart.plot()->yAxis->range().lower, -6 * 0.99);
    EXPECT_GE(chart.plot()->yAxis->range().upper, 6 * 0.99);
    append_pulse(6);
    EXPECT_GE(chart.plot()->xAxis->range().upper, 7 - 1 / 300.0);
    std::tie(drawn, reference) = repainted_and_plain_pictures(chart);
    EXPECT_EQ(drawn, reference) << "after the reset";

    // A new data set (a new run empties the chart) is followed again, also after a zoom.
    chart.zoom_time(0.5);
    chart.remove_all_series();
    EXPECT_TRUE(chart.following_data());
}

TEST_F(chart_view, hover_tells_the_nearest_point_as_plain_text) {
    EXPECT_EQ(chart.tooltip_at({px(3), py(30)}), QStringLiteral("M-1: 3, 30"));
    // Two pixels off still names the nearest point; far from the line nothing.
    EXPECT_EQ(chart.tooltip_at({px(7) + 2, py(70) - 2}), QStringLiteral("M-1: 7, 70"));
    EXPECT_EQ(chart.tooltip_at({px(2), py(90)}), QString());

    // A second series lying nearer to the pointer names its own point.
    chart.add_series(QStringLiteral("Series2"));
    const std::vector<double> x = {3.0, 4.0}, y = {35.0, 35.0};
    chart.set_points(QStringLiteral("Series2"), x, y);
    chart.set_legend_text(QStringLiteral("Series2"), QStringLiteral("<b>M-2</b>"));
    chart.set_tooltip(QStringLiteral("Series2"), QStringLiteral("#LEGENDTEXT: #VALX, #VALY"));
    plot()->replot(QCustomPlot::rpImmediateRefresh);
    const QString text = chart.tooltip_at({px(3), py(34.5)});
    // A meter id that looks like markup is shown as its characters.
    EXPECT_FALSE(text.contains(QStringLiteral("<b>")));
    EXPECT_TRUE(text.contains(QStringLiteral("&lt;b&gt;M-2&lt;/b&gt;: 3, 35"))) << text.toStdString();
}

TEST_F(chart_view, hover_on_a_series_without_a_template_of_its_own) {
    // The chart's own form, with x and y as the page's axes read them; a legend text that holds a
    // placeholder is shown as it reads.
    chart.add_series(QStringLiteral("Series2"));
    const std::vector<double> x = {3.0, 4.0}, y = {35.0, 35.0};
    chart.set_points(QStringLiteral("Series2"), x, y);
    chart.set_legend_text(QStringLiteral("Series2"), QStringLiteral("M#VALY"));
    chart.set_point_value_texts([](double v) { return QStringLiteral("%1 s").arg(v); },
                                [](double v) { return QStringLiteral("%1 A").arg(v); });
    plot()->replot(QCustomPlot::rpImmediateRefresh);
    EXPECT_EQ(chart.tooltip_at({px(4), py(35)}), QStringLiteral("M#VALY: 4 s, 35 A"));
    // The texts are the chart's: the series with its own template reads them too.
    EXPECT_EQ(chart.tooltip_at({px(3), py(30)}), QStringLiteral("M-1: 3 s, 30 A"));
    // A gap (a point that is not a number) is never the point named.
    const std::vector<double> gx = {6.0, 7.0}, gy = {std::nan(""), 35.0};
    chart.set_points(QStringLiteral("Series2"), gx, gy);
    plot()->replot(QCustomPlot::rpImmediateRefresh);
    EXPECT_EQ(chart.tooltip_at({px(6), py(35)}), QString());
}

TEST_F(chart_view, pictures_in_three_formats) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QSize size = plot()->size();

    const QString png = dir.filePath(QStringLiteral("chart.png"));
    ASSERT_TRUE(chart.save_picture(png));
    QImage image;
    ASSERT_TRUE(image.load(png, "PNG"));
    EXPECT_EQ(image.size(), size);

    const QString svg = dir.filePath(QStringLiteral("chart.SVG"));
    ASSERT_TRUE(chart.save_picture(svg));
    QFile svg_file(svg);
    ASSERT_TRUE(svg_file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&svg_file);
    int elements = 0;
    QString root;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement) {
            if (elements++ == 0) {
                root = xml.name().toString();
            }
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(root, QStringLiteral("svg"));
    EXPECT_GT(elements, 10);

    const QString pdf = dir.filePath(QStringLiteral("chart.pdf"));
    ASSERT_TRUE(chart.save_picture(pdf));
    QFile pdf_file(pdf);
    ASSERT_TRUE(pdf_file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf_file.read(5) == "%PDF-");
    EXPECT_GT(pdf_file.size(), 1000);

    // Another extension names no picture format: nothing is written.
    EXPECT_FALSE(chart.save_picture(dir.filePath(QStringLiteral("chart.csv"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("chart.csv"))));

    chart.copy_picture();
    EXPECT_EQ(QApplication::clipboard()->image().size(), size);
}

TEST_F(chart_view, save_chart_as_offers_the_result_name_and_reports_a_failure) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Brellan::testing::fake_dialogs dialogs;
    const QString reports = dir.filePath(QStringLiteral("Reports"));
    chart.set_picture_saving(
        [&]() -> Brellan::dialogs& { return dialogs; },
        [&] { return reports + QStringLiteral("/Flash Profile 05-Mar-2024 142307.csv"); });
    EXPECT_EQ(chart.menu_texts(),
              QStringList({QStringLiteral("Reset View"), QStringLiteral("Save Chart As..."),
                           QStringLiteral("Copy Chart")}));

    // Cancelled: nothing written, nothing said.
    chart.save_chart_as();
    ASSERT_EQ(dialogs.picture_save_requests.size(), 1u);
    EXPECT_EQ(dialogs.picture_save_requests[0].first, reports);
    EXPECT_EQ(dialogs.picture_save_requests[0].second,
              QStringLiteral("Flash Profile 05-Mar-2024 142307.png"));
    EXPECT_TRUE(dialogs.messages.isEmpty());

    // A folder that cannot be made (its parent is a file) refuses the picture.
    QFile blocker(dir.filePath(QStringLiteral("not a folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString unwritable = dir.filePath(QStringLiteral("not a folder/chart.png"));
    dialogs.picture_save_answers.push_back(unwritable);
    chart.save_chart_as();
    EXPECT_EQ(dialogs.take_messages(), QStringList({QStringLiteral("Error saving file.")}));
    EXPECT_FALSE(QFile::exists(unwritable));

    // A missing folder, too.
    const QString missing = dir.filePath(QStringLiteral("no such folder/chart.pdf"));
    dialogs.picture_save_answers.push_back(missing);
    chart.save_chart_as();
    EXPECT_EQ(dialogs.take_messages(), QStringList({QStringLiteral("Error saving file.")}));
    EXPECT_FALSE(QFile::exists(missing));

    // The name the dialog confirmed: written, without a message.
    const QString chosen = dir.filePath(QStringLiteral("flash.svg"));
    dialogs.picture_save_answers.push_back(chosen);
    chart.save_chart_as();
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_TRUE(QFile::exists(chosen));
}

} // namespace
