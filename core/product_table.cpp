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
        placesChanged();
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
    // copy of the row after it (empty past the stored rows). The copy is made first: when it
    // fails (no memory), nothing has moved.
    const auto begin = place_.begin() + static_cast<std::ptrdiff_t>(f);
    if (l < place_.size()) {
        at(f) = at(l);
        std::rotate(begin, begin + 1, place_.begin() + static_cast<std::ptrdiff_t>(l));
    } else {
        std::rotate(begin, begin + 1, place_.end());
        rows_[place_.back()].clear();
    }
    placesChanged();
}

void ProductTable::reorderRows(int first, const std::vector<int>& order)
{
    check(0, first);
    const std::size_t count = order.size();
    if (count == 0)
        return;
    if (count > static_cast<std::size_t>(std::numeric_limits<int>::max() - first))
        throw EListError(std::numeric_limits<int>::max());

    // `order` must be a permutation of first..first+count-1; `to` is its inverse.
    std::vector<std::uint32_t> to(count, std::numeric_limits<std::uint32_t>::max());
    for (std::size_t k = 0; k < count; ++k) {
        const long long i = static_cast<long long>(order[k]) - first;
        if (i < 0 || static_cast<std::size_t>(i) >= count ||
            to[static_cast<std::size_t>(i)] != std::numeric_limits<std::uint32_t>::max())
            throw EListError(order[k]);
        to[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(k);
    }
    Reorder reorder = startReorder(first, std::move(to));
    reorder.build(count);
    apply(reorder);
}

void ProductTable::moveRowsDown(int first, int last)
{
    check(0, first);
    check(0, last);
    if (last <= first)
        return;
    rowForWrite(last);  // every row of the range gets storage, so that its place can move
    const auto begin = place_.begin();
    std::rotate(begin + first, begin + last, begin + last + 1);
    placesChanged();
}

ProductTable::Reorder ProductTable::startReorder(int first, std::vector<std::uint32_t> to, bool back)
{
    return startReorderLending(first, to, back);
}

ProductTable::Reorder ProductTable::startReorderLending(int first, std::vector<std::uint32_t>& to, bool back)
{
    check(0, first);
    const std::size_t count = to.size();
    if (count > static_cast<std::size_t>(std::numeric_limits<int>::max() - first))
        throw EListError(std::numeric_limits<int>::max());
    // Rows past the stored ones are empty; give them storage so that they can take part.
    if (count > 0 && place_.size() < static_cast<std::size_t>(first) + count)
        rowForWrite(static_cast<int>(static_cast<std::size_t>(first) + count - 1));
    Places places;
    std::vector<bool> taken;
    if (count > 0) {
        if (spare_.capacity() >= place_.size())
            places.swap(spare_);
        else
            Places().swap(spare_);  // too small to serve
        taken.swap(spareTaken_);
    }
    return Reorder(*this, static_cast<std::size_t>(first), to, back, std::move(places), std::move(taken));
}

std::vector<std::uint32_t> ProductTable::apply(Reorder& reorder)
{
    if (reorder.table_ != this || reorder.changes_ != changes_ || reorder.next_ != reorder.to_.size())
        throw std::logic_error("a reorder put in that is not whole or not of the table as it is");
    if (reorder.to_.empty())
        return {};
    place_.swap(reorder.places_);
    if (holder_.capacity() > spare_.capacity())
        spare_.swap(holder_);              // an earlier reorder's, still settling
    holder_ = std::move(reorder.places_);  // its memory serves for settling, then the next reorder
    spareTaken_ = std::move(reorder.taken_);
    placesChanged();
    settling_ = Settling::Inverting;
    settled_ = 0;
    return std::move(reorder.to_);
}

// `to` is taken only once nothing more can fail: a reorder that cannot be made leaves it as it was.
ProductTable::Reorder::Reorder(const ProductTable& table, std::size_t first, std::vector<std::uint32_t>& to,
                               bool back, Places places, std::vector<bool> taken)
    : table_(&table),
      changes_(table.changes_),
      first_(first),
      back_(back),
      taken_(std::move(taken)),
      places_(std::move(places))
{
    if (!to.empty()) {
        taken_.assign(to.size(), false);
        const Places& from = table.place_;
        places_.resize(from.size());
        const auto begin = static_cast<std::ptrdiff_t>(first_);
        const auto end = static_cast<std::ptrdiff_t>(first_ + to.size());
        std::copy(from.begin(), from.begin() + begin, places_.begin());
        std::copy(from.begin() + end, from.end(), places_.begin() + end);
    }
    to_ = std::move(to);
}

bool ProductTable::Reorder::build(std::size_t rows)
{
    if (table_->changes_ != changes_)
        throw std::logic_error("the table changed while a reorder was built");
    const std::size_t count = to_.size();
    rows = std::max<std::size_t>(rows, 1);
    const std::size_t end = count - next_ <= rows ? count : next_ + rows;
    const Places& from = table_->place_;
    for (std::size_t i = next_; i < end; ++i) {
        const std::uint32_t to = to_[i];
        if (to >= count || taken_[to])
            throw EListError(static_cast<long long>(first_ + to));
        taken_[to] = true;
        if (back_)
            places_[first_ + i] = from[first_ + to];
        else
            places_[first_ + to] = from[first_ + i];
    }
    next_ = end;
    return next_ == count;
}

void ProductTable::swap(ProductTable& other) noexcept
{
    rows_.swap(other.rows_);
    place_.swap(other.place_);
    std::swap(settling_, other.settling_);
    std::swap(settled_, other.settled_);
    holder_.swap(other.holder_);
    spare_.swap(other.spare_);
    spareTaken_.swap(other.spareTaken_);
    block_.swap(other.block_);
    ++changes_;
    ++other.changes_;
}

// Another change of the places than settling's own: a Reorder started before is stale, and
// settling starts over.
void ProductTable::placesChanged() noexcept
{
    ++changes_;
    if (settling_ != Settling::Done) {
        settling_ = Settling::Inverting;
        settled_ = 0;
    }
}

bool ProductTable::settle(std::size_t rows) noexcept
{
    const std::size_t n = place_.size();
    std::size_t budget = std::max<std::size_t>(rows, 1);
    while (settling_ != Settling::Done && budget > 0) {
        if (settling_ == Settling::Inverting) {
            if (settled_ == 0) {
                try {
                    holder_.resize(n);
                    if (!block_)
                        block_ = std::make_unique<Block>();
                } catch (const std::bad_alloc&) {
                    // Without the memory for it the rows stay where their places say.
                    settling_ = Settling::Done;
                    Places().swap(holder_);
                    block_.reset();
                    return false;
                }
            }
            const std::size_t end = n - settled_ < budget ? n : settled_ + budget;
            for (std::size_t r = settled_; r < end; ++r)
                holder_[place_[r]] = static_cast<std::uint32_t>(r);
            budget -= end - settled_;
            settled_ = end;
            if (settled_ == n) {
                settling_ = Settling::Moving;
                settled_ = 0;
            }
            continue;
        }
        // Rows already where they belong cost little: a sixteenth of a moved one.
        std::size_t look = budget > std::numeric_limits<std::size_t>::max() / 16 ? budget : budget * 16;
        for (; settled_ < n && place_[settled_] == settled_ && look > 0; --look)
            ++settled_;
        if (settled_ == n) {
            settling_ = Settling::Done;
            spare_.swap(holder_);
            Places().swap(holder_);
            block_.reset();
            break;
        }
        if (place_[settled_] == settled_)
            break;  // the budget went on looking
        const std::size_t moved = std::min(Block::kRows, n - settled_);
        moveBlock(settled_);
        ++changes_;  // the places moved: a Reorder built on the old ones is stale
        settled_ += moved;
        budget -= std::min(budget, moved);
    }
    return settling_ != Settling::Done;
}

// Fills the indices begin.. of one block with their rows, in place: the rows that belong
// there are taken out from wherever they are, the rows that were there go to the indices just
// emptied, and the block is filled. No step waits for the memory read of the step before, and
// each row moves at most twice. The indices below `begin` hold their rows already.
void ProductTable::moveBlock(std::size_t begin) noexcept
{
    Block& b = *block_;
    const std::size_t end = std::min(place_.size(), begin + Block::kRows);
    for (std::size_t k = begin; k < end; ++k) {
        const std::uint32_t at = place_[k];  // not below begin: those hold their own rows
        b.from[k - begin] = at;
        b.taken[k - begin] = std::move(rows_[at]);
        if (at < end)
            b.emptied[at - begin] = 1;
    }
    // As many rows of the block are left as indices past it were emptied.
    std::size_t hole = 0;
    for (std::size_t k = begin; k < end; ++k) {
        if (b.emptied[k - begin]) {
            b.emptied[k - begin] = 0;
            continue;
        }
        while (b.from[hole] < end)
            ++hole;
        const std::uint32_t to = b.from[hole++];
        const std::uint32_t row = holder_[k];
        rows_[to] = std::move(rows_[k]);
        place_[row] = to;
        holder_[to] = row;
    }
    for (std::size_t k = begin; k < end; ++k) {
        rows_[k] = std::move(b.taken[k - begin]);
        place_[k] = static_cast<std::uint32_t>(k);
        holder_[k] = static_cast<std::uint32_t>(k);
    }
}

}  // namespace core
