#include "history.h"

#include <climits>
#include <utility>

#include "errors.h"
#include "spare_block.h"

namespace core {
namespace {

// A sort's places no longer needed serve the next sort (spare_block.h).
void letGo(Step& step)
{
    if (!step.to.empty())
        keepSpareBlock(std::move(step.to));
}

// A text counts by its length, not by the room its string happens to have: a history replayed
// from a journal holds the same texts in strings grown another way, and must count them alike.
std::size_t heapBytes(const std::string& text)
{
    return text.size() > std::string().capacity() ? text.size() + 1 : 0;
}

// Whole or not at all: when memory runs out half way, the texts before go back, in room the
// row had.
void setRow(ProductTable& table, int row, const Step::Texts& texts)
{
    const Step::Texts was = rowTexts(table, row);
    try {
        for (int c = 0; c < ProductTable::kColumns; ++c)
            table.setCell(c, row, texts[static_cast<std::size_t>(c)]);
    } catch (...) {
        for (int c = 0; c < ProductTable::kColumns; ++c)
            table.setCell(c, row, was[static_cast<std::size_t>(c)]);
        throw;
    }
}

}  // namespace

Step::Texts rowTexts(const ProductTable& table, int row)
{
    Step::Texts texts;
    for (int c = 0; c < ProductTable::kColumns; ++c)
        texts[static_cast<std::size_t>(c)] = std::string(table.cell(c, row));
    return texts;
}

Step rowStep(StepKind kind, const ProductTable& table, int row, const ProductTextViews& texts)
{
    Step step;
    step.kind = kind;
    step.row = row;
    step.before = rowTexts(table, row);
    for (std::size_t c = 0; c < step.after.size(); ++c)
        step.after[c] = std::string(texts[c]);
    return step;
}

std::size_t Step::bytes() const
{
    std::size_t n = sizeof(Step) + to.size() * sizeof(std::uint32_t);
    for (const std::string& text : before)
        n += heapBytes(text);
    for (const std::string& text : after)
        n += heapBytes(text);
    return n;
}

bool Step::fits(int recordCount, bool forward) const
{
    if (row < 1 || row >= INT_MAX - 1 || recordCount < 0 || column < 0 || column >= ProductTable::kColumns)
        return false;
    switch (kind) {
    case StepKind::Add:
        return row == (forward ? recordCount + 1 : recordCount);
    case StepKind::Delete:
        return row <= (forward ? recordCount : recordCount + 1);
    case StepKind::Sort:
        return to.empty() || to.size() == static_cast<std::size_t>(recordCount);
    case StepKind::Change:
    case StepKind::CellEdit:
        return true;
    }
    return false;
}

void Step::apply(ProductTable& table, int& recordCount, bool forward)
{
    if (!fits(recordCount, forward))
        throw EListError(row);
    switch (kind) {
    case StepKind::Add:
        setRow(table, row, forward ? after : before);
        recordCount = forward ? row : row - 1;
        break;
    case StepKind::Change:
        setRow(table, row, forward ? after : before);
        break;
    case StepKind::CellEdit:
        table.setCell(column, row, forward ? after[0] : before[0]);
        break;
    case StepKind::Delete:
        // Whole or not at all: what may fail for memory (a row's copy, its texts) comes before
        // any row moves.
        if (forward) {
            table.moveRowsUp(row, recordCount);  // the row's storage goes last, a copy of the next
            table.clearRow(recordCount);
            --recordCount;
        } else {
            // The texts go into the row below the records, which then moves up to `row`.
            const int below = recordCount + 1;
            const Texts was = rowTexts(table, below);
            try {
                setRow(table, below, before);
            } catch (...) {
                setRow(table, below, was);  // in room the row had
                throw;
            }
            table.moveRowsDown(row, below);
            ++recordCount;
        }
        break;
    case StepKind::Sort:
        if (!to.empty()) {
            ProductTable::Reorder r = reorder(table, recordCount, forward);
            try {
                r.build(static_cast<std::size_t>(r.total()));
            } catch (...) {
                giveBack(std::move(r));
                throw;
            }
            put(table, r);
        }
        break;
    }
}

ProductTable::Reorder Step::reorder(ProductTable& table, int recordCount, bool forward)
{
    if (kind != StepKind::Sort || !fits(recordCount, forward))
        throw EListError(row);
    return table.startReorderLending(1, to, !forward);  // `to` stays the step's if that fails
}

void Step::put(ProductTable& table, ProductTable::Reorder& reorder)
{
    to = table.apply(reorder);
}

void Step::giveBack(ProductTable::Reorder&& reorder)
{
    to = std::move(reorder).release();
}

void History::push(Step&& step, std::size_t limit)
{
    if (canUndo())
        toUndo().open = false;
    while (steps_.size() > done_) {
        bytes_ -= steps_.back().bytes();
        letGo(steps_.back());
        steps_.pop_back();
    }
    if (clean_ && *clean_ > static_cast<long long>(done_))
        clean_.reset();  // only a redo reached it
    const std::size_t bytes = step.bytes();
    steps_.push_back(std::move(step));  // a Step moves without failing: all or nothing
    bytes_ += bytes;
    ++done_;
    trim(limit);
}

void History::dropTop()
{
    bytes_ -= steps_.back().bytes();
    steps_.pop_back();
    --done_;
}

void History::pushBelow(Step step)
{
    if (done_ != 0)
        throw EListError(static_cast<long long>(done_));  // a step below others that are done
    bytes_ += step.bytes();
    steps_.push_front(std::move(step));
    --first_;
    // A position past the last one there is can never be reached: not known, rather than wrapped.
    if (clean_ && *clean_ == LLONG_MAX)
        clean_.reset();
    else if (clean_)
        ++*clean_;
}

bool History::appendSectionStep(Step step, bool done)
{
    if (done && done_ != steps_.size())
        return false;
    // Only the last step done may still be typed on.
    if ((step.open && !done) || (done && canUndo() && toUndo().open))
        return false;
    bytes_ += step.bytes();
    steps_.push_back(std::move(step));
    if (done)
        ++done_;
    return true;
}

void History::dropOldest()
{
    bytes_ -= steps_.front().bytes();
    letGo(steps_.front());
    steps_.pop_front();
    --done_;
    ++first_;
    if (clean_ && *clean_ == LLONG_MIN)
        clean_.reset();
    else if (clean_)
        --*clean_;
}

void History::trim(std::size_t limit)
{
    while (bytes_ > limit && steps_.size() > 1) {
        if (done_ > 0) {
            dropOldest();
        } else {
            bytes_ -= steps_.back().bytes();  // nothing older left to drop: the farthest redo goes
            letGo(steps_.back());
            steps_.pop_back();
        }
    }
}

void History::clear()
{
    for (Step& step : steps_)
        letGo(step);
    steps_.clear();
    done_ = 0;
    bytes_ = 0;
    first_ = 0;
    clean_ = 0;
}

}  // namespace core
