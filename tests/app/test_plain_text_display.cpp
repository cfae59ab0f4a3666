// Texts that come from a meter are shown as the characters they hold, wherever the window shows
// them: a meter whose friendly name, model, firmware and factor read like markup
// ("<b>x</b><img src=/etc/passwd>") must show those characters, not a bold x and an image loaded from
// a local file. Each test looks at one kind of place: labels and text boxes, chart tooltips, the
// message box, chart legends, the device tree, the data grids.
//
// What a user sees is observed by painting: each control is rendered into a paint device that keeps
// the text items painted on it and counts the images. A control that took the name for markup paints
// "x" (in bold) and an image (the picture, or Qt's stand-in for one it could not read) instead of
// the name's characters.
#include "app/chart_widget.h"
#include "app/form1.h"
#include "app/plain_text.h"
#include "app/qt_dialogs.h"
#include "app/table_model.h"
#include "panel_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <qcustomplot.h>

namespace {

using Brellan::testing::started_window;

const QString name = QStringLiteral("<b>x</b><img src=/etc/passwd>");
const QString model = QStringLiteral("<u>M</u>&amp;");
const QString firmware = QStringLiteral("<s>1.0</s>");
// Factor lines are split at spaces, so these hold none.
const QString description = QStringLiteral("<i>F</i>&amp;<br>");
const QString sensitivity = QStringLiteral("<b>1.0e+03</b>");

// A meter with that identity and factor, a flash for the flash captures (0.5 mA) and pulses of 1 uA
// on 10 nA at 2 Hz for the repeating profile.
zsim::meter_config hostile_meter() {
    zsim::meter_config c = Brellan::test_support::default_meter_config(0);
    c.id.friendly_name = name.toStdString();
    c.id.model_name = model.toStdString();
    c.id.firmware_version = firmware.toStdString();
    c.factors = {{description.toStdString(), sensitivity.toStdString(), 1.0e3}};
    c.factor_in_use = 1;
    c.light.steady_current = 1e-8;
    c.light.flash_peak_current = 5.0e-4;
    c.light.pulse_rate_hz = 2;
    c.light.pulse_peak_current = 1e-6;
    c.light.pulse_width_ms = 5;
    return c;
}

// ---- what gets painted ----

struct drawing {
    QString text;      // every text item painted, in order, run together
    QStringList items; // the same, one by one (a line each, as a rule)
    int images = 0;
};

class recording_engine final : public QPaintEngine {
public:
    recording_engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    drawing seen;

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { ++seen.images; }
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {
        ++seen.images;
    }
    void drawTextItem(const QPointF&, const QTextItem& item) override {
        seen.text += item.text();
        seen.items << item.text();
    }
    Type type() const override { return QPaintEngine::User; }
};

class recording_device final : public QPaintDevice {
public:
    explicit recording_device(QSize size) : size_(size) {}
    const drawing& seen() const { return engine_.seen; }
    QPaintEngine* paintEngine() const override { return &engine_; }

protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
        case PdmWidth:
            return size_.width();
        case PdmHeight:
            return size_.height();
        case PdmWidthMM:
            return size_.width() * 254 / 960;
        case PdmHeightMM:
            return size_.height() * 254 / 960;
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
        }
        return 0;
    }

private:
    QSize size_;
    mutable recording_engine engine_;
};

drawing painted(QWidget* widget) {
    recording_device device(widget->size().expandedTo(QSize(1, 1)));
    widget->render(&device);
    return device.seen();
}

// A chart's plot draws its texts into the paint device only when asked to paint itself there (on
// screen it shows a buffered picture of them).
drawing painted(Brellan::ChartWidget* chart) {
    QCustomPlot* plot = chart->plot();
    recording_device device(plot->size());
    QCPPainter painter(&device);
    plot->toPainter(&painter, plot->width(), plot->height());
    painter.end();
    return device.seen();
}

// Without spaces and line breaks: a message box breaks its long lines where it likes.
QString squeezed(QString text) {
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    return text;
}

// ---- tooltips ----

QLabel* shown_tooltip() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("qtooltip_label") && w->isVisible()) {
            return qobject_cast<QLabel*>(w);
        }
    }
    return nullptr;
}

void hide_tooltips() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("qtooltip_label")) {
            w->hide();
        }
    }
}

