// Sorting the records by the Windows-1251 code of the first character of the name.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "product_table.h"

namespace core {

enum class FirstLetterOrder {
    Descending,  // greatest first-character code first
    Ascending,   // smallest first (an empty name is lowest)
};

// Where the adjacent-exchange sort moves each of rows 1..recordCount (it is stable), worked
// out a slice at a time without changing the table: row 1 + i goes to row 1 + result[i].
class FirstLetterSort {
public:
    FirstLetterSort(const ProductTable& table, int recordCount, FirstLetterOrder order);

    // Goes on for up to `rows` more steps; true once the destinations are all known.
    bool step(std::size_t rows);
    std::uint64_t done() const { return done_; }
    std::uint64_t total() const { return 2ULL * count_; }  // a look at each name, a place for each row

    // After step() has returned true.
    std::vector<std::uint32_t> takeDestinations() { return std::move(to_); }

private:
    static constexpr std::size_t kKeys = 257;  // 0 for an empty name, else 1 + the first byte

    const ProductTable& table_;
    std::size_t count_;
    FirstLetterOrder order_;
    std::array<std::uint32_t, kKeys> next_{};  // the count of each key, then where its next row goes
    // First each row's key, then, from the front, where each row goes (a spare block, see
    // spare_block.h).
    std::vector<std::uint32_t> to_;
    std::size_t placed_ = 0;  // rows whose key in to_ became their destination
    std::uint64_t done_ = 0;
};

// The order in which the adjacent-exchange sort leaves rows 1..recordCount: row p + 1 of the
// sorted table is row result[p] of this one. Empty for fewer than two records.
std::vector<int> firstLetterOrder(const ProductTable& table, int recordCount, FirstLetterOrder order);

// Reorders rows 1..recordCount in that order, whole rows moving together, and returns the
// order applied (table.reorderRows(1, result)). Nothing happens for fewer than two records.
std::vector<int> sortByFirstLetter(ProductTable& table, int recordCount, FirstLetterOrder order);

}  // namespace core
