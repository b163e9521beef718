#include "sort.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace core {

// The exchange sort moves a row past its neighbour only when their keys are out of order,
// so it is stable; a stable sort by the same key gives the same table in O(n log n).
void sortByFirstLetter(ProductTable& table, int recordCount, FirstLetterOrder order)
{
    if (recordCount < 2)
        return;

    struct Entry {
        std::uint16_t key;  // 0 for an empty name, else 1 + the first byte
        int row;
    };
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(recordCount));
    for (int row = 1; row <= recordCount; ++row) {
        const std::string_view name = table.cell(0, row);
        const auto key = name.empty() ? std::uint16_t{0}
                                      : static_cast<std::uint16_t>(1 + static_cast<unsigned char>(name[0]));
        entries.push_back({key, row});
    }

    if (order == FirstLetterOrder::Ascending)
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    else
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key > b.key; });

    std::vector<int> rows;
    rows.reserve(entries.size());
    for (const Entry& e : entries)
        rows.push_back(e.row);
    table.reorderRows(1, rows);
}

}  // namespace core