// What the tooltip shows once the pointer rests on the item at `index` of a view; nullopt when
// none opens.
std::optional<drawing> tooltip_over(QAbstractItemView* view, const QModelIndex& index) {
    hide_tooltips();
    const QPoint pos = view->visualRect(index).center();
    QHelpEvent help(QEvent::ToolTip, pos, view->viewport()->mapToGlobal(pos));
    QCoreApplication::sendEvent(view->viewport(), &help);
    QLabel* tip = shown_tooltip();
    return tip ? std::optional<drawing>(painted(tip)) : std::nullopt;
}

// What the tooltip shows when the pointer moves onto point `index` of the chart's first series.
std::optional<drawing> tooltip_over_point(Brellan::ChartWidget* chart, int index) {
    hide_tooltips();
    QCustomPlot* plot = chart->plot();
    plot->replot(QCustomPlot::rpImmediateRefresh);
    const QString series = chart->series_names().value(0);
    const QPoint pos = plot->graph(0)
                           ->coordsToPixels(chart->point_x(series, index), chart->point_y(series, index))
                           .toPoint();
    QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(plot->mapToGlobal(pos)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(plot, &move);
    QLabel* tip = shown_tooltip();
    return tip ? std::optional<drawing>(painted(tip)) : std::nullopt;
}

// ---- the window ----

void show_page(Brellan::Form1& w, QWidget* page) {
    w.MainTabControl->setCurrentWidget(page);
    QCoreApplication::processEvents();
}

// Capture + Profile of the selected meter (2 ms of samples), then a repeating profile of one
// capture: after this the meter's id is in the results, statistics and both profile grids and charts.
void run_profiles(Brellan::Form1& w) {
    w.FlashIntegrationTimeUD->setValue(2);
    show_page(w, w.FlashProfileTab);
    w.CapturePlusProfileSelectedButton->click();
    show_page(w, w.RepeatingProfileTab);
    w.getpeak_selected_button->click();
}

// Tooltip texts that Qt reads as markup (a tag or "&lt;" before the first line break) show their
// characters, spaces and line breaks as they are; others are left for Qt to show as plain text.
TEST(PlainTextDisplay, TooltipTextShowsItsCharacters) {
    QWidget owner;
    owner.resize(200, 100);
    owner.show();
    const struct {
        QString text;
        QStringList lines;
    } cases[] = {
        {name, {name}},
        {QStringLiteral("<b>x</b>  two  spaces: 1, 2"), {QStringLiteral("<b>x</b>  two  spaces: 1, 2")}},
        {QStringLiteral("&lt;b&gt; &amp; <"), {QStringLiteral("&lt;b&gt; &amp; <")}},
        {QStringLiteral("<i>a</i>\n<u>b</u>"), {QStringLiteral("<i>a</i>"), QStringLiteral("<u>b</u>")}},
        {QStringLiteral("Series1: 0.5, 1e-06"), {QStringLiteral("Series1: 0.5, 1e-06")}},
    };
    for (const auto& c : cases) {
        hide_tooltips();
        QToolTip::showText(owner.mapToGlobal(QPoint(10, 10)), Brellan::plain_text_tooltip(c.text), &owner);
        QLabel* tip = shown_tooltip();
        ASSERT_NE(tip, nullptr) << c.text.toStdString();
        const drawing seen = painted(tip);
        EXPECT_EQ(seen.items.join(u'|').toStdString(), c.lines.join(u'|').toStdString());
        EXPECT_EQ(seen.images, 0) << c.text.toStdString();
    }
    // Qt shows this one as plain text by itself: it stays as it is.
    EXPECT_EQ(Brellan::plain_text_tooltip(QStringLiteral("Series1: 0.5, 1e-06")),
              QStringLiteral("Series1: 0.5, 1e-06"));
    hide_tooltips();
}

struct place {
    const char* where;
    drawing seen;
    QString shows;
};

TEST(PlainTextDisplay, LabelsAndTextBoxesShowTheMetersTexts) {
    started_window t({hostile_meter()}, {});
    ASSERT_TRUE(t.started()) << t.describe();
    Brellan::Form1& w = t.w();
    ASSERT_EQ(w.pr_selected_device, name.toStdString());

    // The message panel names the meter while its samples download.
    std::optional<drawing> panel;
    QObject::connect(w.DefaultProgressBar, &QProgressBar::valueChanged, [&] {
        if (!panel && w.DefaultLabel->text().startsWith(QStringLiteral("Loading data from: "))) {
            panel = painted(w.DefaultLabel);
        }
    });
    run_profiles(w);
    ASSERT_TRUE(panel.has_value());

    w.DeviceTreeTSMSetFriendlyName_Click();
    const drawing name_box = painted(w.FriendlyNameTB);
    w.FriendlyNameCancelButton->click();

    const place places[] = {
        {"MainFactorIDLabel", painted(w.MainFactorIDLabel), description},
        {"MainFactorSensitivityLabel", painted(w.MainFactorSensitivityLabel), sensitivity},
        {"DefaultLabel", *panel, QStringLiteral("Loading data from: ") + name},
        {"FriendlyNameTB", name_box, name},
    };
    for (const place& p : places) {
        // (The meter's factor line may end in a space.)
        EXPECT_EQ(p.seen.text.trimmed().toStdString(), p.shows.toStdString()) << p.where;
        EXPECT_EQ(p.seen.images, 0) << p.where;
    }
}

TEST(PlainTextDisplay, ChartTooltipsShowTheMeterIdAsItReads) {
    started_window t({hostile_meter()}, {});
    ASSERT_TRUE(t.started()) << t.describe();
    Brellan::Form1& w = t.w();
    run_profiles(w);

    const struct {
        const char* where;
        Brellan::ChartWidget* chart;
        QWidget* page;
    } charts[] = {
        {"FlashProfileChart", w.FlashProfileChart, w.FlashProfileTab},
        {"getpeak_chart_1", w.getpeak_chart_1, w.RepeatingProfileTab},
    };
    for (const auto& c : charts) {
        show_page(w, c.page);
        const QString series = c.chart->series_names().value(0);
        const int points = c.chart->point_count(series);
        ASSERT_GT(points, 10) << c.where;
        // A point inside the chart area: the least and greatest values lie on its edges.
        double low = c.chart->point_y(series, 0), high = low;
        for (int i = 1; i < points; ++i) {
            low = std::min(low, c.chart->point_y(series, i));
            high = std::max(high, c.chart->point_y(series, i));
        }
        int inside = 0;
        for (int i = 1; i < points; ++i) {
            const double middle = (low + high) / 2;
            if (std::fabs(c.chart->point_y(series, i) - middle) <
                std::fabs(c.chart->point_y(series, inside) - middle)) {
                inside = i;
            }
        }
        const std::optional<drawing> tip = tooltip_over_point(c.chart, inside);
        ASSERT_TRUE(tip.has_value()) << c.where;
        // "<meter id>: <time>, <value>" of a point near the pointer, every character as it is.
        EXPECT_TRUE(tip->text.startsWith(name + QStringLiteral(": ")))
            << c.where << ": " << tip->text.toStdString();
        QStringList point_texts;
        for (int i = 0; i < points; ++i) {
            point_texts << c.chart->point_tooltip(series, i);
        }
        EXPECT_TRUE(point_texts.contains(tip->text)) << c.where << ": " << tip->text.toStdString();
        EXPECT_EQ(tip->images, 0) << c.where;
    }
    hide_tooltips();
}

// What the message box that `open` brings up shows, painted while it is open; it is then closed.
std::optional<drawing> painted_message_box(const std::function<void()>& open) {
    std::optional<drawing> seen;
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [&seen, timer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        timer->stop();
        timer->deleteLater();
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            seen = painted(label);
        }
        box->button(QMessageBox::Ok)->click();
    });
    timer->start();
    open();
    return seen;
}

