// The chart's view and pictures: zooming and panning by mouse and keyboard, the reset that fits all
// data, the context menu, and the chart saved or copied as a picture.
#include "app/chart_widget.h"
#include "app/dialogs.h"

#include <QAction>
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPdfWriter>
#include <QRubberBand>
#include <QSaveFile>
#include <QSvgGenerator>
#include <QToolTip>
#include <QWheelEvent>
#include <cmath>
#include <qcustomplot.h>

namespace Brellan {

namespace {

// One wheel notch (or one + or -) shows 80 % of the axis' span; its opposite 125 %.
constexpr double zoom_in_step = 0.8;
// An arrow key moves the view by a tenth of its size.
constexpr double pan_key_share = 0.1;
// A drag or a box shorter than this (in pixels) is a click.
constexpr int click_slack_px = 4;

QString save_failed_message() {
    return QStringLiteral("Error saving file.");
}

// The axis range after scaling around the coordinate of `pixel` (the middle when absent); works on
// linear and logarithmic axes alike.
void scale_axis(QCPAxis* axis, double factor, std::optional<double> pixel) {
    // The pixel is converted before scaling, so the coordinate under it keeps its place on the
    // screen.
    const double centre = pixel ? axis->pixelToCoord(*pixel) : axis->range().center();
    // The middle of a logarithmic axis on the screen is the geometric mean: for 1 to 100 that is
    // 10, where center() gives 50.5.
    if (axis->scaleType() == QCPAxis::stLogarithmic && !pixel) {
        axis->scaleRange(factor, std::sqrt(axis->range().lower * axis->range().upper));
    } else {
        axis->scaleRange(factor, centre);
    }
}

// Moves the axis so that its content moves by `pixels` on the screen.
void move_axis(QCPAxis* axis, double pixels) {
    // Both ends are converted through pixels before the range changes, since setRange changes the
    // conversion. On a 500-pixel axis showing 0 to 10, moving the content 50 pixels to the right
    // gives -1 to 9.
    const double lower = axis->pixelToCoord(axis->coordToPixel(axis->range().lower) - pixels);
    const double upper = axis->pixelToCoord(axis->coordToPixel(axis->range().upper) - pixels);
    axis->setRange(std::min(lower, upper), std::max(lower, upper));
}

} // namespace

std::optional<chart_picture_format> chart_picture_format_of(const QString& file_name) {
    // Just the last ending counts, in either case: "run.png.PDF" is a PDF. A name without an
    // ending gives nullopt.
    const QString suffix = QFileInfo(file_name).suffix().toLower();
    if (suffix == QLatin1String("png")) {
        return chart_picture_format::png;
    }
    if (suffix == QLatin1String("svg")) {
        return chart_picture_format::svg;
    }
    if (suffix == QLatin1String("pdf")) {
        return chart_picture_format::pdf;
    }
    return std::nullopt;
}

void ChartWidget::moved_by_user() {
    // From here on replot() and append_points_and_replot() leave the axes alone, until reset_view
    // or remove_all_series clears the flag.
    user_view_ = true;
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

void ChartWidget::zoom_time(double factor, std::optional<double> around_pixel) {
    scale_axis(plot_->xAxis, factor, around_pixel);
    moved_by_user();
}

void ChartWidget::zoom_values(double factor, std::optional<double> around_pixel) {
    scale_axis(plot_->yAxis, factor, around_pixel);
    moved_by_user();
}

void ChartWidget::pan_pixels(double dx, double dy) {
    move_axis(plot_->xAxis, dx);
    move_axis(plot_->yAxis, dy);
    moved_by_user();
}

void ChartWidget::zoom_to_box(const QRect& pixels) {
    // The box may be dragged in any direction and past the chart area; the part outside is cut
    // off. A box wholly outside becomes empty and changes nothing.
    const QRect box = pixels.normalized().intersected(plot_->axisRect()->rect());
    if (box.width() < click_slack_px || box.height() < click_slack_px) {
        return;
    }
    // Both ends are converted before setRange alters the axis. They are then sorted, because
    // pixels count downwards while values normally grow upwards, so the box's top gives the larger
    // value.
    const auto set = [](QCPAxis* axis, double a, double b) {
        const double p = axis->pixelToCoord(a), q = axis->pixelToCoord(b);
        axis->setRange(std::min(p, q), std::max(p, q));
    };
    set(plot_->xAxis, box.left(), box.right());
    set(plot_->yAxis, box.top(), box.bottom());
    moved_by_user();
}

void ChartWidget::reset_view() {
    user_view_ = false;
    // A fitter, if set, decides alone. The extent exists only while points come by
    // append_points_and_replot; after set_points or add_points the plain rescale applies. Without
    // series the axes stay as they are.
    if (view_fitter_) {
        view_fitter_();
    } else if (extent_ && !extent_->empty) {
        // A chart that grows by appends fits as its appends do, with room to grow.
        extent_->x_axis.reset();
        // With the fitted ranges forgotten, apply_data_extent computes both axes anew instead of
        // keeping a range that still holds every point. Times from 0 to 100 then show as 0 to 125.
        extent_->y_axis.reset();
        apply_data_extent();
    } else if (!series_.empty()) {
        plot_->rescaleAxes();
    }
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

bool ChartWidget::eventFilter(QObject* watched, QEvent* event) {
    // An event handled here never reaches the plot. One that mouse_event declines goes on to it,
    // which is how its mouseMove signal still brings up the tooltip.
    if (watched == plot_ && mouse_event(event)) {
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

bool ChartWidget::mouse_event(QEvent* event) {
    switch (event->type()) {
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // A notch is 120 units, and finer devices send fractions. Purely sideways scrolling gives
        // 0 and is passed on.
        const double notches = wheel->angleDelta().y() / 120.0;
        if (notches == 0) {
            return false;
        }
        // The power makes fractions add up: two half notches scale by about 0.894 each, together
        // 0.8. One notch back gives 1.25.
        const double factor = std::pow(zoom_in_step, notches);
        if (wheel->modifiers() & Qt::ControlModifier) {
            zoom_values(factor, wheel->position().y());
        } else {
            zoom_time(factor, wheel->position().x());
        }
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        setFocus(Qt::MouseFocusReason);
        QToolTip::hideText();
        // drag_from_ stays as the box's fixed corner, while drag_last_ follows the pointer.
        drag_from_ = drag_last_ = mouse->position();
        if (mouse->button() == Qt::RightButton ||
            (mouse->button() == Qt::LeftButton && (mouse->modifiers() & Qt::ShiftModifier))) {
            drag_ = drag_kind::box;
        } else if (mouse->button() == Qt::LeftButton) {
            drag_ = drag_kind::pan;
        } else {
            return false;
        }
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (drag_ == drag_kind::pan) {
            // Just the step since the last move is applied, because the earlier steps are already
            // in the axis ranges.
            const QPointF step = mouse->position() - drag_last_;
            drag_last_ = mouse->position();
            pan_pixels(step.x(), step.y());
            return true;
        }
        if (drag_ == drag_kind::box) {
            drag_last_ = mouse->position();
            // Made at the first box drag, owned by the plot as its parent, then hidden and reused.
            if (!band_) {
                band_ = new QRubberBand(QRubberBand::Rectangle, plot_);
            }
            band_->setGeometry(QRectF(drag_from_, drag_last_).normalized().toRect());
            band_->show();
            return true;
        }
        return false; // the tooltip
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Cleared before anything else, so that events handled while the menu is open find no drag
        // in progress.
        const drag_kind was = std::exchange(drag_, drag_kind::none);
        if (band_) {
            band_->hide();
        }
        if (was != drag_kind::box) {
            return was == drag_kind::pan;
        }
        const QRect box = QRectF(drag_from_, mouse->position()).normalized().toRect();
        // A click needs both sides short. A box of 50 by 2 pixels opens no menu, and zoom_to_box
        // turns it down as too flat.
        if (box.width() < click_slack_px && box.height() < click_slack_px) {
            // A click, not a box: the right button opens the menu.
            if (mouse->button() == Qt::RightButton) {
                show_menu(mouse->globalPosition().toPoint());
            }
        } else {
            zoom_to_box(box);
        }
        return true;
    }
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // The second press arrives as this event, not as a press, so the release that follows
            // must find no drag to finish.
            drag_ = drag_kind::none;
            reset_view();
            return true;
        }
        return false;
    default:
        return false;
    }
}

void ChartWidget::keyPressEvent(QKeyEvent* event) {
    const bool values = event->modifiers() & Qt::ControlModifier;
    const QRect area = plot_->axisRect()->rect();
    switch (event->key()) {
    case Qt::Key_Plus:
    // Plus shares its key with = on many keyboards, so it works without Shift too.
    case Qt::Key_Equal:
        // Keys pass no pixel, so the zoom is around the middle of the axis.
        values ? zoom_values(zoom_in_step) : zoom_time(zoom_in_step);
        break;
    case Qt::Key_Minus:
        // The reciprocal, 1.25, so that minus undoes plus.
        values ? zoom_values(1 / zoom_in_step) : zoom_time(1 / zoom_in_step);
        break;
    // An arrow moves the view that way over the data, as the scroll bars of a page do.
    case Qt::Key_Left:
        // The content moves right, which brings what lies to the left into view: 50 pixels on an
        // area 500 wide.
        pan_pixels(pan_key_share * area.width(), 0);
        break;
    case Qt::Key_Right:
        pan_pixels(-pan_key_share * area.width(), 0);
        break;
    case Qt::Key_Up:
        // Screen pixels count downwards, so a positive step pushes the content down and shows
        // higher values.
        pan_pixels(0, pan_key_share * area.height());
        break;
    case Qt::Key_Down:
        pan_pixels(0, -pan_key_share * area.height());
        break;
    case Qt::Key_Home:
        reset_view();
        break;
    case Qt::Key_Menu:
        show_menu(mapToGlobal(rect().center()));
        break;
    case Qt::Key_F10:
        if (event->modifiers() & Qt::ShiftModifier) {
            show_menu(mapToGlobal(rect().center()));
            break;
        }
        // F10 without Shift is not the chart's key and goes the way of unknown keys.
        [[fallthrough]];
    default:
        QWidget::keyPressEvent(event);
        // Returns before accept(), so a key the base class ignores can still reach the parent
        // widget.
        return;
    }
    event->accept();
}

QStringList ChartWidget::menu_texts() const {
    // show_menu picks these by position, so their order must match the actions there.
    return {QStringLiteral("Reset View"), QStringLiteral("Save Chart As..."), QStringLiteral("Copy Chart")};
}

void ChartWidget::show_menu(QPoint global_pos) {
    QMenu menu(this);
    const QStringList texts = menu_texts();
    menu.addAction(texts[0], this, &ChartWidget::reset_view);
    QAction* save = menu.addAction(texts[1], this, &ChartWidget::save_chart_as);
    // Saving needs a file dialog, so the entry is grey until set_picture_saving has supplied one.
    save->setEnabled(static_cast<bool>(dialogs_));
    menu.addAction(texts[2], this, &ChartWidget::copy_picture);
    menu.exec(global_pos);
}

QImage ChartWidget::picture(QSize size) const {
    // Without a usable size the picture takes the plot's present size on the screen.
    if (!size.isValid() || size.isEmpty()) {
        size = plot_->size();
    }
    return plot_->toPixmap(size.width(), size.height()).toImage();
}

bool ChartWidget::save_picture(const QString& file_name, QSize size, QString* reason) const {
    // Callers may pass no reason pointer and learn just that the save failed.
    const auto fail = [reason](const QString& why) {
        if (reason != nullptr) {
            *reason = why;
        }
        return false;
    };
    // Checked before the file is opened, so an unsupported name touches nothing on disk.
    const std::optional<chart_picture_format> format = chart_picture_format_of(file_name);
    if (!format) {
        return fail(QStringLiteral("the name ends in none of .png, .svg, .pdf"));
    }
    if (!size.isValid() || size.isEmpty()) {
        size = plot_->size();
    }
    // Written beside the file and put in its place when complete: a failed save leaves what was
    // there (or nothing).
    QSaveFile file(file_name);
    if (!file.open(QIODevice::WriteOnly)) {
        return fail(file.errorString());
    }
    // SVG and PDF get the chart's lines and texts as vectors, not a picture of pixels.
    const auto draw_vectorized = [&](QPaintDevice& device) {
        QCPPainter painter;
        if (!painter.begin(&device)) {
            return false;
        }
        painter.setMode(QCPPainter::pmVectorized);
        // These two modes also make chart_line_graph draw the whole line and leave its kept screen
        // picture untouched.
        painter.setMode(QCPPainter::pmNoCaching);
        plot_->toPainter(&painter, size.width(), size.height());
        // Ending the painter completes the document in the file, so it must happen before
        // commit(), and its failure counts as a failed drawing.
        return painter.end();
    };
    bool drawn = false;
    switch (*format) {
    case chart_picture_format::png:
        // The format is named because a device, unlike a file name, has no ending to tell it by.
        drawn = picture(size).save(&file, "PNG");
        break;
    case chart_picture_format::svg: {
        QSvgGenerator svg;
        svg.setOutputDevice(&file);
        svg.setSize(size);
        svg.setViewBox(QRect(QPoint(0, 0), size));
        svg.setTitle(accessibleName());
        drawn = draw_vectorized(svg);
        break;
    }
    case chart_picture_format::pdf: {
        // One page of the chart's size, at one point per pixel.
        QPdfWriter pdf(&file);
        // At 72 dots per inch one drawing unit is one point, so a chart of 600 by 400 pixels
        // exactly fills a page of 600 by 400 points.
        pdf.setResolution(72);
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        // ExactMatch keeps a size close to a standard paper format from being replaced by that
        // format.
        pdf.setPageSize(QPageSize(QSizeF(size), QPageSize::Point, QString(), QPageSize::ExactMatch));
        pdf.setTitle(accessibleName());
        pdf.setCreator(QStringLiteral("Brellan"));
        drawn = draw_vectorized(pdf);
        break;
    }
    }
    // Drawing can succeed while writing fails, for example on a full disk, so the file's own error
    // is checked too.
    if (!drawn || file.error() != QFileDevice::NoError) {
        // Read before cancelWriting(), which sets an error of its own.
        const QString why = file.error() != QFileDevice::NoError
                                ? file.errorString()
                                : QStringLiteral("the picture could not be drawn");
        file.cancelWriting();
        return fail(why);
    }
    // Only here does the new file take the name, and this step can fail by itself.
    if (!file.commit()) {
        return fail(file.errorString());
    }
    return true;
}

void ChartWidget::copy_picture() const {
    QGuiApplication::clipboard()->setImage(picture());
}

void ChartWidget::set_picture_saving(std::function<dialogs&()> window_dialogs,
                                     std::function<QString()> result_file) {
    dialogs_ = std::move(window_dialogs);
    result_file_ = std::move(result_file);
}

void ChartWidget::save_chart_as() {
    if (!dialogs_) {
        return;
    }
    // The page's result file name, as a picture: "Flash Profile 05-Mar-2024 142307.png".
    const QFileInfo result(result_file_ ? result_file_() : QString());
    // Just the last ending is replaced: "Run 1.5.txt" becomes "Run 1.5.png". Without a result file
    // the name is "Chart.png" and no folder is suggested.
    const QString name = result.fileName().isEmpty() ? QStringLiteral("Chart.png")
                                                     : result.completeBaseName() + QStringLiteral(".png");
    dialogs& d = dialogs_();
    const std::optional<QString> chosen =
        d.ask_save_picture_name(result.fileName().isEmpty() ? QString() : result.path(), name);
    // No name means the user cancelled, which is not reported as an error.
    if (!chosen) {
        return;
    }
    // The detailed reason is not asked for; the user sees one message for every cause.
    if (!save_picture(*chosen)) {
        d.show_message(save_failed_message());
    }
}

} // namespace Brellan
