/*
 * Holds a table column by column, each column having one list of texts and one list of flags that
 * tell a written cell from an untouched one. Both lists keep row_count_ entries in every column,
 * which is why rows are added only through grow_to. The optional entry row is not stored: it is
 * counted one past the last stored row and becomes real when something is written there. Each
 * structural change runs between Qt's begin and end calls, so that attached views stay in step.
 */
#include "app/table_model.h"

#include <algorithm>

namespace Brellan {

TableModel::TableModel(QObject* parent) : QAbstractTableModel(parent) {}

// Discards the stored rows along with the old columns, so it has to run before the table is
// filled. The entry row setting is left as it was.
void TableModel::set_columns(std::vector<column> columns) {
    beginResetModel();
    columns_ = std::move(columns);
    cells_.assign(columns_.size(), cell_store{});
    row_count_ = 0;
    endResetModel();
}

// The new column gets as many empty, unwritten cells as there are stored rows, so that later row
// indexes are valid in it too.
void TableModel::add_column(column c) {
    const int at = columns();
    beginInsertColumns(QModelIndex(), at, at);
    columns_.push_back(std::move(c));
    cell_store store;
    store.text.resize(static_cast<std::size_t>(row_count_));
    store.has_value.resize(static_cast<std::size_t>(row_count_), false);
    cells_.push_back(std::move(store));
    endInsertColumns();
}

int TableModel::find_column(const QString& name) const {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (columns_[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void TableModel::clear_rows() {
    // With no rows the range would be 0 to -1, which beginRemoveRows does not accept.
    if (row_count_ == 0) {
        return;
    }
    beginRemoveRows(QModelIndex(), 0, row_count_ - 1);
    for (auto& store : cells_) {
        store.text.clear();
        store.has_value.clear();
    }
    row_count_ = 0;
    endRemoveRows();
}

// Never shrinks the table. Going from 3 rows to 5 announces rows 3 and 4 as new, and an entry row
// shown at 3 moves to 5.
void TableModel::grow_to(int rows) {
    if (rows <= row_count_) {
        return;
    }
    // The new rows sit above the entry row, which keeps its place at the bottom.
    beginInsertRows(QModelIndex(), row_count_, rows - 1);
    for (auto& store : cells_) {
        store.text.resize(static_cast<std::size_t>(rows));
        store.has_value.resize(static_cast<std::size_t>(rows), false);
    }
    row_count_ = rows;
    endInsertRows();
}

void TableModel::ensure_rows(int rows) {
    grow_to(rows);
}

// Cells beyond the last column are dropped, and columns that get no cell stay marked as unwritten
// in the new row.
void TableModel::append_row(const std::vector<QString>& cells) {
    const int row = row_count_;
    grow_to(row + 1);
    const std::size_t n = std::min(cells.size(), cells_.size());
    for (std::size_t c = 0; c < n; ++c) {
        cells_[c].text[static_cast<std::size_t>(row)] = cells[c];
        cells_[c].has_value[static_cast<std::size_t>(row)] = true;
    }
    if (n > 0) {
        emit dataChanged(index(row, 0), index(row, static_cast<int>(n) - 1));
    }
}

// Writing below the last row creates the rows between: in a table of 2 rows, writing row 4 gives 5
// rows, with 2 and 3 unwritten. A bad column or a negative row is ignored.
void TableModel::set_cell(int row, int col, const QString& text) {
    if (row < 0 || col < 0 || col >= columns()) {
        return;
    }
    grow_to(row + 1);
    cells_[static_cast<std::size_t>(col)].text[static_cast<std::size_t>(row)] = text;
    cells_[static_cast<std::size_t>(col)].has_value[static_cast<std::size_t>(row)] = true;
    const QModelIndex at = index(row, col);
    emit dataChanged(at, at);
}

// Writes a run of cells with one growth and one change signal instead of one per cell. Three texts
// from row 2 fill rows 2 to 4, so the table grows to at least 5 rows.
void TableModel::set_column_cells(int col, int start_row, std::span<const QString> texts) {
    if (texts.empty() || start_row < 0 || col < 0 || col >= columns()) {
        return;
    }
    const int last = start_row + static_cast<int>(texts.size()) - 1;
    grow_to(last + 1);
    auto& store = cells_[static_cast<std::size_t>(col)];
    std::copy(texts.begin(), texts.end(), store.text.begin() + start_row);
    std::fill_n(store.has_value.begin() + start_row, texts.size(), true);
    emit dataChanged(index(start_row, col), index(last, col));
}

// The entry row lies outside the stored rows, so it reads as empty here and as unwritten in
// cell_holds_value.
QString TableModel::cell(int row, int col) const {
    if (row < 0 || row >= row_count_ || col < 0 || col >= columns()) {
        return {};
    }
    return cells_[static_cast<std::size_t>(col)].text[static_cast<std::size_t>(row)];
}

bool TableModel::cell_holds_value(int row, int col) const {
    if (row < 0 || row >= row_count_ || col < 0 || col >= columns()) {
        return false;
    }
    return cells_[static_cast<std::size_t>(col)].has_value[static_cast<std::size_t>(row)];
}

void TableModel::set_entry_row(bool shown) {
    if (shown == entry_row_) {
        return;
    }
    if (shown) {
        // The entry row's index equals row_count_. The flag changes between the begin and end
        // calls because rowCount depends on it.
        beginInsertRows(QModelIndex(), row_count_, row_count_);
        entry_row_ = true;
        endInsertRows();
    } else {
        beginRemoveRows(QModelIndex(), row_count_, row_count_);
        entry_row_ = false;
        endRemoveRows();
    }
}

int TableModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells in a flat table have no children.
    return parent.isValid() ? 0 : row_count_ + (entry_row_ ? 1 : 0);
}

int TableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columns();
}

// Display and edit roles give the same text, so an editor opens with what the cell shows.
QVariant TableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) {
        return {};
    }
    return cell(index.row(), index.column());
}

bool TableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // The editable flag is checked again because setData can be called without a view, which would
    // otherwise write to a read-only column.
    if (!index.isValid() || role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) {
        return false;
    }
    // An edit of the entry row turns it into a row of the table; a new entry row appears below.
    set_cell(index.row(), index.column(), value.toString());
    return true;
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation == Qt::Horizontal) {
        return section >= 0 && section < columns()
                   ? QVariant(columns_[static_cast<std::size_t>(section)].header)
                   : QVariant();
    }
    // Row headers stay blank; the entry row is marked as a grid marks its new-row line.
    return section == row_count_ && entry_row_ ? QVariant(QStringLiteral("*")) : QVariant(QString());
}

Qt::ItemFlags TableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (!columns_[static_cast<std::size_t>(index.column())].read_only) {
        f |= Qt::ItemIsEditable;
    }
    return f;
}

std::string TableModel::header_text(int col) const {
    if (col < 0 || col >= columns()) {
        return {};
    }
    return columns_[static_cast<std::size_t>(col)].header.toStdString();
}

// Includes the entry row, so a caller looping over this count meets a last row whose cells give
// nullopt in cell_text.
int TableModel::row_count() const {
    return row_count_ + (entry_row_ ? 1 : 0);
}

// An untouched cell gives nullopt, while a cell written with empty text gives an empty string.
std::optional<std::string> TableModel::cell_text(int row, int col) const {
    if (!cell_holds_value(row, col)) {
        return std::nullopt;
    }
    return cell(row, col).toStdString();
}

} // namespace Brellan
