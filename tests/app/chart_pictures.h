// The pictures with which the chart tests compare a series drawn by ChartWidget (possibly from its
// kept picture) with a plain QCustomPlot graph of the same points.
#pragma once

#include "app/chart_widget.h"

#include <QImage>
#include <qcustomplot.h>
#include <utility>

namespace Brellan::test_support {

// The chart as the screen shows it, drawn through the plot's own buffers (where a growing series
// draws from its kept picture), then the same with a plain QCustomPlot graph of the same points and
// pen in its place.
inline std::pair<QImage, QImage> screen_and_plain_pictures(Brellan::ChartWidget& chart) {
    QCustomPlot* plot = chart.plot();
    QCPGraph* series = plot->graph(0);
    const QImage drawn = plot->grab().toImage();
    auto* plain = new QCPGraph(plot->xAxis, plot->yAxis);
    plain->removeFromLegend();
    plain->setPen(series->pen());
    plain->data()->set(*series->data());
    series->setVisible(false);
    plot->replot(QCustomPlot::rpImmediateRefresh);
    const QImage reference = plot->grab().toImage();
    series->setVisible(true);
    plot->removeGraph(plain);
    plot->replot(QCustomPlot::rpImmediateRefresh);
    return {drawn, reference};
}

} // namespace Brellan::test_support
