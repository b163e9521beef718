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

    // The cell's text; empty for a cell never written, in any row from 0 on. Its data pointer
    // is never null, so it may go to memcpy and the like as it is. The view stays valid until the table is
    // next changed. A negative column or row raises EListError; a column past 4 too.
    std::string_view cell(int column, int row) const;

    // Replaces the cell's text. Writing the empty text makes the cell read as never written.
    void setCell(int column, int row, std::string_view text);

    // Makes row `target` equal to row `source`, columns 0 to 4.
    void copyRow(int target, int source);

    // Empties the five cells of the row.
    void clearRow(int row);

    // Rows first..last-1 take what rows first+1..last held, as copyRow(r, r + 1) for r from
    // first up to last-1 would leave them; row `last` keeps its texts. Nothing for last <= first.
    void moveRowsUp(int first, int last);

    // Moves the rows first..last-1 (those that exist) into the order given: row first+i
    // takes what row order[i] held. `order` is a permutation of first..last-1.
    void reorderRows(int first, const std::vector<int>& order);

    // One past the last row that holds storage (not necessarily a non-empty cell).
    int storedRows() const { return static_cast<int>(place_.size()); }

    // Room for `rows` rows without reallocation (for loading large files).
    void reserveRows(int rows);

    // The memory a row of a file's record takes in the table (texts of up to 72 bytes).
    static std::size_t bytesPerRow();

    void swap(ProductTable& other) noexcept
    {
        rows_.swap(other.rows_);
        place_.swap(other.place_);
    }

private:
    // One row: the five texts one after another, cell c ending at end_[c]. Up to kLocal
    // bytes in all (nearly every record of a file: they hold at most 75) live in the row
    // itself, so a million rows are one block of memory; longer texts go to the heap.
    class Row {
    public:
        static constexpr std::uint32_t kLocal = 72;

        Row() noexcept {}
        Row(const Row& other) { assign(other); }
        Row(Row&& other) noexcept { take(other); }
        Row& operator=(const Row& other);
        Row& operator=(Row&& other) noexcept;
        ~Row() { release(); }

        std::string_view cell(int column) const;
        void set(int column, std::string_view value);
        void clear() noexcept;

    private:
        bool onHeap() const { return capacity_ > kLocal; }
        const char* data() const { return onHeap() ? heap_ : local_; }
        char* data() { return onHeap() ? heap_ : local_; }
        std::uint32_t size() const { return end_[kColumns - 1]; }
        void assign(const Row& other);
        void take(Row& other) noexcept;
        void release() noexcept;

        std::uint32_t end_[kColumns] = {};
        std::uint32_t capacity_ = kLocal;
        union {
            char local_[kLocal];
            char* heap_;
        };
    };
    static void check(int column, int row);
    Row& rowForWrite(int row);
    void settleRows() noexcept;
    Row& at(std::size_t row) { return rows_[place_[row]]; }
    const Row& at(std::size_t row) const { return rows_[place_[row]]; }

    // Table row r is kept in rows_[place_[r]]: deleting moves the small places, not the
    // rows. place_ is a permutation of 0..rows_.size()-1.
    std::vector<Row> rows_;
    std::vector<std::uint32_t> place_;
};

}  // namespace core
