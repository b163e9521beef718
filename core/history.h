// The document's history: every command that changes the table is a step that can be taken
// back (undone) and done again (redone).
//
// A step keeps only what its command changed: the row or the cell before and after it, or a
// sort's order of the rows, 4 bytes a row. Steps apply to a table and its RecordCount exactly
// as the commands did, so that undoing a step gives the table byte for byte as it was.
//
// Written by hand rather than on Qt's QUndoStack: the history lives in the Qt-free core beside
// the table, the journal writes every undo and redo and recovery rebuilds the history from it,
// and a sort step is undone in slices under the window's progress dialog; QUndoStack's
// commands do their work inside push() and undo(), at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "product_record.h"
#include "product_table.h"
#include "sort.h"

namespace core {

enum class StepKind : unsigned char {
    Add = 1,       // record `row` (RecordCount + 1) took `after`
    Change = 2,    // row `row` went from `before` to `after`
    Delete = 3,    // record `row`, which held `before`, went; the records after it moved up
    Sort = 4,      // row 1 + i of RecordCount rows went to row 1 + to[i] (no `to`: none moved)
    CellEdit = 5,  // cell (column, row) went from before[0] to after[0]
};

struct Step {
    using Texts = std::array<std::string, ProductTable::kColumns>;

    StepKind kind = StepKind::Change;
    int row = 0;
    int column = 0;
    Texts before;
    Texts after;
    FirstLetterOrder order = FirstLetterOrder::Ascending;
    std::vector<std::uint32_t> to;
    bool open = false;  // a cell edit the user is still typing: the next keystroke joins it

    std::size_t bytes() const;  // the memory it holds

    // Does to the table what the step did (forward) or undoes it. Raises EListError when the
    // step does not fit the table (a row out of range, a sort of another RecordCount, an
    // order that is no permutation), before changing anything.
    void apply(ProductTable& table, int& recordCount, bool forward);
    bool fits(int recordCount, bool forward) const;

    // A sort step in two parts, for a big table: reorder() starts the new order of the rows (to
    // build a slice at a time), the step lending it its `to`; put() puts it in. A reorder not
    // put in must be given back with giveBack().
    ProductTable::Reorder reorder(ProductTable& table, int recordCount, bool forward);
    void put(ProductTable& table, ProductTable::Reorder& reorder);
    void giveBack(ProductTable::Reorder&& reorder);
};

// The row texts of the table's row, as a step keeps them.
Step::Texts rowTexts(const ProductTable& table, int row);
// The step of an Add (of row RecordCount + 1) or a Change of `row` to `texts`, not yet done.
Step rowStep(StepKind kind, const ProductTable& table, int row, const ProductTextViews& texts);

class History {
public:
    // The larger of this and the table's own size is what the steps may hold in all.
    static constexpr std::size_t kMinLimit = std::size_t{64} << 20;

    bool canUndo() const { return done_ > 0; }
    bool canRedo() const { return done_ < steps_.size(); }
    const Step& toUndo() const { return steps_[done_ - 1]; }
    const Step& toRedo() const { return steps_[done_]; }
    Step& toUndo() { return steps_[done_ - 1]; }
    Step& toRedo() { return steps_[done_]; }

    std::size_t size() const { return steps_.size(); }
    std::size_t done() const { return done_; }  // steps below the table as it is
    // Positions counted from the history's start, unchanged when old steps are dropped.
    long long first() const { return first_; }  // of the oldest step kept
    long long position() const { return first_ + static_cast<long long>(done_); }
    const Step& at(std::size_t i) const { return steps_[i]; }
    std::size_t bytes() const { return bytes_; }

    // Where the table is as last opened or saved: at done() == clean(); none when that state is
    // no longer reachable. It may lie below the oldest step (after old steps were dropped, or
    // in a journal's part of a history).
    std::optional<long long> clean() const { return clean_; }
    bool atClean() const { return clean_ && *clean_ == static_cast<long long>(done_); }
    // The table is the file's now: typing on in a cell is a step of its own from here.
    void markClean()
    {
        if (canUndo())
            toUndo().open = false;
        clean_ = static_cast<long long>(done_);
    }
    void setClean(std::optional<long long> clean) { clean_ = clean; }

    // A new step on top: what could have been redone goes; old steps go while the history
    // holds more than `limit` bytes (the new one stays).
    // When it fails (no memory), `step` and the steps to undo are as they were.
    void push(Step&& step, std::size_t limit = kMinLimit);
    // Takes back the step just pushed, for a command that failed.
    void dropTop();
    // A step undone below all the others, the first to redo now (a journal learns so of a step
    // undone that it did not hold): positions move up by one. Only where none is done.
    void pushBelow(Step step);
    // A history read back in order, oldest first: the steps done, then those to redo. False for
    // a step done after one to redo.
    bool appendSectionStep(Step step, bool done);
    // Moves the position: the step was undone or redone.
    void stepBack()
    {
        toUndo().open = false;
        --done_;
    }
    void stepForward() { ++done_; }
    // The top step grew (a cell edit typed on).
    void resized(std::size_t before, std::size_t after) { bytes_ = bytes_ - before + after; }

    void clear();
    // An empty history that does not know where the table was last opened or saved.
    static History unknownClean()
    {
        History h;
        h.clean_.reset();
        return h;
    }
    // Drops the oldest steps (past the first, the last to redo) while the steps hold more than
    // `limit` bytes.
    void trim(std::size_t limit);

private:
    void dropOldest();

    std::deque<Step> steps_;
    std::size_t done_ = 0;
    std::size_t bytes_ = 0;
    long long first_ = 0;
    std::optional<long long> clean_ = 0;
};

}  // namespace core
