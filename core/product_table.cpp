#include "product_table.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "errors.h"

namespace core {
std::string_view ProductTable::Row::cell(int column) const
{
    const std::uint32_t begin = column == 0 ? 0 : end_[column - 1];
    return std::string_view(data() + begin, end_[column] - begin);
}

void ProductTable::Row::set(int column, std::string_view value)
{
    // A view of this very row's text is copied first: the text moves under it.
    const char* text = data();
    if (!value.empty() && std::greater_equal<const char*>()(value.data(), text) &&
        std::less<const char*>()(value.data(), text + capacity_)) {
        const std::string copy(value);
        set(column, copy);
        return;
    }

    const std::uint32_t begin = column == 0 ? 0 : end_[column - 1];
    const std::uint32_t oldLength = end_[column] - begin;
    const std::uint32_t oldSize = size();
    if (value.size() > std::numeric_limits<std::uint32_t>::max() - (oldSize - oldLength))
        throw std::length_error("product table row too long");
    const auto newLength = static_cast<std::uint32_t>(value.size());
    const std::uint32_t newSize = oldSize - oldLength + newLength;
    const std::uint32_t after = oldSize - begin - oldLength;  // bytes of the later cells

    if (newSize <= capacity_) {
        char* at = data() + begin;
        std::memmove(at + newLength, at + oldLength, after);
        if (newLength > 0)
            std::memcpy(at, value.data(), newLength);
    } else {
        // Growing by half at least keeps a cell typed into key by key linear.
        const std::uint64_t wanted = std::max<std::uint64_t>(newSize, capacity_ + capacity_ / 2ULL);
        const auto capacity = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(wanted, std::numeric_limits<std::uint32_t>::max()));
        char* fresh = new char[capacity];
        std::memcpy(fresh, text, begin);
        if (newLength > 0)  // an empty view may carry a null pointer
            std::memcpy(fresh + begin, value.data(), newLength);
        std::memcpy(fresh + begin + newLength, text + begin + oldLength, after);
        release();
        heap_ = fresh;
        capacity_ = capacity;
    }
    for (int c = column; c < kColumns; ++c)
        end_[c] = end_[c] - oldLength + newLength;
}

void ProductTable::Row::clear() noexcept
{
    release();
    std::memset(end_, 0, sizeof end_);
}

void ProductTable::Row::release() noexcept
{
    if (onHeap())
        delete[] heap_;
    capacity_ = kLocal;
}

void ProductTable::Row::assign(const Row& other)
{
    const std::uint32_t n = other.size();
    if (n > capacity_) {
        char* fresh = new char[n];
        release();
        heap_ = fresh;
        capacity_ = n;
    }
    if (n > 0)
        std::memcpy(data(), other.data(), n);
    std::memcpy(end_, other.end_, sizeof end_);
}

void ProductTable::Row::take(Row& other) noexcept
{
    std::memcpy(end_, other.end_, sizeof end_);
    capacity_ = other.capacity_;
    if (other.onHeap())
        heap_ = other.heap_;
    else
        std::memcpy(local_, other.local_, sizeof local_);
    other.capacity_ = kLocal;
    std::memset(other.end_, 0, sizeof other.end_);
}

ProductTable::Row& ProductTable::Row::operator=(const Row& other)
{
    if (this != &other)
        assign(other);
    return *this;
}

ProductTable::Row& ProductTable::Row::operator=(Row&& other) noexcept
{
    if (this != &other) {
        release();
        take(other);
    }
    return *this;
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
    const std::size_t stored = place_.size();
    if (static_cast<std::size_t>(row) >= stored) {
        // Geometric growth: appending stays linear.
        rows_.resize(static_cast<std::size_t>(row) + 1);
        place_.resize(static_cast<std::size_t>(row) + 1);
        std::iota(place_.begin() + static_cast<std::ptrdiff_t>(stored), place_.end(),
                  static_cast<std::uint32_t>(stored));
    }
    return at(static_cast<std::size_t>(row));
}

void ProductTable::reserveRows(int rows)
{
    rows_.reserve(static_cast<std::size_t>(rows));
    place_.reserve(static_cast<std::size_t>(rows));
}

std::size_t ProductTable::bytesPerRow()
{
    return sizeof(Row) + sizeof(std::uint32_t);
}

