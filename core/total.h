// The total value of the stock: the sum over the records of price times quantity.
#pragma once

#include "product_table.h"

namespace core {

// Rows 1..recordCount; price (column 2) converted before quantity (column 1); extended
// products, a double running sum. Raises EConvertError for a cell that is no number and
// EOverflow when a product or the sum leaves its range.
double totalValue(const ProductTable& table, int recordCount, char decimalSeparator);

}  // namespace core
