// The product table: text cells by column (0..4) and row (0, the header, and on, unbounded).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace core {

class ProductTable {
public:
    static constexpr int kColumns = 5;

    // The cell's text; empty for a cell never written, in any row from 0 on.
    // The view stays valid until the table is next changed.
    // A negative column or row raises EListError; a column past 4 too.
    std::string_view cell(int column, int row) const;

    // Replaces the cell's text. Writing the empty text makes the cell read as never written.
    void setCell(int column, int row, std::string_view text);

    // Makes row `target` equal to row `source`, columns 0 to 4.
    void copyRow(int target, int source);

    // Empties the five cells of the row.
    void clearRow(int row);

    // Moves the rows first..last-1 (those that exist) into the order given: row first+i
    // takes what row order[i] held. `order` is a permutation of first..last-1.
    void reorderRows(int first, const std::vector<int>& order);

    // One past the last row that holds storage (not necessarily a non-empty cell).
    int storedRows() const { return static_cast<int>(rows_.size()); }

    // Room for `rows` rows without reallocation (for loading large files).
    void reserveRows(int rows) { rows_.reserve(static_cast<std::size_t>(rows)); }

    void swap(ProductTable& other) noexcept { rows_.swap(other.rows_); }

private:
    // One row: the five texts one after another in `text`, cell c ending at end[c].
    struct Row {
        std::string text;
        std::uint32_t end[kColumns] = {};
        std::string_view cell(int column) const;
        void set(int column, std::string_view value);
    };
    static void check(int column, int row);
    Row& rowForWrite(int row);

    std::vector<Row> rows_;
};

}  // namespace core
