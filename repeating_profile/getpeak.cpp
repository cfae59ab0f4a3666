/*
 * Shows a run in the window while it is still going on. capture_peak clears the chart and lets
 * run_peak_captures do the measuring; that calls back into show_capture once per meter and good
 * capture, which extends the chart, the table and the result boxes. The totals live in run_, which
 * the capture loop updates before each callback, so the boxes already include the points being
 * drawn.
 */
#include "repeating_profile/getpeak.h"

#include "app/chart_widget.h"
#include "app/table_model.h"
#include "meter_link/zorvik_interface.h"

#include <QCoreApplication>
#include <QLineEdit>

namespace Brellan {

getpeak::getpeak(zorvik_interface& zorvik, ChartWidget* chart, TableModel* dgv, QLineEdit* integral_tb,
                 QLineEdit* num_peaks_tb, QLineEdit* frequency_tb)
    : gp_zorvik(zorvik), gp_chart(chart), gp_integral_tb(integral_tb), gp_num_peaks_tb(num_peaks_tb),
      gp_frequency_tb(frequency_tb), gp_dgv(dgv) {}

// Use one object per run: run_ starts afresh here, but the charted point lists are not emptied.
int getpeak::capture_peak(const std::vector<std::string>& meter_id, double multiplier, int timeout_secs,
                          int capture_count, int capture_time) {
    gp_chart->remove_all_series();
    // A long run shows hundreds of thousands of points, repainted after every capture.
    gp_chart->set_fast_drawing(true);
    // Repaints now, so that the previous run's curve is gone while the first capture is still
    // awaited.
    gp_chart->replot();
    run_ = peak_run(meter_id.size());
    peak_run_settings settings;
    settings.multiplier = multiplier;
    settings.timeout_secs = timeout_secs;
    settings.capture_count = capture_count;
    settings.capture_time_ms = capture_time;
    return run_peak_captures(gp_zorvik, meter_id, settings, run_, [&](const peak_capture_update& update) {
        show_capture(meter_id, run_, update);
    });
}

void getpeak::show_capture(const std::vector<std::string>& meter_id, const peak_run& run,
                           const peak_capture_update& update) {
    // Meters count from 0 and series from 1, so meter 0 draws into "Series1".
    const int k = static_cast<int>(update.meter);
    add_series(gp_chart, k + 1, QString::fromStdString(meter_id[update.meter]), update.time, update.light,
               update.capture == 0);
    // Where the points go in the table: the run's first pulse builds it anew, later ones grow it.
    const peak_table_step step = peak_table_step_for(update);
    const int n = static_cast<int>(step.rows);
    // The rebuild comes with meter 0 of capture 0 and creates the columns of all meters at once,
    // so the later meters find theirs ready.
    if (step.rebuild) {
        build_flash_profile_table(gp_dgv, n, meter_id);
    }
    const int start_row = static_cast<int>(step.first_row);
    // Only meter 0 writes the time column; the other meters' levels are listed beside its times.
    if (step.times) {
        flash_profile_table_addcoldata(gp_dgv, 0, start_row, update.time, n);
    }
    flash_profile_table_addcoldata(gp_dgv, step.level_column, start_row, update.light, n);

    gp_integral_tb->setText(QString::fromStdString(run.integral_text()));
    gp_num_peaks_tb->setText(QString::fromStdString(run.count_text()));
    gp_frequency_tb->setText(QString::fromStdString(run.frequency_text(update.tc_secs)));
    if (on_figures_shown) {
        on_figures_shown(meter_id[update.meter], run, update.tc_secs);
    }
    // The chart, the table and the boxes repaint, and the window answers, between captures.
    QCoreApplication::processEvents();
}

int getpeak::add_series(ChartWidget* chart, int series_number, const QString& legend_name,
                        std::span<const double> time_data, std::span<const double> series_data,
                        bool add_series) {
    const QString name = QStringLiteral("Series") + QString::number(series_number);
    if (add_series) {
        chart->add_series(name);
    }
    // All meters share these two lists. With two meters the order is capture 0 of meter 0, capture
    // 0 of meter 1, then capture 1 of meter 0.
    gp_X_data.insert(gp_X_data.end(), time_data.begin(), time_data.end());
    gp_Y_data.insert(gp_Y_data.end(), series_data.begin(), series_data.end());
    chart->set_legend_text(name, legend_name);
    chart->set_show_in_legend(name, true);
    chart->set_tooltip(name, QStringLiteral("#LEGENDTEXT: #VALX, #VALY"));
    // The series already holds the run's earlier points; only this pulse's are new.
    chart->append_points_and_replot(name, time_data, series_data);
    return 0;
}

// The time column is taken over from the present table if there is one; the default definition
// serves only a table without columns.
int getpeak::build_flash_profile_table(TableModel* dgv, int row_count,
                                       const std::vector<std::string>& device_names) {
    std::vector<TableModel::column> columns;
    if (dgv->columns() > 0) {
        columns.push_back(dgv->column_at(0));
    } else {
        columns.push_back(
            {QStringLiteral("dataGridViewTextBoxColumn1"), QStringLiteral("Time (secs)"), true});
    }
    for (std::size_t j = 0; j < device_names.size(); ++j) {
        // Number 1 belongs to the time column, so the first meter's column ends in 2.
        columns.push_back({QStringLiteral("dataGridViewTextBoxColumn") + QString::number(j + 2),
                           QString::fromStdString(device_names[j]), true});
    }
    dgv->set_columns(std::move(columns));
    dgv->ensure_rows(row_count);
    return 0;
}

int getpeak::flash_profile_table_addcoldata(TableModel* dgv, int column, int start_row,
                                            std::span<const double> row_data, int num_data_points) {
    std::vector<QString> texts;
    // The shorter of the data and the requested count wins, and a negative count writes nothing:
    // 300 values with a count of 120 fill 120 cells.
    const std::size_t n = std::min(row_data.size(), static_cast<std::size_t>(std::max(num_data_points, 0)));
    texts.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        texts.push_back(QString::fromStdString(peak_cell_text(row_data[i])));
    }
    // Handing over the whole block in one call spares the model a change per cell.
    dgv->set_column_cells(column, start_row, texts);
    return 0;
}

} // namespace Brellan
