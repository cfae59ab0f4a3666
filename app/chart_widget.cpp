#include "app/chart_widget.h"

#include "app/plain_text.h"

#include <QImage>
#include <QMouseEvent>
#include <QToolTip>
#include <QVBoxLayout>
#include <array>
#include <climits>
#include <cmath>
#include <limits>
#include <qcustomplot.h>

namespace Brellan {

// A line graph that, while its points only grow at the end, keeps for each run of 16, 256 and 4096
// points their least and greatest value and the key of their last point. QCustomPlot draws a long
// line by sampling: for every pixel column that holds several points it draws the first, least,
// greatest and last value. This graph samples the same way, with the same result, but takes a run
// that lies inside one pixel column at once instead of point by point, so a line of 300,000 points
// costs a few points per pixel column to draw instead of all of them.
//
// While the points only grow and the axes, the pen and the widget stay as they are, the graph also
// keeps a picture of the line drawn so far. A repaint then draws that picture and only the segments
// that are new, and a capture appended to a long run costs what it cost at the run's start. Every
// pixel column but the last is final once a later point exists (its first, least, greatest and
// last value can no longer change); the last one is drawn afresh at every repaint on top of the
// picture, and joins the picture when points beyond it come.
class chart_line_graph : public QCPGraph {
public:
    using QCPGraph::QCPGraph;

    // From now on points are only appended: keep the summary and draw with it.
    void keep_summary() { summary_on_ = true; }
    // The points may change anywhere: forget the summary and the picture, and draw as QCustomPlot
    // does.
    void drop_summary() {
        summary_on_ = false;
        forget();
        picture_.reset();
    }
    // How often the line was drawn from its first point on, rather than from a kept picture.
    int full_drawings() const { return full_drawings_; }

protected:
    void draw(QCPPainter* painter) override;
    void getOptimizedLineData(QVector<QCPGraphData>* line_data,
                              const QCPGraphDataContainer::const_iterator& begin,
                              const QCPGraphDataContainer::const_iterator& end) const override;

private:
    struct run {
        double last_key = 0;
        double min = std::numeric_limits<double>::infinity();
        double max = -std::numeric_limits<double>::infinity();
    };
    static constexpr int run_shift = 4; // each level's runs are 16 of the level below
    static constexpr std::size_t run_length(std::size_t level) {
        return std::size_t{1} << (run_shift * (level + 1));
    }

    void forget() const {
        for (auto& level : levels_) {
            level.clear();
        }
    }
    void bring_summary_up_to_date() const;

    // Whether the points [first, stop) are drawn by sampling them column by column (at least two
    // points per pixel on average), as QCustomPlot decides it.
    bool samples(std::size_t first, std::size_t stop) const;
    // One pixel in key units at the key of point `first`.
    double key_epsilon_at(std::size_t first) const;
    // Samples the points [first, stop) column by column into line_data. previous_key is the key of the
    // last point before `first` (NaN when `first` starts the line); key_epsilon one pixel in key
    // units. Returns where the last column's points start: in line_data and in the data.
    struct last_column {
        qsizetype line_index = 0;
        std::size_t first_point = 0;
    };
    last_column sample_columns(QVector<QCPGraphData>* line_data, std::size_t first, std::size_t stop,
                               double previous_key, double key_epsilon) const;

    // What a kept picture was drawn for: when any of it changes, the picture is drawn anew.
    struct picture_key {
        QSize device_size;
        qreal device_pixel_ratio = 1;
        QTransform transform;
        QRect axis_rect;
        QCPRange key_range, value_range;
        QCPAxis::ScaleType value_scale = QCPAxis::stLinear;
        bool key_reversed = false, value_reversed = false;
        QPen pen;
        bool antialiased = false;
        bool sampled = false;
        bool operator==(const picture_key&) const = default;
    };
    struct kept_picture {
        picture_key key;
        QImage image;
        // The points from next_first on are the last pixel column's (or, unsampled, the last point),
        // drawn at every repaint; the picture holds the line up to last_line_point, the last point
        // drawn of the column before.
        std::size_t next_first = 0;
        double boundary_key = 0; // key of point next_first - 1, to notice points that changed
        std::optional<QCPGraphData> last_line_point;
        double key_epsilon = 0;
    };
    bool can_keep_picture(const QCPPainter* painter) const;

