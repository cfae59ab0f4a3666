// One repeating-profile run in the window: the captures of run_peak_captures drawn into the chart as
// one line per meter, listed in the table (a time column and one light-level column per meter) and
// summed up in the three result boxes. The object does not own the controls; it lives for one run.
//
// A run may grow to 1,000 captures of 300 points. Each capture appends its own points to the series
// and its own rows to the table, so the last capture of a long run costs what the first one did.
#pragma once

#include "repeating_profile/peak_run.h"

#include <QString>
#include <functional>
#include <span>
#include <string>
#include <vector>

class QLineEdit;

namespace Brellan {

class ChartWidget;
class TableModel;
class zorvik_interface;

class getpeak {
public:
    getpeak(zorvik_interface& zorvik, ChartWidget* chart, TableModel* dgv, QLineEdit* integral_tb,
            QLineEdit* num_peaks_tb, QLineEdit* frequency_tb);

    // Empties the chart and runs capture_count captures of the listed meters (see run_peak_captures).
    // 0 when every capture succeeded, else the first nonzero result of await_startpeak_data (1
    // saturation, 2 time-out, 3 data error, -994 meter id not registered), which ends the run with the
    // captures before it still shown.
    int capture_peak(const std::vector<std::string>& meter_id, double multiplier, int timeout_secs,
                     int capture_count, int capture_time);

    // What capture_peak does with one meter's points of a good capture: appends them to the run's
    // series and to the table (built first at the run's first capture), writes the boxes from the
    // run's totals and lets the window process its events.
    void show_capture(const std::vector<std::string>& meter_id, const peak_run& run,
                      const peak_capture_update& update);

    // Called after each pulse's figures were written into the boxes, with the meter, the run and the
    // clock seconds of its last data (the station feed publishes them).
    std::function<void(const std::string& meter_id, const peak_run& run, double tc_secs)> on_figures_shown;

    // Every point charted in this run, in the order charted.
    const std::vector<double>& charted_times() const { return gp_X_data; }
    const std::vector<double>& charted_levels() const { return gp_Y_data; }

private:
    // Appends the pulse's points to the run's point lists and to the series "Series<series_number>"
    // (created first when add_series is set), which so shows every pulse of the run; legend text,
    // tooltip, and a repaint.
    int add_series(ChartWidget* chart, int series_number, const QString& legend_name,
                   std::span<const double> time_data, std::span<const double> series_data, bool add_series);
    // Time column (its header kept) and one read-only column per meter headed by its id, row_count
    // empty rows.
    int build_flash_profile_table(TableModel* dgv, int row_count,
                                  const std::vector<std::string>& device_names);
    // The values in "{0:G7}" into `column` from start_row on, the table growing as needed.
    int flash_profile_table_addcoldata(TableModel* dgv, int column, int start_row,
                                       std::span<const double> row_data, int num_data_points);

    zorvik_interface& gp_zorvik;
    ChartWidget* gp_chart;
    QLineEdit* gp_integral_tb;
    QLineEdit* gp_num_peaks_tb;
    QLineEdit* gp_frequency_tb;
    TableModel* gp_dgv;
    std::vector<double> gp_X_data;
    std::vector<double> gp_Y_data;
    peak_run run_;
};

} // namespace Brellan
