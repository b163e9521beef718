// The total value of the stock: the sum over the records of price times quantity.
#pragma once

#include "product_table.h"

namespace core {

// Rows 1..recordCount; price (column 2) converted before quantity (column 1); extended
// products, a double running sum. Raises EConvertError for a cell that is no number and
// EOverflow when a product or the sum leaves its range.
double totalValue(const ProductTable& table, int recordCount, char decimalSeparator);

// The same sum taken a slice at a time: rows first..last added to `sum` in order, so that
// slices one after another give exactly totalValue().
double addValues(const ProductTable& table, int first, int last, double sum, char decimalSeparator);

}  // namespace core
