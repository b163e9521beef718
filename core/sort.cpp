#include "sort.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "spare_block.h"

namespace core {

// The exchange sort moves a row past its neighbour only when their keys are out of order,
// so it is stable; a stable sort by the same key gives the same table. With 257 keys a
// counting sort is stable and linear: a look at each name counts the keys, then each row in
// turn takes the next place of its key.
FirstLetterSort::FirstLetterSort(const ProductTable& table, int recordCount, FirstLetterOrder order)
    : table_(table),
      count_(recordCount < 2 ? 0 : static_cast<std::size_t>(recordCount)),
      order_(order),
      to_(takeSpareBlock(count_))
{}

bool FirstLetterSort::step(std::size_t rows)
{
    rows = std::max<std::size_t>(rows, 1);
    while (rows > 0 && done_ < total()) {
        if (to_.size() < count_) {
            const std::size_t end = count_ - to_.size() < rows ? count_ : to_.size() + rows;
            for (std::size_t i = to_.size(); i < end; ++i) {
                const std::string_view name = table_.cell(0, static_cast<int>(i + 1));
                const auto key = name.empty() ? 0U : 1U + static_cast<unsigned char>(name[0]);
                to_.push_back(key);
                ++next_[key];
            }
            rows -= end - static_cast<std::size_t>(done_);
            done_ = end;
            if (to_.size() == count_) {
                // Where each key's rows begin in the new order.
                std::uint32_t start = 0;
                for (std::size_t i = 0; i < kKeys; ++i) {
                    const std::size_t key = order_ == FirstLetterOrder::Ascending ? i : kKeys - 1 - i;
                    start += std::exchange(next_[key], start);
                }
            }
            continue;
        }
        const std::size_t end = count_ - placed_ < rows ? count_ : placed_ + rows;
        for (std::size_t i = placed_; i < end; ++i)
            to_[i] = next_[to_[i]]++;
        rows -= end - placed_;
        placed_ = end;
        done_ = count_ + end;
    }
    return done_ == total();
}

std::vector<int> firstLetterOrder(const ProductTable& table, int recordCount, FirstLetterOrder order)
{
    FirstLetterSort sort(table, recordCount, order);
    sort.step(std::numeric_limits<std::size_t>::max());
    const std::vector<std::uint32_t> to = sort.takeDestinations();
    std::vector<int> rows(to.size());
    for (std::size_t i = 0; i < to.size(); ++i)
        rows[to[i]] = static_cast<int>(i) + 1;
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
