// The model behind every data grid of the window: text cells, column headers, read-only columns and
// the grid's empty entry row at the bottom. Typing into the entry row appends a row, as a grid that
// lets the user add rows does. The CSV export reads the same model through table_source.
//
// Cells are kept column by column, so a workflow that fills a column of 300,000 values, or adds a
// column to a table that already has rows, touches one vector; appends use beginInsertRows so that
// the view only lays out what it shows.
#pragma once

#include "reports/table_source.h"

#include <QAbstractTableModel>
#include <QString>
#include <deque>
#include <span>
#include <vector>

namespace Brellan {

class TableModel : public QAbstractTableModel, public table_source {
    Q_OBJECT

public:
    struct column {
        QString name;   // the grid column's name, e.g. "FlashResultsMeterCol"
        QString header; // its header text, e.g. "Meter"
        bool read_only = false;
    };

    explicit TableModel(QObject* parent = nullptr);

    // ---- columns ----
    // Replaces the columns; the rows are removed.
    void set_columns(std::vector<column> columns);
    // Adds a column at the right; existing rows get an empty cell in it.
    void add_column(column c);
    int find_column(const QString& name) const; // -1 when no column has that name
    const column& column_at(int index) const { return columns_[static_cast<std::size_t>(index)]; }
    int columns() const { return static_cast<int>(columns_.size()); }

    // ---- rows (the entry row is not one of them) ----
    int data_rows() const { return row_count_; }
    void clear_rows();
    // Grows the table to at least `rows` rows; new cells hold no value.
    void ensure_rows(int rows);
    // Appends one row; missing trailing cells hold no value, extra cells are dropped.
    void append_row(const std::vector<QString>& cells);
    // Sets one cell, growing the table when row lies past the last row.
    void set_cell(int row, int col, const QString& text);
    // Fills a run of cells of one column from start_row on, growing the table as needed.
    void set_column_cells(int col, int start_row, std::span<const QString> texts);
    QString cell(int row, int col) const;
    bool cell_holds_value(int row, int col) const;

    // Whether the grid shows the empty entry row (on by default, as for every grid of the window).
    void set_entry_row(bool shown);
    bool entry_row_shown() const { return entry_row_; }

    // ---- QAbstractTableModel ----
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // ---- table_source (the CSV export) ----
    int column_count() const override { return columns(); }
    std::string header_text(int col) const override;
    int row_count() const override;
    std::optional<std::string> cell_text(int row, int col) const override;

private:
    // Kept in blocks that never move once filled: a table that grows by 300 rows at a time up to
    // 300,000 rows never copies its earlier rows, so the last append costs what the first one did.
    struct cell_store {
        std::deque<QString> text;
        std::deque<bool> has_value;
    };
    void grow_to(int rows);

    std::vector<column> columns_;
    std::vector<cell_store> cells_; // one per column, each row_count_ long
    int row_count_ = 0;
    bool entry_row_ = true;
};

} // namespace Brellan
