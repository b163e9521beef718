#include "sort.h"

#include <array>
#include <cstdint>
#include <vector>

namespace core {

// The exchange sort moves a row past its neighbour only when their keys are out of order,
// so it is stable; a stable sort by the same key gives the same table. With 257 keys a
// counting sort is stable and linear.
std::vector<int> firstLetterOrder(const ProductTable& table, int recordCount, FirstLetterOrder order)
{
    if (recordCount < 2)
        return {};

    // 0 for an empty name, else 1 + the first byte.
    constexpr std::size_t kKeys = 257;
    std::vector<std::uint16_t> keys(static_cast<std::size_t>(recordCount));
    std::array<std::size_t, kKeys> starts{};
    for (int row = 1; row <= recordCount; ++row) {
        const std::string_view name = table.cell(0, row);
        const auto key = name.empty() ? std::uint16_t{0}
                                      : static_cast<std::uint16_t>(1 + static_cast<unsigned char>(name[0]));
        keys[static_cast<std::size_t>(row - 1)] = key;
        ++starts[key];
    }

    // Where each key's rows begin in the new order.
    std::size_t next = 0;
    for (std::size_t i = 0; i < kKeys; ++i) {
        const std::size_t key = order == FirstLetterOrder::Ascending ? i : kKeys - 1 - i;
        const std::size_t rowsWithKey = starts[key];
        starts[key] = next;
        next += rowsWithKey;
    }

    std::vector<int> rows(static_cast<std::size_t>(recordCount));
    for (std::size_t i = 0; i < keys.size(); ++i)
        rows[starts[keys[i]]++] = static_cast<int>(i) + 1;
    return rows;
}

std::vector<int> sortByFirstLetter(ProductTable& table, int recordCount, FirstLetterOrder order)
{
    std::vector<int> rows = firstLetterOrder(table, recordCount, order);
    if (!rows.empty())
        table.reorderRows(1, rows);
    return rows;
}

}  // namespace core
