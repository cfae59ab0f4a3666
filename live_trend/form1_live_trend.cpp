// The Live Trend page and the flash statistics under the Flash Capture page's results grid.
//
// The page is fed by the live loop's completion step alone: each cycle's display decision arrives
// in live_trend_add_reading after the display has been written, so the page sends no command to
// any meter and adds no wait to the loop. The decisions (which readings are points, the window, the
// statistics, the file's lines) are in this folder's widget-free files; this file moves them into
// the controls. The chart keeps the time of each point on its own clock and shows it as seconds
// before the newest reading, so a new reading moves the axis and not every point.
#include "app/chart_widget.h"
#include "app/dialogs.h"
#include "app/form1.h"
#include "app/system_format_locale.h"
#include "app/table_model.h"
#include "live_trend/live_readings_log.h"
#include "workflows/report_files.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <limits>
#include <qcustomplot.h>

namespace Brellan {

namespace {

const QString series_name = QStringLiteral("Series1");
const QString record_caption = QStringLiteral("Record Live Readings");
const QString stop_caption = QStringLiteral("Stop Recording");
// The window shown at first: long enough to see a drift, short enough to see each reading.
constexpr int initial_window_index = 2; // 5 min
// While recording, the file is synced on this beat too, so that lines written just before a long
// pause of the live loop reach the disk within 5 s although no new line comes to trigger it.
constexpr int sync_check_ms = 1000;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

template <class W> W* named(W*& member, const char* name, QWidget* parent) {
    member = new W(parent);
    member->setObjectName(QLatin1String(name));
    return member;
}
#define NAMED(member, parent) named(member, #member, parent)

// Tick labels in seconds before `now`, the newest reading: the axis keeps the clock's own keys, and
// only the labels are counted back from the right edge.
class age_ticker : public QCPAxisTicker {
public:
    double now = 0;

