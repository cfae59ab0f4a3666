// The grid model (entry row, read-only columns, appends, what the CSV export sees), the chart wrapper
// (axis labels, series, tooltips) and the message panel's progress display.
#include "app/chart_widget.h"
#include "app/message_panel_progress.h"
#include "app/table_model.h"

#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <array>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Brellan::TableModel;

// The third field makes a column read-only: Time refuses edits and Meter takes them, which the
// tests below rely on.
std::vector<TableModel::column> two_columns() {
    return {{"TimeCol", "Time (secs)", true}, {"MeterCol", "Meter", false}};
}

TEST(TableModel, EntryRowAppendsAndReadOnlyColumns) {
    TableModel m;
    m.set_columns(two_columns());
    EXPECT_EQ(m.rowCount(), 1) << "only the entry row";
    EXPECT_FALSE(m.flags(m.index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_TRUE(m.flags(m.index(0, 1)) & Qt::ItemIsEditable);

    // Appends go in above the entry row.
    QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
    // The entry row stands at index 0 here, so the new row takes index 0 and pushes it down to 1.
    m.append_row({"0.5", "A"});
    // Writing starts at row 1, which is the entry row, and needs two rows. They must be announced
    // as one insertion of rows 1 to 2, not one signal per value.
    m.set_column_cells(0, 1, std::array<QString, 2>{"1.0", "1.5"});
    ASSERT_EQ(inserted.count(), 2);
    // Argument 1 of rowsInserted is the first new row and argument 2 the last; argument 0 is the
    // parent index.
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(inserted[1][1].toInt(), 1);
    EXPECT_EQ(inserted[1][2].toInt(), 2);
    EXPECT_EQ(m.data_rows(), 3);
    EXPECT_EQ(m.rowCount(), 4);
    EXPECT_EQ(m.data(m.index(2, 0), Qt::DisplayRole).toString(), "1.5");
    // Row 3 is the entry row, after data rows 0 to 2, and its header is a star instead of a
    // number.
    EXPECT_EQ(m.headerData(3, Qt::Vertical, Qt::DisplayRole).toString(), "*");

    // Typing into the entry row makes it a row of the table; a read-only cell takes nothing.
    EXPECT_FALSE(m.setData(m.index(3, 0), "9", Qt::EditRole));
    // The typed text lands in row 3, which becomes a data row, and a new entry row follows at
    // index 4.
    EXPECT_TRUE(m.setData(m.index(3, 1), "typed", Qt::EditRole));
    EXPECT_EQ(m.data_rows(), 4);
    EXPECT_EQ(m.rowCount(), 5);
    EXPECT_EQ(m.cell(3, 1), "typed");

    // A column added later: existing rows get empty cells.
    m.add_column({"MeterCol2", "Meter 2", true});
    EXPECT_EQ(m.columnCount(), 3);
    EXPECT_FALSE(m.cell_holds_value(0, 2));
    m.clear_rows();
    EXPECT_EQ(m.rowCount(), 1);
}

TEST(TableModel, WhatTheExportReads) {
    TableModel m;
    m.set_columns(two_columns());
    // One value for two columns leaves the second cell never set, which must stay distinct from a
    // cell set to an empty text.
    m.append_row({"0.5"});
    // Row 1 is the entry row at this point, so setting a cell there, even to an empty text, turns
    // it into a data row: two data rows plus a new entry row give the count of 3.
    m.set_cell(1, 1, "");
    const Brellan::table_source& t = m;
    EXPECT_EQ(t.column_count(), 2);
    EXPECT_EQ(t.header_text(1), "Meter");
    EXPECT_EQ(t.row_count(), 3) << "the entry row is part of the grid";
    EXPECT_EQ(t.cell_text(0, 0), "0.5");
    EXPECT_EQ(t.cell_text(0, 1), std::nullopt) << "never set";
    EXPECT_EQ(t.cell_text(1, 1), "") << "set to an empty text";
    EXPECT_EQ(t.cell_text(2, 0), std::nullopt) << "entry row";
    m.set_entry_row(false);
    EXPECT_EQ(t.row_count(), 2);
}

TEST(ChartWidget, AxisLabelsHaveUpToThreeDecimals) {
    struct label_case {
        double value;
        const char* text;
    };
    // Labels round to three decimals, then drop trailing zeros and the zero before the point. What
    // rounds to zero gives an empty label: 0.0004 becomes "", while 0.0005 rounds up to ".001".
    for (const auto& c : std::initializer_list<label_case>{{0.0, ""},
                                                           {0.5, ".5"},
                                                           {1.25, "1.25"},
                                                           {2.0, "2"},
                                                           {1.2345, "1.235"},
                                                           {0.0005, ".001"},
                                                           {0.0004, ""},
                                                           {-0.5, "-.5"},
                                                           {1234.5678, "1234.568"}}) {
        EXPECT_EQ(Brellan::chart_axis_label(c.value), c.text) << c.value;
    }
}

TEST(ChartWidget, SeriesPointsLegendAndTooltips) {
    Brellan::ChartWidget chart;
    chart.add_series("Series1");
    chart.add_series("Series1");
    EXPECT_EQ(chart.series_count(), 1) << "a name is added once";
    const std::vector<double> t = {0.0, 0.002, 0.004};
    const std::vector<double> v = {1.0, 3.5, 2.25};
    chart.set_points("Series1", t, v);
    chart.set_legend_text("Series1", "Bench-A");
    // The placeholders stand for the series' legend text and the point's x and y, so point 1
    // (0.002, 3.5) reads "Bench-A: 0.002, 3.5".
    chart.set_tooltip("Series1", "#LEGENDTEXT: #VALX, #VALY");
    EXPECT_EQ(chart.point_tooltip("Series1", 1), "Bench-A: 0.002, 3.5");
    // Adding keeps the three points already there, so the new one is found at index 3; set_points
    // below discards all four.
    chart.add_points("Series1", std::vector<double>{0.006}, std::vector<double>{4.0});
    EXPECT_EQ(chart.point_count("Series1"), 4);
    EXPECT_EQ(chart.point_y("Series1", 3), 4.0);
    chart.set_points("Series1", std::vector<double>{1.0}, std::vector<double>{2.0});
    EXPECT_EQ(chart.point_count("Series1"), 1) << "binding replaces the points";
    chart.replot();
    chart.remove_all_series();
    EXPECT_EQ(chart.series_count(), 0);
}

TEST(MessagePanelProgress, BarStepsStopAtItsEnds) {
    QLabel label;
    QProgressBar bar;
    // The display works on the label and bar through pointers. Both are declared before it, so
    // they are destroyed after it.
    Brellan::message_panel_progress_display progress(&label, &bar);
    progress.set_label_text("Erasing data from all checked devices");
    EXPECT_EQ(label.text(), "Erasing data from all checked devices");
    progress.show_bar(1, 3, 1, 1);
    EXPECT_FALSE(bar.isHidden());
    progress.step_bar();
    progress.step_bar();
    // The bar is already at its maximum of 3 after two steps from 1; this extra step must leave it
    // there.
    progress.step_bar();
    EXPECT_EQ(bar.value(), 3);
    progress.hide_bar();
    EXPECT_TRUE(bar.isHidden());
}

} // namespace
