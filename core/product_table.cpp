#include "product_table.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "errors.h"

namespace core {

std::string_view ProductTable::Row::cell(int column) const
{
    const std::uint32_t begin = column == 0 ? 0 : end[column - 1];
    return std::string_view(text).substr(begin, end[column] - begin);
}

void ProductTable::Row::set(int column, std::string_view value)
{
    const std::uint32_t begin = column == 0 ? 0 : end[column - 1];
    const std::uint32_t oldLength = end[column] - begin;
    if (value.size() > std::numeric_limits<std::uint32_t>::max() - (text.size() - oldLength))
        throw std::length_error("product table row too long");

    // The new text may be a view of this very row; std::string::replace copes with that.
    text.replace(begin, oldLength, value.data(), value.size());
    const auto newLength = static_cast<std::uint32_t>(value.size());
    for (int c = column; c < kColumns; ++c)
        end[c] = end[c] - oldLength + newLength;
}

void ProductTable::check(int column, int row)
{
    if (column < 0 || column >= kColumns)
        throw EListError(column);
    if (row < 0)
        throw EListError(row);
}

ProductTable::Row& ProductTable::rowForWrite(int row)
{
    if (static_cast<std::size_t>(row) >= rows_.size())
        rows_.resize(static_cast<std::size_t>(row) + 1);  // geometric growth: appending stays linear
    return rows_[static_cast<std::size_t>(row)];
}

std::string_view ProductTable::cell(int column, int row) const
{
    check(column, row);
    if (static_cast<std::size_t>(row) >= rows_.size())
        return {};
    return rows_[static_cast<std::size_t>(row)].cell(column);
}

void ProductTable::setCell(int column, int row, std::string_view text)
{
    check(column, row);
    if (static_cast<std::size_t>(row) < rows_.size()) {
        rows_[static_cast<std::size_t>(row)].set(column, text);
        return;
    }
    if (text.empty())
        return;  // an empty cell past the stored rows already reads as empty
    // Growing moves the rows, so a view of another cell would dangle: copy it first.
    const std::string copy(text);
    rowForWrite(row).set(column, copy);
}

void ProductTable::copyRow(int target, int source)
{
    check(0, target);
    check(0, source);
    if (target == source)
        return;
    if (static_cast<std::size_t>(source) >= rows_.size()) {
        clearRow(target);
        return;
    }
    Row& to = rowForWrite(target);  // may move the rows: look the source up afterwards
    const Row& from = rows_[static_cast<std::size_t>(source)];
    to.text.assign(from.text);
    std::memcpy(to.end, from.end, sizeof to.end);
}

void ProductTable::clearRow(int row)
{
    check(0, row);
    if (static_cast<std::size_t>(row) >= rows_.size())
        return;
    Row& r = rows_[static_cast<std::size_t>(row)];
    r.text.clear();
    std::memset(r.end, 0, sizeof r.end);
}

void ProductTable::reorderRows(int first, const std::vector<int>& order)
{
    check(0, first);
    const std::size_t count = order.size();
    if (count == 0)
        return;
    if (count > static_cast<std::size_t>(std::numeric_limits<int>::max() - first))
        throw EListError(std::numeric_limits<int>::max());
    const std::size_t base = static_cast<std::size_t>(first);

    // `order` must be a permutation of first..first+count-1.
    std::vector<bool> seen(count, false);
    for (int from : order) {
        const long long i = static_cast<long long>(from) - first;
        if (i < 0 || static_cast<std::size_t>(i) >= count || seen[static_cast<std::size_t>(i)])
            throw EListError(from);
        seen[static_cast<std::size_t>(i)] = true;
    }

    // Rows past the stored ones are empty; give them storage so that they can take part.
    if (rows_.size() < base + count)
        rows_.resize(base + count);

    // Follow each cycle of the permutation once, moving (not copying) the rows.
    std::vector<bool> placed(count, false);
    for (std::size_t start = 0; start < count; ++start) {
        if (placed[start])
            continue;
        Row held = std::move(rows_[base + start]);
        std::size_t at = start;
        for (;;) {
            placed[at] = true;
            const auto from = static_cast<std::size_t>(order[at]) - base;
            if (from == start)
                break;
            rows_[base + at] = std::move(rows_[base + from]);
            at = from;
        }
        rows_[base + at] = std::move(held);
    }
}

}  // namespace core
