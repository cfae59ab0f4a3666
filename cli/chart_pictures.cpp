// Pictures through the window's own chart: a QApplication on the offscreen platform (nothing is
// shown, so no display is needed and none is used), the chart laid out at the window's size, and
// saved as the window's Save Chart As does.
#include "cli/chart_pictures.h"

#include "app/chart_widget.h"
#include "cli/terminal_text.h"

#include <QApplication>
#include <QFont>
#include <QString>
#include <cstdio>
#include <memory>

namespace Brellan::cli {

namespace {

// The window's text size, which its charts take for their axes and legends when they are made.
constexpr double window_font_points = 8.25;
// The charts' sizes on their pages.
constexpr QSize flash_profile_size(648, 336);
constexpr QSize repeating_profile_size(537, 336);

// Qt's own notes while a picture is drawn (no XDG_RUNTIME_DIR, what the offscreen platform cannot
// do) are about the platform it is drawn on, which the user never chose: standard error keeps to
// the command's messages, as without --plot. Critical and fatal messages still go out.
QtMessageHandler previous_handler = nullptr;
void without_qt_notes(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtCriticalMsg && type != QtFatalMsg) {
        return;
    }
    if (previous_handler != nullptr) {
        previous_handler(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(message));
    }
}
struct qt_notes_dropped {
    qt_notes_dropped() { previous_handler = qInstallMessageHandler(without_qt_notes); }
    ~qt_notes_dropped() { qInstallMessageHandler(previous_handler); }
    qt_notes_dropped(const qt_notes_dropped&) = delete;
    qt_notes_dropped& operator=(const qt_notes_dropped&) = delete;
};

// Runs `draw` with a chart of that size, under a QApplication of its own when there is none yet,
// and saves the picture.
template <class Draw> std::optional<std::string> with_chart(const std::string& file, QSize size, Draw draw) {
    const qt_notes_dropped quiet;
    std::unique_ptr<QApplication> app;
    if (QCoreApplication::instance() == nullptr) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "brellan-cli";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
    }
    const QString path = QString::fromStdString(file);
    if (!chart_picture_format_of(path)) {
        return "Cannot draw \"" + escape_control_characters(file) +
               "\": the name ends in none of .png, .svg, .pdf.";
    }
    const QFont application_font = QApplication::font();
    QFont window_font = application_font;
    window_font.setPointSizeF(window_font_points);
    // The window's font for every part of the chart while it is made and drawn.
    QApplication::setFont(window_font);
    struct font_back {
        QFont font;
        ~font_back() { QApplication::setFont(font); }
    } restore{application_font};
    ChartWidget chart;
    chart.resize(size);
    chart.setAttribute(Qt::WA_DontShowOnScreen);
    chart.show();
    draw(chart);
    QString reason;
    if (!chart.save_picture(path, {}, &reason)) {
        return "Error saving chart picture \"" + escape_control_characters(file) +
               "\": " + reason.toStdString() + ".";
    }
    return std::nullopt;
}

} // namespace

bool draws_pictures() {
    return true;
}

std::optional<std::string> plot_profile(const std::string& file, const flash_profile::profile& p) {
    return with_chart(file, flash_profile_size, [&](ChartWidget& chart) {
        const QString tooltip = QString::fromLatin1(flash_profile::series_tooltip);
        for (const flash_profile::series_plan& s : p.series()) {
            const QString name = flash_profile::series_name(s.number);
            chart.add_series(name);
            chart.set_points(name, s.time, p.values(s.meter));
            chart.set_legend_text(name, QString::fromStdString(p.meter(s.meter).meter_id));
            chart.set_show_in_legend(name, true);
            chart.set_tooltip(name, tooltip);
        }
        chart.replot();
    });
}

std::optional<std::string> plot_peaks(const std::string& file, const std::string& meter_id,
                                      std::span<const double> time, std::span<const double> light) {
    return with_chart(file, repeating_profile_size, [&](ChartWidget& chart) {
        // As a run draws it: one fast-drawn line of every pulse.
        chart.set_fast_drawing(true);
        const QString name = QStringLiteral("Series1");
        chart.add_series(name);
        chart.set_legend_text(name, QString::fromStdString(meter_id));
        chart.set_show_in_legend(name, true);
        chart.set_tooltip(name, QStringLiteral("#LEGENDTEXT: #VALX, #VALY"));
        chart.append_points_and_replot(name, time, light);
    });
}

} // namespace Brellan::cli
