// An x-y chart in the words the window uses: one chart area "ChartArea1" with the x axis titled
// "Time (seconds)" and labelled with up to three decimals, one legend "Legend1", and line series
// named "Series1", "Series2", ... with legend texts and point tooltips built from the template
// "#LEGENDTEXT: #VALX, #VALY". Drawn by QCustomPlot; appending points is cheap (QCPGraph::addData),
// and a series that grows by appends keeps a summary of its points (the least and greatest value of
// each run of 16, 256 and 4096 points), so that drawing it looks at a few points per pixel column
// instead of every point: it stays interactive at hundreds of thousands of points.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <span>
#include <utility>
#include <vector>

class QCustomPlot;
class QCPGraph;
class QMouseEvent;

namespace Brellan {

class chart_line_graph;

class ChartWidget : public QWidget {
    Q_OBJECT

public:
    explicit ChartWidget(QWidget* parent = nullptr);

    QString chart_area_name() const { return QStringLiteral("ChartArea1"); }
    QString legend_name() const { return QStringLiteral("Legend1"); }
    QString x_axis_title() const;
    QString x_axis_label_format() const { return QStringLiteral("{#.###}"); }

    // ---- series ----
    // Adds an empty line series in the chart area, listed in the legend under its own name, drawn in
    // the chart's next default colour. A name already in use is not added twice.
    void add_series(const QString& name);
    void remove_all_series();
    int series_count() const { return static_cast<int>(series_.size()); }
    QStringList series_names() const;
    bool has_series(const QString& name) const { return find(name) >= 0; }

    // Binds the series to these points, replacing what it showed (x and y of equal length; extra
    // values of the longer one are ignored).
    void set_points(const QString& name, std::span<const double> x, std::span<const double> y);
    // Appends points to the series.
    void add_points(const QString& name, std::span<const double> x, std::span<const double> y);
    int point_count(const QString& name) const;
    double point_x(const QString& name, int index) const;
    double point_y(const QString& name, int index) const;

    void set_legend_text(const QString& name, const QString& text);
    QString legend_text(const QString& name) const;
    void set_show_in_legend(const QString& name, bool shown);
    bool shown_in_legend(const QString& name) const;
    void set_tooltip(const QString& name, const QString& tooltip_template);
    QString tooltip(const QString& name) const;
    // The tooltip of one point: the template with #LEGENDTEXT, #VALX and #VALY filled in.
    QString point_tooltip(const QString& name, int index) const;

    // Rescales the axes to the data and repaints.
    void replot();

    // Appends points to the series and repaints at once, at a cost that does not grow with the points
    // the chart already shows. For a chart that grows by appends, as a run of captured pulses does:
    // - the axes take in the new points without rescanning the earlier ones (taken in by an earlier
    //   call), with room to grow (a quarter more time after the last point, a twentieth of the values'
    //   span above and below), and stay as they are while the points fit;
    // - while the axes stay, the line is drawn from a picture of what it showed before plus the new
    //   points (in fast drawing).
    void append_points_and_replot(const QString& name, std::span<const double> x, std::span<const double> y);
    // How often the series' line was drawn from its first point rather than from its kept picture.
    int full_line_drawings(const QString& name) const;

    // Draws the lines one pixel wide, as single segments, without antialiasing: a chart of hundreds of
    // thousands of points then repaints in milliseconds instead of a large part of a second.
    void set_fast_drawing(bool fast);

    QCustomPlot* plot() const { return plot_; }

private:
    struct series {
        QString name;
        QString legend_text;
        QString tooltip;
        bool in_legend = true;
        chart_line_graph* graph = nullptr;
    };
    int find(const QString& name) const;
    void update_legend_item(const series& s);
    void show_point_tooltip(QMouseEvent* event);
    void apply_data_extent();

    // The extent of every point shown, kept by append_points_and_replot; forgotten when points are set
    // or added otherwise, so that the next append measures the data again.
    struct extent {
        double x_min = 0, x_max = 0, y_min = 0, y_max = 0;
        bool empty = true;
        // The ranges this chart last gave its axes to take in the points.
        std::optional<std::pair<double, double>> x_axis, y_axis; // lower, upper
        void take_in(double x, double y);
    };
    std::optional<extent> extent_;

    QCustomPlot* plot_ = nullptr;
    std::vector<series> series_;
    int colour_index_ = 0;
    bool fast_drawing_ = false;
};

// An x-axis label in the custom format "#.###": up to three decimals, no trailing zeros, no leading
// zero before the point, and an empty text for zero (0.5 gives ".5", 1.25 "1.25", 2 "2", 0 "").
QString chart_axis_label(double value);

// "#VALX"/"#VALY" text of a value: the shortest text that reads back as the same double.
QString chart_value_text(double value);

} // namespace Brellan
