// One zoom or pan step of a chart, the repaint included, at the size the chart has on its page:
//
// - BM_ZoomStep/<chart>, BM_PanStep/<chart>: chart 0 is the Repeating Profile chart holding a run
//   of 1,000 pulses of 300 points (300,000 points, grown by appends as a run grows it); chart 1 the
//   Flash Profile chart of 4 meters x 4096 samples. Each iteration is one wheel notch in (or out,
//   alternately, so the view stays the same size) around the middle, or a drag of 20 pixels (to and
//   fro), and the chart drawn anew onto the screen.
#include "app/chart_widget.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <memory>
#include <qcustomplot.h>
#include <vector>

namespace {

std::unique_ptr<Brellan::ChartWidget> repeating_profile_chart() {
    auto chart = std::make_unique<Brellan::ChartWidget>();
    chart->resize(537, 336);
    chart->show();
    chart->set_fast_drawing(true);
    chart->add_series(QStringLiteral("Series1"));
    std::vector<double> time(300), light(300);
    for (int pulse = 0; pulse < 1000; ++pulse) {
        for (int i = 0; i < 300; ++i) {
            time[static_cast<std::size_t>(i)] = 0.5 * pulse + 0.0001 * (i + 1);
            light[static_cast<std::size_t>(i)] =
                (i >= 10 && i < 60) ? 1e-3 * (1 + 0.001 * (pulse % 7)) : 1e-5;
        }
        chart->append_points_and_replot(QStringLiteral("Series1"), time, light);
    }
    return chart;
}

std::unique_ptr<Brellan::ChartWidget> flash_profile_chart() {
    auto chart = std::make_unique<Brellan::ChartWidget>();
    chart->resize(648, 336);
    chart->show();
    for (int meter = 1; meter <= 4; ++meter) {
        const QString name = QStringLiteral("Series") + QString::number(meter);
        std::vector<double> time(4096), light(4096);
        for (int i = 0; i < 4096; ++i) {
            const double t = i * 20e-6;
            time[static_cast<std::size_t>(i)] = t;
            light[static_cast<std::size_t>(i)] = meter * std::exp(-t / 0.004) * (1 + 0.01 * std::sin(i));
        }
        chart->add_series(name);
        chart->set_points(name, time, light);
        chart->set_tooltip(name, QStringLiteral("#LEGENDTEXT: #VALX, #VALY"));
    }
    chart->replot();
    return chart;
}

std::unique_ptr<Brellan::ChartWidget> chart_of(int which) {
    auto chart = which == 0 ? repeating_profile_chart() : flash_profile_chart();
    QApplication::processEvents();
    chart->plot()->replot(QCustomPlot::rpImmediateRefresh);
    return chart;
}

template <class Step> void measure(benchmark::State& state, Step step) {
    const auto chart = chart_of(static_cast<int>(state.range(0)));
    long long k = 0;
    for (auto _ : state) {
        step(*chart, k++ % 2 == 0);
        chart->plot()->replot(QCustomPlot::rpImmediateRefresh);
    }
    state.SetLabel(state.range(0) == 0 ? "repeating profile, 300000 points"
                                       : "flash profile, 4 x 4096 points");
}

void BM_ZoomStep(benchmark::State& state) {
    measure(state, [](Brellan::ChartWidget& chart, bool in) { chart.zoom_time(in ? 0.8 : 1.25); });
}

void BM_PanStep(benchmark::State& state) {
    measure(state, [](Brellan::ChartWidget& chart, bool there) { chart.pan_pixels(there ? 20 : -20, 0); });
}

} // namespace

BENCHMARK(BM_ZoomStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
