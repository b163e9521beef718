#include "total.h"

#include "errors.h"
#include "number_text.h"

#include <cmath>

namespace core {

double totalValue(const ProductTable& table, int recordCount, char decimalSeparator)
{
    return addValues(table, 1, recordCount, 0, decimalSeparator);
}

double addValues(const ProductTable& table, int first, int last, double sum, char decimalSeparator)
{
    for (int row = first; row <= last; ++row) {
        const long double price = StrToFloat(table.cell(2, row), decimalSeparator);
        const long double quantity = StrToFloat(table.cell(1, row), decimalSeparator);
        const long double product = price * quantity;
        if (!std::isfinite(product))
            throw EOverflow();
        sum = static_cast<double>(static_cast<long double>(sum) + product);
        if (!std::isfinite(sum))
            throw EOverflow();
    }
    return sum;
}

}  // namespace core
