// getpeak on its own chart, table and boxes against a scripted meter whose captures fill all 300
// lines without the end line: chart and table get the same 300 points per capture, and the run
// replaces what the chart and the table showed before.
#include "app/chart_widget.h"
#include "app/table_model.h"
#include "repeating_profile/getpeak.h"
#include "reports/dotnet_format.h"
#include "tests/meter_commands/command_fixture.h"

#include <QLineEdit>
#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <qcustomplot.h>
#include <string>
#include <utility>
#include <vector>

namespace {

class GetPeak : public meter_commands_test::meter_fixture {};

TEST_F(GetPeak, CapturesWithoutEndLineGiveAllTheirPointsToChartAndTable) {
    add_scripted("SCRIPT1", [](const std::string& command) -> std::vector<std::string> {
        if (!command.starts_with("startpeak")) {
            return {"0"};
        }
        std::vector<std::string> lines{"0"};
        for (int i = 0; i < 300; ++i) {
            lines.push_back(std::to_string(0.001 * (i + 1)) + "," + std::to_string(i % 2 == 0 ? 2 : 4));
        }
        return lines;
    });
    connect();

    Brellan::ChartWidget chart;
    chart.add_series("Series1");
    chart.set_points("Series1", std::array{1.0, 2.0}, std::array{1.0, 1.0});
    Brellan::TableModel table;
    table.set_columns({{"dataGridViewTextBoxColumn1", "Time (secs)", true},
                       {"dataGridViewTextBoxColumn2", "Device 1", true}});
    table.append_row({"9", "9"});
    QLineEdit integral, num_peaks, frequency;

    Brellan::getpeak run(*link_, &chart, &table, &integral, &num_peaks, &frequency);
    EXPECT_EQ(run.capture_peak({"SCRIPT1"}, 5, 5, 2, 50), 0);

    EXPECT_EQ(chart.series_names(), QStringList{"Series1"});
    EXPECT_EQ(chart.point_count("Series1"), 600);
    EXPECT_EQ(run.charted_times().size(), 600u);
    ASSERT_EQ(table.data_rows(), 600);
    EXPECT_EQ(table.column_at(1).header, "SCRIPT1");
    EXPECT_EQ(table.cell(0, 0), "0.001");
    EXPECT_EQ(table.cell(0, 1), "2");
    EXPECT_EQ(table.cell(299, 0), "0.3");
    EXPECT_EQ(table.cell(299, 1), "4");
    // The second capture's points are moved along by the time between the reads.
    EXPECT_GT(table.cell(300, 0).toDouble(), 0.001);
    // Chart and table hold the same points (the chart keeps them in time order).
    std::vector<std::pair<std::string, std::string>> charted, listed;
    for (int i = 0; i < 600; ++i) {
        charted.emplace_back(Brellan::format_g7(chart.point_x("Series1", i)),
                             Brellan::format_g7(chart.point_y("Series1", i)));
        listed.emplace_back(table.cell(i, 0).toStdString(), table.cell(i, 1).toStdString());
    }
    std::sort(charted.begin(), charted.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(charted, listed);
    // The axes take in every point, those of the second capture included: time from the first point
    // to a quarter of the span beyond the last, light levels with a twentieth of their span around.
    const QCPRange x = chart.plot()->xAxis->range(), y = chart.plot()->yAxis->range();
    const double last_time = *std::max_element(run.charted_times().begin(), run.charted_times().end());
    EXPECT_DOUBLE_EQ(x.lower, 0.001);
    EXPECT_GE(x.upper, last_time);
    EXPECT_LE(x.upper, last_time + 0.25 * (last_time - 0.001) + 1e-12);
    EXPECT_DOUBLE_EQ(y.lower, 2.0 - 0.1);
    EXPECT_DOUBLE_EQ(y.upper, 4.0 + 0.1);
    // Two captures of 299 intervals of 1 ms at a mean level of 3.
    EXPECT_EQ(integral.text(), "1.794");
    EXPECT_EQ(num_peaks.text(), "2");
}

} // namespace