std::string_view ProductTable::cell(int column, int row) const
{
    check(column, row);
    const auto r = static_cast<std::size_t>(row);
    if (r >= place_.size())
        return std::string_view("", 0);  // never a null pointer, even for no text
    return at(r).cell(column);
}

void ProductTable::setCell(int column, int row, std::string_view text)
{
    check(column, row);
    if (static_cast<std::size_t>(row) < place_.size()) {
        at(static_cast<std::size_t>(row)).set(column, text);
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
    if (static_cast<std::size_t>(source) >= place_.size()) {
        clearRow(target);
        return;
    }
    Row& to = rowForWrite(target);  // may move the rows: look the source up afterwards
    to = at(static_cast<std::size_t>(source));
}

void ProductTable::clearRow(int row)
{
    check(0, row);
    if (static_cast<std::size_t>(row) >= place_.size())
        return;
    at(static_cast<std::size_t>(row)).clear();
}

void ProductTable::moveRowsUp(int first, int last)
{
    check(0, first);
    check(0, last);
    const auto f = static_cast<std::size_t>(first);
    const auto l = static_cast<std::size_t>(last);
    if (l <= f || f >= place_.size())
        return;  // past the stored rows every row reads empty and stays so
    // The places move up; row first's storage goes to the end of the range, and takes a
    // copy of the row after it (empty past the stored rows).
    const auto begin = place_.begin() + static_cast<std::ptrdiff_t>(f);
    if (l < place_.size()) {
        std::rotate(begin, begin + 1, place_.begin() + static_cast<std::ptrdiff_t>(l));
        at(l - 1) = at(l);
    } else {
        std::rotate(begin, begin + 1, place_.end());
        rows_[place_.back()].clear();
    }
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
    if (place_.size() < base + count)
        rowForWrite(static_cast<int>(base + count - 1));

    std::vector<std::uint32_t> places(count);
    for (std::size_t i = 0; i < count; ++i)
        places[i] = place_[static_cast<std::size_t>(order[i])];
    std::copy(places.begin(), places.end(), place_.begin() + static_cast<std::ptrdiff_t>(base));
    settleRows();
}

// Moves every row to its place's index (place_ becomes 0, 1, 2, ...), so that the commands,
// which read the rows in order, read memory in order. In place, a block of indices at a
// time: the rows that belong there are taken out from wherever they are, the rows that
// were there go to the indices just emptied, and the block is filled. No step waits for the
// memory read of the step before, and each row moves at most twice. The rows are only put
// in order for speed: without the memory for it they stay where their places say.
void ProductTable::settleRows() noexcept
{
    const std::size_t n = place_.size();
    std::size_t first = 0;
    while (first < n && place_[first] == first)
        ++first;
    if (first == n)
        return;

    constexpr std::size_t kBlock = 4096;
    std::vector<std::uint32_t> where;  // index now holding the row first at index k
    std::vector<std::uint32_t> held;   // the row first at index k that index now holds
    std::vector<Row> taken;
    std::vector<std::uint32_t> from;  // where each row of the block was taken from
    std::vector<char> emptied;        // indices of the block emptied by the taking
    try {
        where.resize(n);
        held.resize(n);
        taken.resize(std::min(kBlock, n - first));
        from.resize(taken.size());
        emptied.resize(taken.size());
    } catch (const std::bad_alloc&) {
        return;
    }
    std::iota(where.begin(), where.end(), 0U);
    std::iota(held.begin(), held.end(), 0U);

    for (std::size_t begin = first; begin < n; begin += kBlock) {
        const std::size_t end = std::min(n, begin + kBlock);
        for (std::size_t k = begin; k < end; ++k) {
            const std::uint32_t at = where[place_[k]];
            from[k - begin] = at;
            taken[k - begin] = std::move(rows_[at]);
            if (at < end)
                emptied[at - begin] = 1;
        }
        // As many rows of the block are left as indices past it were emptied.
        std::size_t hole = 0;
        for (std::size_t k = begin; k < end; ++k) {
            if (emptied[k - begin]) {
                emptied[k - begin] = 0;
                continue;
            }
            while (from[hole] < end)
                ++hole;
            const std::uint32_t to = from[hole++];
            rows_[to] = std::move(rows_[k]);
            held[to] = held[k];
            where[held[k]] = to;
        }
        for (std::size_t k = begin; k < end; ++k) {
            rows_[k] = std::move(taken[k - begin]);
            place_[k] = static_cast<std::uint32_t>(k);
        }
    }
}

}  // namespace core
