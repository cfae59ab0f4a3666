// An x-y chart in the words the window uses: one chart area "ChartArea1" with the x axis titled
// "Time (seconds)" and labelled with up to three decimals, one legend "Legend1", and line series
// named "Series1", "Series2", ... with legend texts and point tooltips built from the template
// "#LEGENDTEXT: #VALX, #VALY". Drawn by QCustomPlot; appending points is cheap (QCPGraph::addData),
// and a series that grows by appends keeps a summary of its points (the least and greatest value of
// each run of 16, 256 and 4096 points), so that drawing it looks at a few points per pixel column
// instead of every point: it stays interactive at hundreds of thousands of points.
#pragma once

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

class QCustomPlot;
class QCPGraph;
class QKeyEvent;
class QMouseEvent;
class QRubberBand;

namespace Brellan {

class chart_line_graph;
class dialogs;

// The picture formats a chart saves, chosen by the file name's extension (".png", ".svg", ".pdf",
// in any case); nullopt for any other name.
enum class chart_picture_format { png, svg, pdf };
std::optional<chart_picture_format> chart_picture_format_of(const QString& file_name);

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
    // The series' point tooltip template; a series without one of its own reads
    // "#LEGENDTEXT: #VALX, #VALY".
    void set_tooltip(const QString& name, const QString& tooltip_template);
    QString tooltip(const QString& name) const;
    // The tooltip of one point: the template with #LEGENDTEXT, #VALX and #VALY filled in.
    QString point_tooltip(const QString& name, int index) const;
    // How #VALX and #VALY read, for a chart whose axes are labelled otherwise than with its plain
    // values (seconds counted back from the newest reading, readings in the display's notation); by
    // default the shortest text that reads back as the same double (chart_value_text). An empty
    // function keeps that default.
    void set_point_value_texts(std::function<QString(double)> x_text, std::function<QString(double)> y_text);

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

    // Draws the lines one pixel wide without antialiasing: a chart of hundreds of thousands of points
    // then repaints in milliseconds instead of a large part of a second.
    void set_fast_drawing(bool fast);

    QCustomPlot* plot() const { return plot_; }

    // ---- the view: what the user looks at ----
    // The mouse and the keyboard zoom and pan the view; while the user has moved it, new data (an
    // appended pulse, a replot) leaves the axes as the user set them, until reset_view() fits all
    // data again and the chart follows its data as before. Emptying the chart (remove_all_series)
    // starts a new data set, which the chart follows.
    //
    // Mouse: the wheel zooms the time axis around the pointer (with Ctrl the value axis), dragging
    // pans, a box dragged with the right button (or with Shift and the left) zooms into it, a double
    // click resets; a right click opens the menu "Reset View", "Save Chart As...", "Copy Chart".
    // Keyboard: + and - zoom the time axis (with Ctrl the value axis) around the middle, the arrow
    // keys pan by a tenth of the view, Home resets, the menu key opens the menu.
    bool following_data() const { return !user_view_; }
    // Zooms the time (value) axis by `factor` (below 1 zooms in) around the axis coordinate of the
    // pixel `around` (the view's middle when absent).
    void zoom_time(double factor, std::optional<double> around_pixel = std::nullopt);
    void zoom_values(double factor, std::optional<double> around_pixel = std::nullopt);
    // Moves the view's content by this many pixels (right and down positive), as a drag does.
    void pan_pixels(double dx, double dy);
    // Shows the part of the chart area under this box of pixels (a box of a few pixels does nothing).
    void zoom_to_box(const QRect& pixels);
    void reset_view();
    // How reset_view() fits the data, for a chart whose page sets its axes itself; by default the
    // axes take in every point.
    void set_view_fitter(std::function<void()> fit) { view_fitter_ = std::move(fit); }

    // The tooltip text for the pointer at `pixel` (the plot's coordinates): the point nearest to it
    // within a few pixels, of the nearest series, as plain text; empty when none is that near.
    QString tooltip_at(QPointF pixel) const;

    // ---- pictures ----
    // The chart as it is drawn, at its present size (or `size`).
    QImage picture(QSize size = {}) const;
    // Writes the chart at its present size (or `size`) into the file, in the format its extension
    // names; replaces the file only once the whole picture is written. False when it cannot, with
    // why in `reason` when given ("No such file or directory", "File too large").
    bool save_picture(const QString& file_name, QSize size = {}, QString* reason = nullptr) const;
    // The picture on the clipboard.
    void copy_picture() const;
    // What "Save Chart As..." needs from its page: the window's dialogs, and the path of the page's
    // automatic result file (the name its table is saved under), whose base name with the picture's
    // extension the dialog offers, in that folder.
    void set_picture_saving(std::function<dialogs&()> window_dialogs, std::function<QString()> result_file);
    // The menu's "Save Chart As...": asks for a file name and writes the picture; a failure is told in
    // a message box. Nothing happens before set_picture_saving.
    void save_chart_as();
    // The context menu's actions, in order ("Reset View", "Save Chart As...", "Copy Chart").
    QStringList menu_texts() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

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
    void moved_by_user();
    void show_menu(QPoint global_pos);
    bool mouse_event(QEvent* event);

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

    std::function<QString(double)> x_text_;
    std::function<QString(double)> y_text_;

    bool user_view_ = false;
    std::function<void()> view_fitter_;
    std::function<dialogs&()> dialogs_;
    std::function<QString()> result_file_;
    // A drag under way: panning from `drag_from`, or drawing a box from there.
    enum class drag_kind { none, pan, box };
    drag_kind drag_ = drag_kind::none;
    QPointF drag_from_;
    QPointF drag_last_;
    QRubberBand* band_ = nullptr;
};

// An x-axis label in the custom format "#.###": up to three decimals, no trailing zeros, no leading
// zero before the point, and an empty text for zero (0.5 gives ".5", 1.25 "1.25", 2 "2", 0 "").
QString chart_axis_label(double value);

// "#VALX"/"#VALY" text of a value: the shortest text that reads back as the same double.
QString chart_value_text(double value);

} // namespace Brellan