    bool summary_on_ = false;
    mutable std::array<std::vector<run>, 3> levels_;
    std::optional<kept_picture> picture_;
    int full_drawings_ = 0;
};

void chart_line_graph::bring_summary_up_to_date() const {
    const std::size_t n = static_cast<std::size_t>(mDataContainer->size());
    const QCPGraphData* d = n == 0 ? nullptr : &*mDataContainer->constBegin();
    auto& bottom = levels_[0];
    const std::size_t covered = bottom.size() * run_length(0);
    // Fewer points than summarised, or another last point: the points changed otherwise than by
    // appends, so the summary starts again.
    if (covered > n || (covered > 0 && bottom.back().last_key != d[covered - 1].key)) {
        forget();
    }
    while ((bottom.size() + 1) * run_length(0) <= n) {
        run r;
        const std::size_t first = bottom.size() * run_length(0);
        for (std::size_t k = first; k < first + run_length(0); ++k) {
            // NaN values are left out, as the sampling leaves them out.
            if (d[k].value < r.min) {
                r.min = d[k].value;
            }
            if (d[k].value > r.max) {
                r.max = d[k].value;
            }
        }
        r.last_key = d[first + run_length(0) - 1].key;
        bottom.push_back(r);
    }
    constexpr std::size_t per_run = std::size_t{1} << run_shift;
    for (std::size_t level = 1; level < levels_.size(); ++level) {
        const auto& below = levels_[level - 1];
        auto& here = levels_[level];
        while ((here.size() + 1) * per_run <= below.size()) {
            run r;
            const std::size_t first = here.size() * per_run;
            for (std::size_t k = first; k < first + per_run; ++k) {
                r.min = std::min(r.min, below[k].min);
                r.max = std::max(r.max, below[k].max);
            }
            r.last_key = below[first + per_run - 1].last_key;
            here.push_back(r);
        }
    }
}

bool chart_line_graph::samples(std::size_t first, std::size_t stop) const {
    QCPAxis* key_axis = mKeyAxis.data();
    if (!summary_on_ || !mAdaptiveSampling || !key_axis || !mValueAxis || first >= stop ||
        key_axis->scaleType() != QCPAxis::stLinear) {
        return false;
    }
    const QCPGraphData* d = &*mDataContainer->constBegin();
    const double key_pixel_span =
        std::fabs(key_axis->coordToPixel(d[first].key) - key_axis->coordToPixel(d[stop - 1].key));
    return 2 * key_pixel_span + 2 < static_cast<double>(INT_MAX) &&
           static_cast<double>(stop - first) >= static_cast<double>(static_cast<int>(2 * key_pixel_span + 2));
}

double chart_line_graph::key_epsilon_at(std::size_t first) const {
    QCPAxis* key_axis = mKeyAxis.data();
    const double key = (mDataContainer->constBegin() + static_cast<int>(first))->key;
    const int reversed_factor = key_axis->pixelOrientation();
    const int reversed_round = reversed_factor == -1 ? 1 : 0;
    const double start_key =
        key_axis->pixelToCoord(static_cast<int>(key_axis->coordToPixel(key) + reversed_round));
    return std::fabs(start_key -
                     key_axis->pixelToCoord(key_axis->coordToPixel(start_key) + 1.0 * reversed_factor));
}

void chart_line_graph::getOptimizedLineData(QVector<QCPGraphData>* line_data,
                                            const QCPGraphDataContainer::const_iterator& begin,
                                            const QCPGraphDataContainer::const_iterator& end) const {
    const std::size_t first = static_cast<std::size_t>(begin - mDataContainer->constBegin());
    const std::size_t stop = static_cast<std::size_t>(end - mDataContainer->constBegin());
    if (!line_data || !samples(first, stop)) {
        QCPGraph::getOptimizedLineData(line_data, begin, end);
        return;
    }
    bring_summary_up_to_date();
    sample_columns(line_data, first, stop, std::numeric_limits<double>::quiet_NaN(), key_epsilon_at(first));
}

chart_line_graph::last_column chart_line_graph::sample_columns(QVector<QCPGraphData>* line_data,
                                                               std::size_t first, std::size_t stop,
                                                               double previous_key,
                                                               double key_epsilon) const {
    QCPAxis* key_axis = mKeyAxis.data();
    const QCPGraphData* d = &*mDataContainer->constBegin();
    std::size_t i = first;
    const int reversed_factor = key_axis->pixelOrientation();
    const int reversed_round = reversed_factor == -1 ? 1 : 0;
    const auto pixel_start_key = [&](double key) {
        return key_axis->pixelToCoord(static_cast<int>(key_axis->coordToPixel(key) + reversed_round));
    };
    double min_value = d[i].value;
    double max_value = d[i].value;
    std::size_t interval_first = i;
    double interval_start_key = pixel_start_key(d[i].key);
    double last_interval_end_key = std::isnan(previous_key) ? interval_start_key : previous_key;
    int interval_count = 1;
    last_column last;
    const auto close_interval = [&](bool more_follow) {
        last.line_index = line_data->size();
        last.first_point = interval_first;
        if (interval_count >= 2) {
            // Several points in one pixel column: first, least, greatest and last value.
            if (last_interval_end_key < interval_start_key - key_epsilon) {
                line_data->append(
                    QCPGraphData(interval_start_key + key_epsilon * 0.2, d[interval_first].value));
            }
            line_data->append(QCPGraphData(interval_start_key + key_epsilon * 0.25, min_value));
            line_data->append(QCPGraphData(interval_start_key + key_epsilon * 0.75, max_value));
            if (more_follow && d[i].key > interval_start_key + key_epsilon * 2) {
                line_data->append(QCPGraphData(interval_start_key + key_epsilon * 0.8, d[i - 1].value));
            }
        } else {
            line_data->append(d[interval_first]);
        }
    };
    ++i;
    while (i < stop) {
        const double interval_end_key = interval_start_key + key_epsilon;
        if (d[i].key < interval_end_key) {
            // The longest whole run that starts here and ends inside this pixel column, else one point.
            bool took_run = false;
            for (std::size_t level = levels_.size(); level-- > 0;) {
                const std::size_t length = run_length(level);
                if (i % length != 0 || i + length > stop || i / length >= levels_[level].size()) {
                    continue;
                }
                const run& r = levels_[level][i / length];
                if (!(r.last_key < interval_end_key)) {
                    continue;
                }
                if (r.min < min_value) {
                    min_value = r.min;
                }
                if (r.max > max_value) {
                    max_value = r.max;
                }
                interval_count += static_cast<int>(std::min<std::size_t>(length, INT_MAX / 2));
                i += length;
                took_run = true;
                break;
            }
            if (took_run) {
                continue;
            }
            if (d[i].value < min_value) {
                min_value = d[i].value;
            } else if (d[i].value > max_value) {
                max_value = d[i].value;
            }
            ++interval_count;
        } else {
            close_interval(true);
            last_interval_end_key = d[i - 1].key;
            min_value = d[i].value;
            max_value = d[i].value;
            interval_first = i;
            interval_start_key = pixel_start_key(d[i].key);
            interval_count = 1;
        }
        ++i;
    }
    close_interval(false);
    return last;
}

bool chart_line_graph::can_keep_picture(const QCPPainter* painter) const {
    // Exports (pictures, PDF) are drawn in full; the screen's buffers keep a picture. Only the
    // fast, one-segment-at-a-time drawing gives the same pixels whether a line is drawn at once or
    // in pieces.
    const QCPAxis* key_axis = mKeyAxis.data();
    const QCPAxis* value_axis = mValueAxis.data();
    return summary_on_ && key_axis && value_axis && !mDataContainer->isEmpty() &&
           key_axis->range().size() > 0 && key_axis->scaleType() == QCPAxis::stLinear &&
           mLineStyle == lsLine && mScatterStyle.isNone() && selection().isEmpty() &&
           mBrush.style() == Qt::NoBrush && !mChannelFillGraph && mParentPlot &&
           mParentPlot->plottingHints().testFlag(QCP::phFastPolylines) && mPen.style() == Qt::SolidLine &&
           !painter->modes().testFlag(QCPPainter::pmVectorized) &&
           !painter->modes().testFlag(QCPPainter::pmNoCaching) && painter->device() &&
           // Every point lies within the key range, so the line starts at the first point.
           key_axis->range().contains(mDataContainer->constBegin()->key) &&
           key_axis->range().contains((mDataContainer->constEnd() - 1)->key);
}

void chart_line_graph::draw(QCPPainter* painter) {
    if (!can_keep_picture(painter)) {
        // An export leaves the screen's picture for the screen's next repaint.
        if (!painter->modes().testFlag(QCPPainter::pmVectorized) &&
            !painter->modes().testFlag(QCPPainter::pmNoCaching)) {
            picture_.reset();
        }
        ++full_drawings_;
        QCPGraph::draw(painter);
        return;
    }
    const std::size_t n = static_cast<std::size_t>(mDataContainer->size());
    const QCPGraphData* d = &*mDataContainer->constBegin();
    const QPaintDevice* device = painter->device();
    picture_key key;
    key.device_size = QSize(device->width(), device->height());
    key.device_pixel_ratio = device->devicePixelRatioF();
    key.transform = painter->transform();
    key.axis_rect = mKeyAxis->axisRect()->rect();
    key.key_range = mKeyAxis->range();
    key.value_range = mValueAxis->range();
    key.value_scale = mValueAxis->scaleType();
    key.key_reversed = mKeyAxis->rangeReversed();
    key.value_reversed = mValueAxis->rangeReversed();
    key.pen = mPen;
    key.antialiased = painter->antialiasing();
    key.sampled = samples(0, n);
    const bool still_valid =
        picture_ && picture_->key == key && picture_->next_first < n &&
        (picture_->next_first == 0 || d[picture_->next_first - 1].key == picture_->boundary_key);
    if (!still_valid) {
        // Assigned rather than emplace()d: clang takes a nested struct with member initialisers for
        // not default-constructible inside its own class, where the optional was declared.
        picture_ = kept_picture{};
        picture_->key = key;
        picture_->image = QImage(key.device_size, QImage::Format_ARGB32_Premultiplied);
        picture_->image.setDevicePixelRatio(key.device_pixel_ratio);
        picture_->image.fill(Qt::transparent);
        picture_->key_epsilon = key.sampled ? key_epsilon_at(0) : 0;
        ++full_drawings_;
    }
    kept_picture& kept = *picture_;

    // The line from the first point not yet in the picture: whole columns (or points) go into the
    // picture, the last one is drawn on its own.
    QVector<QCPGraphData> line;
    if (kept.last_line_point) {
        line.append(*kept.last_line_point);
    }
    qsizetype last_start = 0;
    std::size_t last_first_point = kept.next_first;
    if (key.sampled) {
        bring_summary_up_to_date();
        const double previous_key =
            kept.next_first == 0 ? std::numeric_limits<double>::quiet_NaN() : d[kept.next_first - 1].key;
        const last_column last = sample_columns(&line, kept.next_first, n, previous_key, kept.key_epsilon);
        last_start = last.line_index;
        last_first_point = last.first_point;
    } else {
        for (std::size_t k = kept.next_first; k < n; ++k) {
            line.append(d[k]);
        }
        last_start = line.size() - 1;
        last_first_point = n - 1;
    }
    if (last_first_point > kept.next_first && last_start > 0) {
        QCPPainter picture_painter(&kept.image);
        picture_painter.setModes(painter->modes());
        picture_painter.setTransform(painter->transform());
        picture_painter.setAntialiasing(painter->antialiasing());
        picture_painter.setPen(mPen);
        picture_painter.setBrush(Qt::NoBrush);
        drawLinePlot(&picture_painter, dataToLines(line.first(last_start)));
        kept.last_line_point = line[last_start - 1];
        kept.next_first = last_first_point;
        kept.boundary_key = d[last_first_point - 1].key;
    }

    painter->save();
    painter->resetTransform();
    painter->drawImage(QPointF(0, 0), kept.image);
    painter->restore();
    QVector<QCPGraphData> open_column;
    if (kept.last_line_point) {
        open_column.append(*kept.last_line_point);
    }
    open_column.append(line.sliced(last_start));
    painter->setPen(mPen);
    painter->setBrush(Qt::NoBrush);
    drawLinePlot(painter, dataToLines(open_column));
}

namespace {

// The chart's default colours, in the order new series take them.
const QColor default_colours[] = {
    QColor(0x41, 0x8C, 0xF0), QColor(0xFC, 0xB4, 0x41), QColor(0xE0, 0x40, 0x0A), QColor(0x05, 0x64, 0x92),
    QColor(0xBF, 0xBF, 0xBF), QColor(0x1A, 0x3B, 0x69), QColor(0xFF, 0xE3, 0x82), QColor(0x12, 0x9C, 0xDD),
    QColor(0xCA, 0x6B, 0x4B), QColor(0x00, 0x5C, 0xDB), QColor(0xF3, 0xD2, 0x88), QColor(0x50, 0x63, 0x81),
    QColor(0xF1, 0xB9, 0xA8), QColor(0xE0, 0x83, 0x0A), QColor(0x78, 0x93, 0xBE),
};

class three_decimal_ticker : public QCPAxisTicker {
protected:
    QString getTickLabel(double tick, const QLocale&, QChar, int) override { return chart_axis_label(tick); }
};

} // namespace

QString chart_axis_label(double value) {
    if (!std::isfinite(value)) {
        return QString::number(value);
    }
    // Round half away from zero at the third decimal, from the value's 15-digit decimal form, so that
    // 0.0005 shows as .001 as a reader expects.
    const QString decimal = QString::number(value, 'g', 15);
    const double thousandths = std::round(decimal.toDouble() * 1000.0);
    if (thousandths == 0) {
        return QString();
    }
    QString text = QString::number(std::fabs(thousandths) / 1000.0, 'f', 3);
    while (text.endsWith(QLatin1Char('0'))) {
        text.chop(1);
    }
    if (text.endsWith(QLatin1Char('.'))) {
        text.chop(1);
    }
    if (text.startsWith(QLatin1String("0."))) {
        text.remove(0, 1);
    }
    return thousandths < 0 ? QLatin1Char('-') + text : text;
}

QString chart_value_text(double value) {
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

ChartWidget::ChartWidget(QWidget* parent) : QWidget(parent), plot_(new QCustomPlot(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(plot_);

    const QColor light_grey(0xD3, 0xD3, 0xD3);
    plot_->setBackground(light_grey);
    plot_->axisRect()->setBackground(Qt::white);
    plot_->xAxis->setLabel(QStringLiteral("Time (seconds)"));
    plot_->xAxis->setTicker(QSharedPointer<QCPAxisTicker>(new three_decimal_ticker));
    plot_->legend->setVisible(true);
    plot_->legend->setBrush(light_grey);
    plot_->legend->setBorderPen(Qt::NoPen);
    // The legend stands beside the chart area, on the right.
    plot_->plotLayout()->addElement(0, 1, plot_->legend);
    plot_->plotLayout()->setColumnStretchFactor(1, 0.001);
    plot_->legend->setMaximumSize(160, QWIDGETSIZE_MAX);

    // Lines go to the screen segment by segment rather than as one polyline: a profile of 4 x 4096
    // points then repaints (at every zoom or pan step) in a tenth of the time, and looks the same but
    // for the joins of a two-pixel line. Saved pictures (SVG, PDF) draw whole polylines anyway.
    plot_->setPlottingHint(QCP::phFastPolylines, true);

    plot_->setMouseTracking(true);
    connect(plot_, &QCustomPlot::mouseMove, this, &ChartWidget::show_point_tooltip);

    // The chart takes the keyboard itself; the plot inside passes its mouse events through
    // eventFilter, and its right button to the box zoom and the menu rather than to Qt's context
    // menu event.
    setFocusPolicy(Qt::StrongFocus);
    plot_->setFocusPolicy(Qt::NoFocus);
    plot_->setContextMenuPolicy(Qt::PreventContextMenu);
    plot_->installEventFilter(this);
    setAccessibleName(QStringLiteral("Chart"));
    setAccessibleDescription(QStringLiteral(
        "Plus and minus zoom the time axis, with Ctrl the value axis; the arrow keys move the view; "
        "Home shows all data; the menu key opens Reset View, Save Chart As and Copy Chart."));
}

QString ChartWidget::x_axis_title() const {
    return plot_->xAxis->label();
}

int ChartWidget::find(const QString& name) const {
    for (std::size_t i = 0; i < series_.size(); ++i) {
        if (series_[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void ChartWidget::add_series(const QString& name) {
    if (has_series(name)) {
        return;
    }
    series s;
    s.name = name;
    s.graph = new chart_line_graph(plot_->xAxis, plot_->yAxis);
    s.graph->setName(name);
    s.graph->setLineStyle(QCPGraph::lsLine);
    QPen pen(default_colours[colour_index_ % std::size(default_colours)]);
    pen.setWidth(fast_drawing_ ? 1 : 2);
    s.graph->setPen(pen);
    ++colour_index_;
    series_.push_back(s);
}

void ChartWidget::remove_all_series() {
    extent_.reset();
    user_view_ = false;
    plot_->clearGraphs();
    series_.clear();
    colour_index_ = 0;
}

QStringList ChartWidget::series_names() const {
    QStringList names;
    for (const auto& s : series_) {
        names << s.name;
    }
    return names;
}

namespace {

// The pairs of x and y that both spans hold, and whether they come in x order (points in time order
// are stored without a sort).
std::pair<QVector<QCPGraphData>, bool> graph_points(std::span<const double> x, std::span<const double> y) {
    const std::size_t n = std::min(x.size(), y.size());
    QVector<QCPGraphData> points(static_cast<qsizetype>(n));
    for (std::size_t k = 0; k < n; ++k) {
        points[static_cast<qsizetype>(k)] = QCPGraphData(x[k], y[k]);
    }
    const bool sorted = std::is_sorted(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n));
    return {std::move(points), sorted};
}

} // namespace

void ChartWidget::set_points(const QString& name, std::span<const double> x, std::span<const double> y) {
    const int i = find(name);
    if (i < 0) {
        return;
    }
    extent_.reset();
    const auto [points, sorted] = graph_points(x, y);
    series_[static_cast<std::size_t>(i)].graph->drop_summary();
    series_[static_cast<std::size_t>(i)].graph->data()->set(points, sorted);
}

void ChartWidget::add_points(const QString& name, std::span<const double> x, std::span<const double> y) {
    const int i = find(name);
    if (i < 0) {
        return;
    }
    extent_.reset();
    const auto [points, sorted] = graph_points(x, y);
    series_[static_cast<std::size_t>(i)].graph->drop_summary();
    series_[static_cast<std::size_t>(i)].graph->data()->add(points, sorted);
}

int ChartWidget::point_count(const QString& name) const {
    const int i = find(name);
    return i < 0 ? 0 : series_[static_cast<std::size_t>(i)].graph->dataCount();
}

double ChartWidget::point_x(const QString& name, int index) const {
    const int i = find(name);
    if (i < 0 || index < 0 || index >= point_count(name)) {
        return 0;
    }
    return (series_[static_cast<std::size_t>(i)].graph->data()->constBegin() + index)->key;
}

double ChartWidget::point_y(const QString& name, int index) const {
    const int i = find(name);
    if (i < 0 || index < 0 || index >= point_count(name)) {
        return 0;
    }
    return (series_[static_cast<std::size_t>(i)].graph->data()->constBegin() + index)->value;
}

void ChartWidget::update_legend_item(const series& s) {
    s.graph->setName(s.legend_text.isEmpty() ? s.name : s.legend_text);
    if (s.in_legend) {
        s.graph->addToLegend();
    } else {
        s.graph->removeFromLegend();
    }
}

void ChartWidget::set_legend_text(const QString& name, const QString& text) {
    const int i = find(name);
    if (i < 0) {
        return;
    }
    series_[static_cast<std::size_t>(i)].legend_text = text;
    update_legend_item(series_[static_cast<std::size_t>(i)]);
}

QString ChartWidget::legend_text(const QString& name) const {
    const int i = find(name);
    return i < 0 ? QString() : series_[static_cast<std::size_t>(i)].legend_text;
}

void ChartWidget::set_show_in_legend(const QString& name, bool shown) {
    const int i = find(name);
    if (i < 0) {
        return;
    }
    series_[static_cast<std::size_t>(i)].in_legend = shown;
    update_legend_item(series_[static_cast<std::size_t>(i)]);
}

bool ChartWidget::shown_in_legend(const QString& name) const {
    const int i = find(name);
    return i >= 0 && series_[static_cast<std::size_t>(i)].in_legend;
}

void ChartWidget::set_tooltip(const QString& name, const QString& tooltip_template) {
    const int i = find(name);
    if (i >= 0) {
        series_[static_cast<std::size_t>(i)].tooltip = tooltip_template;
    }
}

QString ChartWidget::tooltip(const QString& name) const {
    const int i = find(name);
    return i < 0 ? QString() : series_[static_cast<std::size_t>(i)].tooltip;
}

QString ChartWidget::point_tooltip(const QString& name, int index) const {
    const int i = find(name);
    if (i < 0 || index < 0 || index >= point_count(name)) {
        return {};
    }
    const series& s = series_[static_cast<std::size_t>(i)];
    QString text = s.tooltip.isEmpty() ? QStringLiteral("#LEGENDTEXT: #VALX, #VALY") : s.tooltip;
    const double x = point_x(name, index);
    const double y = point_y(name, index);
    // The values first: a legend text (a meter id) that holds "#VALX" stays as it reads.
    text.replace(QLatin1String("#VALX"), x_text_ ? x_text_(x) : chart_value_text(x));
    text.replace(QLatin1String("#VALY"), y_text_ ? y_text_(y) : chart_value_text(y));
    text.replace(QLatin1String("#LEGENDTEXT"), s.legend_text.isEmpty() ? s.name : s.legend_text);
    return text;
}

void ChartWidget::set_point_value_texts(std::function<QString(double)> x_text,
                                        std::function<QString(double)> y_text) {
    x_text_ = std::move(x_text);
    y_text_ = std::move(y_text);
}

void ChartWidget::replot() {
    if (!series_.empty() && !user_view_) {
        plot_->rescaleAxes();
    }
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

void ChartWidget::extent::take_in(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) {
        return;
    }
    if (empty) {
        x_min = x_max = x;
        y_min = y_max = y;
        empty = false;
        return;
    }
    x_min = std::min(x_min, x);
    x_max = std::max(x_max, x);
    y_min = std::min(y_min, y);
    y_max = std::max(y_max, y);
}

void ChartWidget::append_points_and_replot(const QString& name, std::span<const double> x,
                                           std::span<const double> y) {
    const int i = find(name);
    if (i < 0) {
        return;
    }
    if (!extent_) {
        // Once after the data changed otherwise: measure every point shown.
        extent_ = extent{};
        for (const auto& s : series_) {
            for (auto p = s.graph->data()->constBegin(); p != s.graph->data()->constEnd(); ++p) {
                extent_->take_in(p->key, p->value);
            }
        }
    }
    const std::size_t n = std::min(x.size(), y.size());
    for (std::size_t k = 0; k < n; ++k) {
        extent_->take_in(x[k], y[k]);
    }
    const auto [points, sorted] = graph_points(x, y);
    chart_line_graph* graph = series_[static_cast<std::size_t>(i)].graph;
    // Points in time order after the last one only grow the line at its end; others may land
    // anywhere in it.
    if (sorted && (graph->dataCount() == 0 || points.isEmpty() ||
                   (graph->data()->constEnd() - 1)->key < points.front().key)) {
        graph->keep_summary();
    } else {
        graph->drop_summary();
    }
    graph->data()->add(points, sorted);
    // A view the user chose stays; the extent keeps track of the points for the reset.
    if (!user_view_) {
        apply_data_extent();
    }
    // Drawn now, so the window shows these points when it next processes its events.
    plot_->replot(QCustomPlot::rpRefreshHint);
}

void ChartWidget::apply_data_extent() {
    if (!extent_ || extent_->empty) {
        return;
    }
    // Axes that this chart set and that take in every point stay as they are: the line's points do
    // not move, so it is drawn from its kept picture. Otherwise the axes take in the points with room
    // to grow, a quarter of the time span after the last point (time only grows in a run) and a
    // twentieth of the value span above and below, so that a run rescales only now and then. When all
    // values are equal, the axis keeps its present size centred on them, as rescaling does.
    const auto fit = [](QCPAxis* axis, std::optional<std::pair<double, double>>& fitted, double lower,
                        double upper, double below, double above) {
        if (fitted && axis->range() == QCPRange(fitted->first, fitted->second) && fitted->first <= lower &&
            upper <= fitted->second) {
            return;
        }
        if (lower == upper) {
            const double half = axis->range().size() / 2;
            axis->setRange(lower - half, upper + half);
        } else {
            const double span = upper - lower;
            axis->setRange(lower - below * span, upper + above * span);
        }
        fitted.emplace(axis->range().lower, axis->range().upper);
    };
    fit(plot_->xAxis, extent_->x_axis, extent_->x_min, extent_->x_max, 0, 0.25);
    fit(plot_->yAxis, extent_->y_axis, extent_->y_min, extent_->y_max, 0.05, 0.05);
}

int ChartWidget::full_line_drawings(const QString& name) const {
    const int i = find(name);
    return i < 0 ? 0 : series_[static_cast<std::size_t>(i)].graph->full_drawings();
}

void ChartWidget::set_fast_drawing(bool fast) {
    fast_drawing_ = fast;
    for (const auto& s : series_) {
        QPen pen = s.graph->pen();
        pen.setWidth(fast ? 1 : 2);
        s.graph->setPen(pen);
    }
    if (fast) {
        plot_->setNotAntialiasedElements(QCP::aePlottables);
    } else {
        plot_->setNotAntialiasedElements(QCP::aeNone);
    }
}

QString ChartWidget::tooltip_at(QPointF pixel) const {
    // The point nearest to the pointer, within a few pixels, of any series.
    constexpr double reach_px = 6.0;
    double best = reach_px;
    QString text;
    for (const auto& s : series_) {
        if (s.graph->dataCount() == 0) {
            continue;
        }
        QVariant details;
        const double distance = s.graph->selectTest(pixel, false, &details);
        if (distance < 0 || distance > best) {
            continue;
        }
        const QCPDataSelection selection = details.value<QCPDataSelection>();
        if (selection.isEmpty()) {
            continue;
        }
        best = distance;
        text = point_tooltip(s.name, selection.dataRange().begin());
    }
    // The legend text in it is a meter id: shown as its characters, never as markup.
    return text.isEmpty() ? text : plain_text_tooltip(text);
}

void ChartWidget::show_point_tooltip(QMouseEvent* event) {
    const QString text = drag_ == drag_kind::none ? tooltip_at(event->position()) : QString();
    if (text.isEmpty()) {
        QToolTip::hideText();
    } else {
        QToolTip::showText(event->globalPosition().toPoint(), text, plot_);
    }
}

} // namespace Brellan