// The About box lists the meter's model, firmware and friendly name; the failed erase names the
// meter in its first line, which is where Qt looks for markup when it is left to guess.
TEST(PlainTextDisplay, MessageBoxesShowTheMetersTexts) {
    started_window t({hostile_meter()}, {});
    ASSERT_TRUE(t.started()) << t.describe();
    Brellan::Form1& w = t.w();
    w.set_dialogs(std::make_unique<Brellan::qt_dialogs>(&w));

    const std::optional<drawing> about = painted_message_box([&] { w.aboutToolStripMenuItem->trigger(); });
    zsim::faults refusing_erase;
    refusing_erase.refusals = {{"eraselogdata", -999}};
    t.sim().set_faults(0, refusing_erase);
    const std::optional<drawing> erase =
        painted_message_box([&] { w.allDevicesToolStripMenuItem1->trigger(); });

    const struct {
        const char* where;
        std::optional<drawing> seen;
        QStringList shown;
    } boxes[] = {
        {"About",
         about,
         {QStringLiteral("Model Name=") + model, QStringLiteral("Firmware Version=") + firmware,
          QStringLiteral("Friendly Name=") + name}},
        {"Erase Data", erase, {QStringLiteral("Error erasing data on: ") + name}},
    };
    for (const auto& b : boxes) {
        ASSERT_TRUE(b.seen.has_value()) << b.where;
        for (const QString& shown : b.shown) {
            EXPECT_TRUE(squeezed(b.seen->text).contains(squeezed(shown)))
                << b.where << ": " << shown.toStdString() << " in " << b.seen->text.toStdString();
        }
        EXPECT_EQ(b.seen->images, 0) << b.where;
    }
}