    void generate(const QCPRange& range, const QLocale& locale, QChar format_char, int precision,
                  QVector<double>& ticks, QVector<double>* sub_ticks,
                  QVector<QString>* tick_labels) override {
        QCPAxisTicker::generate(QCPRange(now - range.upper, now - range.lower), locale, format_char,
                                precision, ticks, sub_ticks, tick_labels);
        // Back to keys, in ascending order as the axis draws them.
        std::reverse(ticks.begin(), ticks.end());
        for (double& t : ticks) {
            t = now - t;
        }
        if (sub_ticks != nullptr) {
            std::reverse(sub_ticks->begin(), sub_ticks->end());
            for (double& t : *sub_ticks) {
                t = now - t;
            }
        }
        if (tick_labels != nullptr) {
            std::reverse(tick_labels->begin(), tick_labels->end());
        }
    }
};

// What the chart draws for a point: a log axis has no place for zero or below, which become gaps.
double chart_value(double value, bool logarithmic) {
    if (logarithmic && !(value > 0)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return value;
}

// Whichever way the window closes (File > Exit, its close box, a failed live reading), the
// live-readings file is synced and closed before the window goes.
class close_watcher : public QObject {
public:
    explicit close_watcher(Form1* w) : QObject(w), w_(w) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == w_ && event->type() == QEvent::Close && w_->pr_live_recording) {
            w_->end_live_recording(std::nullopt);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    Form1* w_;
};

void set_text_if_changed(QLineEdit* box, const std::string& text) {
    const QString t = q(text);
    if (box->text() != t) {
        box->setText(t);
    }
}

QCPGraph* trend_graph(const Form1& w) {
    return w.LiveTrendChart->plot()->graph(0);
}

// The value axis fitted to the points in the window, with a little room above and below.
void fit_value_axis(const Form1& w, double from, double to) {
    QCPAxis* axis = w.LiveTrendChart->plot()->yAxis;
    const bool logarithmic = axis->scaleType() == QCPAxis::stLogarithmic;
    bool found = false;
    const QCPRange r =
        trend_graph(w)->getValueRange(found, logarithmic ? QCP::sdPositive : QCP::sdBoth, QCPRange(from, to));
    if (!found) {
        return;
    }
    if (logarithmic) {
        const double room = r.upper > r.lower ? 1.2 : 2.0;
        axis->setRange(r.lower / room, r.upper * room);
        return;
    }
    const double centre = (r.lower + r.upper) / 2;
    double half = (r.upper - r.lower) / 2 * 1.1;
    if (!(half > std::fabs(centre) * 1e-9)) {
        // A steady reading: a band of 10 % around it (or of 1 around zero) rather than no height.
        half = centre != 0 ? std::fabs(centre) * 0.1 : 1.0;
    }
    axis->setRange(centre - half, centre + half);
}

} // namespace

void Form1::build_live_trend_controls() {
    const QFontMetrics fm(font());
    const double unit = std::max(1.0, fm.height() / 13.0);
    auto px = [unit](int base) { return static_cast<int>(std::lround(base * unit)); };

    // ---- page "Live Trend" ----
    NAMED(LiveTrendTab, MainTabControl);
    auto* page = new QVBoxLayout(LiveTrendTab);
    page->setContentsMargins(px(6), px(6), px(6), px(6));
    auto* top = new QHBoxLayout;
    NAMED(LiveTrendWindowLabel, LiveTrendTab)->setText(QStringLiteral("Window"));
    NAMED(LiveTrendWindowCB, LiveTrendTab);
    for (const trend_window_choice& c : trend_window_choices()) {
        LiveTrendWindowCB->addItem(QString::fromUtf8(c.text.data(), static_cast<qsizetype>(c.text.size())));
    }
    LiveTrendWindowCB->setCurrentIndex(initial_window_index);
    LiveTrendWindowLabel->setBuddy(LiveTrendWindowCB);
    LiveTrendWindowCB->setAccessibleName(LiveTrendWindowLabel->text());
    NAMED(LiveTrendLogScaleCB, LiveTrendTab)->setText(QStringLiteral("Logarithmic Scale"));
    NAMED(LiveTrendRecordButton, LiveTrendTab)->setText(record_caption);
    LiveTrendRecordButton->setMinimumHeight(px(30));
    NAMED(LiveTrendAutoFilenameCB, LiveTrendTab)->setText(QStringLiteral("Auto-Filename"));
    LiveTrendAutoFilenameCB->setChecked(true);
    top->addWidget(LiveTrendWindowLabel);
    top->addWidget(LiveTrendWindowCB);
    top->addSpacing(px(12));
    top->addWidget(LiveTrendLogScaleCB);
    top->addStretch();
    top->addWidget(LiveTrendRecordButton);
    top->addWidget(LiveTrendAutoFilenameCB);
    page->addLayout(top);

    auto* middle = new QHBoxLayout;
    NAMED(LiveTrendChart, LiveTrendTab);
    LiveTrendChart->setMinimumSize(px(480), px(336));
    LiveTrendChart->add_series(series_name);
    QCustomPlot* plot = LiveTrendChart->plot();
    // A thin line: an hour of noisy readings is a dense zig-zag, which a wider pen makes the painter
    // stroke as one huge outline, hundreds of milliseconds per paint instead of a few.
    QPen pen = plot->graph(0)->pen();
    pen.setWidthF(1);
    plot->graph(0)->setPen(pen);
    plot->xAxis->setLabel(QStringLiteral("Seconds Before Now"));
    plot->xAxis->setTicker(QSharedPointer<QCPAxisTicker>(new age_ticker));
    plot->yAxis->setLabel(q(reading_axis_title(live_display_current)));
    // The point under the pointer reads as the axes and the statistics do: "M-1: 12.3, 2.500e-6",
    // seconds before the newest reading and the reading in the display's notation.
    LiveTrendChart->set_point_value_texts(
        [this](double time) { return q(trend_point_age_text(pr_live_trend.newest_time(), time)); },
        [this](double value) {
            return q(signed_scientific_notation(value, pr_sig_figs, system_format_locale()));
        });
    middle->addWidget(LiveTrendChart, 1);

    NAMED(LiveTrendStatisticsGB, LiveTrendTab)->setTitle(QStringLiteral("Statistics"));
    auto* form = new QFormLayout(LiveTrendStatisticsGB);
    auto statistic = [&](QLabel* label, const QString& text, QLineEdit* box) {
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
        box->setReadOnly(true);
        box->setFixedWidth(px(100));
        box->setAlignment(Qt::AlignRight);
        label->setBuddy(box);
        box->setAccessibleName(text);
        form->addRow(label, box);
    };
    statistic(NAMED(LiveTrendCountLabel, LiveTrendStatisticsGB), QStringLiteral("Count"),
              NAMED(LiveTrendCountTB, LiveTrendStatisticsGB));
    statistic(NAMED(LiveTrendMinimumLabel, LiveTrendStatisticsGB), QStringLiteral("Minimum"),
              NAMED(LiveTrendMinimumTB, LiveTrendStatisticsGB));
    statistic(NAMED(LiveTrendMaximumLabel, LiveTrendStatisticsGB), QStringLiteral("Maximum"),
              NAMED(LiveTrendMaximumTB, LiveTrendStatisticsGB));
    statistic(NAMED(LiveTrendMeanLabel, LiveTrendStatisticsGB), QStringLiteral("Mean"),
              NAMED(LiveTrendMeanTB, LiveTrendStatisticsGB));
    statistic(NAMED(LiveTrendStdDevLabel, LiveTrendStatisticsGB), QStringLiteral("Standard Deviation"),
              NAMED(LiveTrendStdDevTB, LiveTrendStatisticsGB));
    NAMED(LiveTrendResetButton, LiveTrendStatisticsGB)->setText(QStringLiteral("Reset"));
    form->addRow(LiveTrendResetButton);
    auto* side = new QVBoxLayout;
    side->addWidget(LiveTrendStatisticsGB);
    side->addStretch();
    middle->addLayout(side);
    page->addLayout(middle, 1);
    MainTabControl->addTab(LiveTrendTab, QStringLiteral("Live Trend"));

    pr_live_trend = live_trend(trend_window_choices()[initial_window_index].seconds);
    live_trend_task = live_display_current;
    LiveTrendCountTB->setText(QStringLiteral("0"));

    // ---- flash statistics, under the results grid of the Flash Capture page ----
    QWidget* capture_page = FlashResultsDGV->parentWidget();
    auto* bottom = new QHBoxLayout;
    NAMED(FlashStatisticsLabel, capture_page)->setTextFormat(Qt::PlainText);
    FlashStatisticsLabel->setText(QStringLiteral("Statistics of the good captures since the last reset"));
    NAMED(FlashStatisticsResetButton, capture_page)->setText(QStringLiteral("Reset Statistics"));
    bottom->addWidget(FlashStatisticsLabel);
    bottom->addStretch();
    bottom->addWidget(FlashStatisticsResetButton);
    NAMED(FlashStatisticsDGV, capture_page);
    FlashStatisticsDGV_model = new TableModel(FlashStatisticsDGV);
    FlashStatisticsDGV_model->setObjectName(QStringLiteral("FlashStatisticsDGV_model"));
    static const char* const column_names[] = {
        "FlashStatisticsMeterCol",       "FlashStatisticsGoodCol",         "FlashStatisticsFailedCol",
        "FlashStatisticsPeakMeanCol",    "FlashStatisticsPeakStdDevCol",   "FlashStatisticsPeakMinCol",
        "FlashStatisticsPeakMaxCol",     "FlashStatisticsIntegralMeanCol", "FlashStatisticsIntegralStdDevCol",
        "FlashStatisticsIntegralMinCol", "FlashStatisticsIntegralMaxCol",
    };
    std::vector<TableModel::column> columns;
    const std::vector<std::string>& headers = flash_statistics_headers();
    for (std::size_t i = 0; i < headers.size(); ++i) {
        columns.push_back({QLatin1String(column_names[i]), q(headers[i]), true});
    }
    FlashStatisticsDGV_model->set_columns(std::move(columns));
    FlashStatisticsDGV_model->set_entry_row(false);
    FlashStatisticsDGV->setModel(FlashStatisticsDGV_model);
    FlashStatisticsDGV->setAccessibleName(QStringLiteral("Flash Capture Statistics"));
    FlashStatisticsDGV->horizontalHeader()->setDefaultAlignment(
        Qt::Alignment::fromInt(Qt::AlignCenter | Qt::TextWordWrap));
    FlashStatisticsDGV->horizontalHeader()->setDefaultSectionSize(px(80));
    FlashStatisticsDGV->horizontalHeader()->setMinimumHeight(fm.height() * 2 + px(8));
    FlashStatisticsDGV->verticalHeader()->setDefaultSectionSize(fm.height() + 6);
    FlashStatisticsDGV->setMinimumHeight(fm.height() * 2 + px(8) + 4 * (fm.height() + 6));
    if (auto* capture_layout = qobject_cast<QBoxLayout*>(capture_page->layout())) {
        capture_layout->addLayout(bottom);
        capture_layout->addWidget(FlashStatisticsDGV);
    }

    live_readings_sync_timer = new QTimer(this);
    live_readings_sync_timer->setInterval(sync_check_ms);
    installEventFilter(new close_watcher(this));
}

void Form1::connect_live_trend_handlers() {
    connect(LiveTrendWindowCB, &QComboBox::currentIndexChanged, this,
            [this](int index) { LiveTrendWindowCB_SelectedIndexChanged(index); });
    connect(LiveTrendLogScaleCB, &QCheckBox::toggled, this,
            [this](bool checked) { LiveTrendLogScaleCB_CheckedChanged(checked); });
    connect(LiveTrendResetButton, &QPushButton::clicked, this, [this] { LiveTrendResetButton_Click(); });
    connect(LiveTrendRecordButton, &QPushButton::clicked, this, [this] { LiveTrendRecordButton_Click(); });
    connect(FlashStatisticsResetButton, &QPushButton::clicked, this,
            [this] { FlashStatisticsResetButton_Click(); });
    name_chart_pictures(*LiveTrendChart, live_readings_file_stem);
    // Reset View: back to the trend's window up to the newest reading.
    LiveTrendChart->set_view_fitter([this] { show_live_trend(); });
    // The chart is drawn only while its page is in front; coming to the front brings it up to date.
    connect(MainTabControl, &QTabWidget::currentChanged, this, [this](int index) {
        if (MainTabControl->widget(index) == LiveTrendTab) {
            show_live_trend();
        }
    });
    connect(live_readings_sync_timer, &QTimer::timeout, this, [this] {
        if (const auto failure = pr_live_readings_file.sync_if_due()) {
            end_live_recording(failure);
        }
    });
}

void Form1::live_trend_add_reading(const live_display_choice& choice) {
    const std::string& id = pr_selected_device;
    const int32_t task = pr_BackgroundWorkerTask;
    QCPGraph* graph = trend_graph(*this);
    // Another meter, or the other reading: a trend of its own.
    if (id != live_trend_meter || task != live_trend_task || pr_live_trend.points().empty()) {
        live_trend_meter = id;
        live_trend_task = task;
        live_trend_origin = live_trend_clock();
        pr_live_trend.clear();
        graph->data()->clear();
        LiveTrendChart->set_legend_text(series_name, q(id));
        LiveTrendChart->plot()->yAxis->setLabel(q(reading_axis_title(task)));
    }
    const double now = std::chrono::duration<double>(live_trend_clock() - live_trend_origin).count();
    const std::optional<double> value = trend_value(choice);
    pr_live_trend.add(now, value);
    const bool logarithmic = LiveTrendLogScaleCB->isChecked();
    graph->data()->add(QCPGraphData(now, value ? chart_value(*value, logarithmic)
                                               : std::numeric_limits<double>::quiet_NaN()));
    graph->data()->removeBefore(pr_live_trend.points().front().time);
    show_live_trend();

    if (!pr_live_recording) {
        return;
    }
    // A line for every reading the display shows; a code that leaves the display as it was has none.
    const std::optional<std::string> text = live_display_text(choice, pr_sig_figs);
    if (!text) {
        return;
    }
    const double raw = task == live_display_light_level ? pr_light_level.load() : pr_current.load();
    const std::string line =
        live_reading_line(local_time_ms_now(), id, task, *text, raw, system_format_locale());
    if (const auto failure = pr_live_readings_file.write_line(line)) {
        end_live_recording(failure);
    }
}

void Form1::show_live_trend() {
    const double now = pr_live_trend.newest_time();
    const double from = now - pr_live_trend.window();
    QCustomPlot* plot = LiveTrendChart->plot();
    if (auto* ticker = dynamic_cast<age_ticker*>(plot->xAxis->ticker().data())) {
        ticker->now = now;
    }
    // A view the user zoomed or moved stays while readings come, until Reset View.
    const bool following = LiveTrendChart->following_data();
    if (following) {
        plot->xAxis->setRange(from, now);
    }

    const statistics_texts t = texts_of(pr_live_trend.statistics(), pr_sig_figs, system_format_locale());
    set_text_if_changed(LiveTrendCountTB, t.count);
    set_text_if_changed(LiveTrendMinimumTB, t.minimum);
    set_text_if_changed(LiveTrendMaximumTB, t.maximum);
    set_text_if_changed(LiveTrendMeanTB, t.mean);
    set_text_if_changed(LiveTrendStdDevTB, t.standard_deviation);

    if (MainTabControl->currentWidget() == LiveTrendTab && LiveTrendTab->isVisible()) {
        if (following) {
            fit_value_axis(*this, from, now);
        }
        // Smoothed edges while the points are fewer than the pixels across; beyond that the line is
        // a dense band where they cost most of the paint and show nothing more.
        QCPGraph* graph = trend_graph(*this);
        const auto shown = graph->data()->findEnd(now) - graph->data()->findBegin(from);
        graph->setAntialiased(shown < plot->axisRect()->width());
        plot->replot(QCustomPlot::rpQueuedReplot);
    }
}

void Form1::LiveTrendWindowCB_SelectedIndexChanged(int index) {
    if (index < 0 || index >= static_cast<int>(trend_window_choices().size())) {
        return;
    }
    pr_live_trend.set_window(trend_window_choices()[static_cast<std::size_t>(index)].seconds);
    show_live_trend();
}

void Form1::LiveTrendLogScaleCB_CheckedChanged(bool checked) {
    QCPAxis* axis = LiveTrendChart->plot()->yAxis;
    axis->setScaleType(checked ? QCPAxis::stLogarithmic : QCPAxis::stLinear);
    axis->setTicker(checked ? QSharedPointer<QCPAxisTicker>(new QCPAxisTickerLog)
                            : QSharedPointer<QCPAxisTicker>(new QCPAxisTicker));
    // The points again, with those a log axis cannot show as gaps (or back).
    QVector<QCPGraphData> shown;
    shown.reserve(static_cast<qsizetype>(pr_live_trend.points().size()));
    for (const trend_point& p : pr_live_trend.points()) {
        shown.append(QCPGraphData(p.time, chart_value(p.value, checked)));
    }
    trend_graph(*this)->data()->set(shown, true);
    show_live_trend();
}

void Form1::LiveTrendResetButton_Click() {
    pr_live_trend.reset_statistics();
    show_live_trend();
}

void Form1::LiveTrendRecordButton_Click() {
    if (pr_live_recording) {
        end_live_recording(std::nullopt);
        return;
    }
    std::optional<std::string> failure = "no meter link";
    if (pr_zorvik) {
        const std::filesystem::path folder = reports_folder(pr_zorvik->documents_root());
        failure = "no file";
        if (LiveTrendAutoFilenameCB->isChecked()) {
            // Never in the place of a file already there: a second start within the second is numbered.
            failure = pr_live_readings_file.open_new(
                folder,
                automatic_file_name(live_readings_file_stem, local_date_time_now(), system_format_locale()));
        } else if (const auto chosen = ui_dialogs().ask_save_file_name(q(folder.string()), QString())) {
            failure = pr_live_readings_file.open_replacing(std::filesystem::path(chosen->toStdString()));
        }
    }
    if (!failure) {
        failure = pr_live_readings_file.write_line(live_readings_header_line());
    }
    if (failure) {
        pr_live_readings_file.close();
        ui_dialogs().show_message(QStringLiteral("Error starting save function."));
        return;
    }
    pr_live_recording = true;
    LiveTrendRecordButton->setText(stop_caption);
    live_readings_sync_timer->start();
}

void Form1::end_live_recording(const std::optional<std::string>& failure) {
    pr_live_recording = false;
    LiveTrendRecordButton->setText(record_caption);
    live_readings_sync_timer->stop();
    const std::filesystem::path path = pr_live_readings_file.path();
    const auto closing = pr_live_readings_file.close();
    if (failure) {
        ui_dialogs().show_message(
            QStringLiteral("Error writing to file \"%1\": %2.\r\nRecording of live readings has stopped.")
                .arg(q(path.string()), q(*failure)));
    } else if (closing) {
        ui_dialogs().show_message(
            QStringLiteral("Error closing file \"%1\": %2.\r\nThe last lines may not have been saved.")
                .arg(q(path.string()), q(*closing)));
    }
}

void Form1::flash_statistics_add(const meter_capture& capture) {
    const std::size_t row = pr_flash_statistics.add(capture);
    const std::vector<std::string> cells =
        flash_statistics_cells(pr_flash_statistics.meters()[row], system_format_locale());
    for (std::size_t col = 0; col < cells.size(); ++col) {
        FlashStatisticsDGV_model->set_cell(static_cast<int>(row), static_cast<int>(col), q(cells[col]));
    }
}

void Form1::FlashStatisticsResetButton_Click() {
    pr_flash_statistics.clear();
    FlashStatisticsDGV_model->clear_rows();
}

} // namespace Brellan
