// The product table: text cells by column (0..4) and row (0, the header, and on, unbounded).
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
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
    // When it fails (no memory), the rows are as they were.
    void moveRowsUp(int first, int last);
    // The other way: rows first+1..last take what rows first..last-1 held, and row first what
    // row last held; so moveRowsUp(first, last) then moveRowsDown(first, last) leave every
    // row as it was but row `last`, which then holds what row first held.
    void moveRowsDown(int first, int last);

    // Moves the rows first..last-1 (those that exist) into the order given: row first+i
    // takes what row order[i] held. `order` is a permutation of first..last-1.
    void reorderRows(int first, const std::vector<int>& order);

    // A new order of the rows first..first+n-1, built aside a slice at a time while the table
    // reads as before, and put in at once by apply(): row first + i moves to row first + to[i].
    // The table must not change between its start and apply().
    class Reorder;
    // With `back`, the reorder that undoes that one: row first + to[i] moves to row first + i.
    Reorder startReorder(int first, std::vector<std::uint32_t> to, bool back = false);
    // The same, taking `to` only when the reorder is made: when that fails, `to` stays.
    Reorder startReorderLending(int first, std::vector<std::uint32_t>& to, bool back);
    // Puts a whole Reorder in (no copying of rows) and gives back its `to`.
    std::vector<std::uint32_t> apply(Reorder& reorder);

    // A reorder leaves the rows where they were, reached through their places. settle() moves
    // up to about `rows` of them to where the rows read in order lie in memory in order, so
    // that reading the table through is quick again; any call may come between two others.
    // True while there is more to move.
    bool settle(std::size_t rows) noexcept;
    bool unsettled() const { return settling_ != Settling::Done; }

    // One past the last row that holds storage (not necessarily a non-empty cell).
    int storedRows() const { return static_cast<int>(place_.size()); }

    // Room for `rows` rows without reallocation (for loading large files).
    void reserveRows(int rows);

    // The memory a row of a file's record takes in the table (texts of up to 72 bytes).
    static std::size_t bytesPerRow();

    void swap(ProductTable& other) noexcept;

private:
    // A vector of numbers that a resize leaves unwritten: the memory of a fresh block is then
    // first touched (and paid for) as it is filled, a slice at a time.
    template <typename T>
    struct Unfilled : std::allocator<T> {
        template <typename U>
        struct rebind {
            using other = Unfilled<U>;
        };
        using std::allocator<T>::allocator;
        template <typename U>
        void construct(U* at) noexcept
        {
            ::new (static_cast<void*>(at)) U;
        }
        template <typename U, typename... Args>
        void construct(U* at, Args&&... args)
        {
            ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
        }
    };
    using Places = std::vector<std::uint32_t, Unfilled<std::uint32_t>>;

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
    void placesChanged() noexcept;
    void moveBlock(std::size_t begin) noexcept;
    Row& at(std::size_t row) { return rows_[place_[row]]; }
    const Row& at(std::size_t row) const { return rows_[place_[row]]; }

    // Table row r is kept in rows_[place_[r]]: deleting and reordering move the small
    // places, not the rows. place_ is a permutation of 0..rows_.size()-1.
    std::vector<Row> rows_;
    Places place_;
    std::uint64_t changes_ = 0;  // of place_: a Reorder started before a change is stale

    // Settling: first holder_ is made the inverse of place_ (the row each index holds), then
    // blocks of indices from settled_ on are filled with their rows. Any other change of the
    // places starts it over.
    enum class Settling { Done, Inverting, Moving };
    Settling settling_ = Settling::Done;
    std::size_t settled_ = 0;  // Inverting: rows done; Moving: indices below hold their rows
    Places holder_;
    // Memory of places no longer in use, kept for the next Reorder: fresh memory is slow to
    // touch the first time on some systems. The places settling used, and a Reorder's marks.
    Places spare_;
    std::vector<bool> spareTaken_;
    struct Block {  // room for moving one block, kept while settling
        static constexpr std::size_t kRows = 4096;
        std::vector<Row> taken = std::vector<Row>(kRows);                     // its rows, taken out
        std::vector<std::uint32_t> from = std::vector<std::uint32_t>(kRows);  // where each was
        std::vector<char> emptied = std::vector<char>(kRows);                 // its indices emptied so
    };
    std::unique_ptr<Block> block_;
};

class ProductTable::Reorder {
public:
    // Builds up to `rows` more of the new order; true once it is whole. Raises EListError when
    // `to` is no permutation, and std::logic_error when the table changed since the start.
    bool build(std::size_t rows);
    std::uint64_t done() const { return next_; }
    std::uint64_t total() const { return to_.size(); }
    // Gives back the `to` it was started with, for a reorder that is not to be put in.
    std::vector<std::uint32_t> release() && { return std::move(to_); }

private:
    friend class ProductTable;
    Reorder(const ProductTable& table, std::size_t first, std::vector<std::uint32_t>& to, bool back, Places places,
            std::vector<bool> taken);

    const ProductTable* table_;
    std::uint64_t changes_;
    std::size_t first_;
    bool back_;
    std::vector<std::uint32_t> to_;
    std::size_t next_ = 0;     // entries of to_ placed so far
    std::vector<bool> taken_;  // rows of the range already given a row
    Places places_;            // the new places, filled as next_ goes on
};

}  // namespace core
