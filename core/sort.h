// Sorting the records by the Windows-1251 code of the first character of the name.
#pragma once

#include "product_table.h"

namespace core {

enum class FirstLetterOrder {
    Descending,  // greatest first-character code first
    Ascending,   // smallest first (an empty name is lowest)
};

// Reorders rows 1..recordCount as the adjacent-exchange sort does: stable, whole rows
// moving together. Nothing happens for fewer than two records.
void sortByFirstLetter(ProductTable& table, int recordCount, FirstLetterOrder order);

}  // namespace core
