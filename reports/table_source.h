// A result table as the CSV export reads it: columns with header texts and rows of cell texts. The
// window's table model implements it over its data grid, entry row included; tests implement it over
// plain vectors.
#pragma once

#include <optional>
#include <string>

namespace Brellan {

class table_source {
public:
    virtual ~table_source() = default;

    virtual int column_count() const = 0;
    virtual std::string header_text(int column) const = 0;
    // Every row the grid shows, the empty entry row at the bottom included when the grid has one.
    virtual int row_count() const = 0;
    // The cell's text, or nullopt for a cell that holds no value (as the cells of the entry row do).
    virtual std::optional<std::string> cell_text(int row, int column) const = 0;
};

} // namespace Brellan
