// Sorting the records by the Windows-1251 code of the first character of the name.
#pragma once

#include <vector>

#include "product_table.h"

namespace core {

enum class FirstLetterOrder {
    Descending,  // greatest first-character code first
    Ascending,   // smallest first (an empty name is lowest)
};

// The order in which the adjacent-exchange sort leaves rows 1..recordCount (stable): row
// p + 1 of the sorted table is row result[p] of this one. Empty for fewer than two records.
std::vector<int> firstLetterOrder(const ProductTable& table, int recordCount, FirstLetterOrder order);

// Reorders rows 1..recordCount in that order, whole rows moving together, and returns the
// order applied (table.reorderRows(1, result)). Nothing happens for fewer than two records.
std::vector<int> sortByFirstLetter(ProductTable& table, int recordCount, FirstLetterOrder order);

}  // namespace core