TEST(PlainTextDisplay, ChartLegendsShowTheMeterId) {
    started_window t({hostile_meter()}, {});
    ASSERT_TRUE(t.started()) << t.describe();
    Brellan::Form1& w = t.w();
    run_profiles(w);
    // The live trend starts again with the next reading after the runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.pr_live_trend.points().empty(); }, 10000));

    const struct {
        const char* where;
        Brellan::ChartWidget* chart;
        QWidget* page;
    } charts[] = {
        {"FlashProfileChart", w.FlashProfileChart, w.FlashProfileTab},
        {"getpeak_chart_1", w.getpeak_chart_1, w.RepeatingProfileTab},
        {"LiveTrendChart", w.LiveTrendChart, w.LiveTrendTab},
    };
    for (const auto& c : charts) {
        show_page(w, c.page);
        const drawing seen = painted(c.chart);
        EXPECT_TRUE(seen.text.contains(name)) << c.where << ": " << seen.text.toStdString();
    }
}

TEST(PlainTextDisplay, DeviceTreeShowsTheMeterId) {
    started_window t({hostile_meter()}, {});
    ASSERT_TRUE(t.started()) << t.describe();
    Brellan::Form1& w = t.w();
    // Room for the whole name beside its check box.
    w.splitContainer1->setSizes({600, w.width() - 600});
    QCoreApplication::processEvents();

    ASSERT_EQ(w.DeviceTreeView->topLevelItemCount(), 1);
    EXPECT_TRUE(painted(w.DeviceTreeView->viewport()).text.contains(name));
    const QModelIndex node = w.DeviceTreeView->model()->index(0, 0);
    if (const std::optional<drawing> tip = tooltip_over(w.DeviceTreeView, node)) {
        EXPECT_EQ(tip->text.toStdString(), name.toStdString());
    }
    hide_tooltips();
}

// The meter id as a cell of the results and statistics grids and as the column header of both
// profile grids.
TEST(PlainTextDisplay, DataGridsShowTheMeterId) {
    started_window t({hostile_meter()}, {});
    ASSERT_TRUE(t.started()) << t.describe();
    Brellan::Form1& w = t.w();
    run_profiles(w);

    const struct {
        const char* where;
        QTableView* view;
        Brellan::TableModel* model;
        QWidget* page;
    } grids[] = {
        {"FlashResultsDGV", w.FlashResultsDGV, w.FlashResultsDGV_model, w.FlashCaptureTab},
        {"FlashStatisticsDGV", w.FlashStatisticsDGV, w.FlashStatisticsDGV_model, w.FlashCaptureTab},
        {"FlashProfileDGV", w.FlashProfileDGV, w.FlashProfileDGV_model, w.FlashProfileTab},
        {"getpeak_dgv", w.getpeak_dgv, w.getpeak_dgv_model, w.RepeatingProfileTab},
    };
    for (const auto& g : grids) {
        show_page(w, g.page);
        // Where the id is: a cell of the first row or a column header.
        std::optional<int> cell_column, header_column;
        for (int col = 0; col < g.model->columns(); ++col) {
            if (g.model->cell(0, col) == name) {
                cell_column = col;
            }
            if (g.model->column_at(col).header == name) {
                header_column = col;
            }
        }
        ASSERT_TRUE(cell_column || header_column) << g.where;
        const int col = cell_column ? *cell_column : *header_column;
        // Wide enough for the whole name, and in view.
        g.view->horizontalHeader()->resizeSection(col, 400);
        g.view->scrollTo(g.model->index(0, col));
        QCoreApplication::processEvents();

        EXPECT_TRUE(painted(g.view).text.contains(name))
            << g.where << ": " << painted(g.view).text.toStdString();
        if (cell_column) {
            if (const std::optional<drawing> tip = tooltip_over(g.view, g.model->index(0, col))) {
                EXPECT_EQ(tip->text.toStdString(), name.toStdString()) << g.where;
            }
        }
    }
    hide_tooltips();
}

} // namespace
