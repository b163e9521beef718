#include "document.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "errors.h"

namespace core {

int DocumentChange::row() const
{
    if (!step || (kind != Kind::Command && kind != Kind::Undo && kind != Kind::Redo))
        return 0;
    switch (step->kind) {
    case StepKind::Add:
    case StepKind::Change:
    case StepKind::CellEdit:
        return step->row;
    case StepKind::Delete:
    case StepKind::Sort:
        break;
    }
    return 0;
}

int DocumentChange::column() const
{
    return row() != 0 && step->kind == StepKind::CellEdit ? step->column : -1;
}

// The change is made: every listener hears of it, also after one of them failed (the grid, say,
// out of memory), so that the journal never misses a change the table holds. The first failure
// is raised after.
void Document::tell(const DocumentChange& change)
{
    std::exception_ptr failure;
    for (DocumentListener* listener : listeners_) {
        try {
            listener->changed(*this, change);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

namespace {

DocumentChange commandChange(const History& history, bool typedOn = false)
{
    DocumentChange change;
    change.kind = DocumentChange::Kind::Command;
    change.step = &history.toUndo();
    change.typedOn = typedOn;
    return change;
}

}  // namespace

void Document::addListener(DocumentListener* listener)
{
    listeners_.push_back(listener);
}

void Document::removeListener(DocumentListener* listener)
{
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

// The step is kept first, then done: when either fails, the table, RecordCount and history
// are as they were, and no listener hears of it.
void Document::doStep(Step&& step)
{
    push(std::move(step));
    Step& top = history_.toUndo();
    const int count = recordCount_;
    try {
        top.apply(table_, recordCount_, true);
    } catch (...) {
        // Only a row's or a cell's texts can be part written (a Delete is done whole or not
        // at all): the texts before go back, in room they had.
        if (top.kind == StepKind::CellEdit)
            table_.setCell(top.column, top.row, top.before[0]);
        else if (top.kind == StepKind::Add || top.kind == StepKind::Change)
            for (int c = 0; c < ProductTable::kColumns; ++c)
                table_.setCell(c, top.row, top.before[static_cast<std::size_t>(c)]);
        recordCount_ = count;
        history_.dropTop();
        throw;
    }
}

// Counted by the records, not by the rows the table happens to hold storage for: a document
// that replays a journal holds the same records, not always the same storage.
std::size_t Document::historyLimit() const
{
    const std::size_t tableBytes = (static_cast<std::size_t>(std::max(recordCount_, 0)) + 1) * ProductTable::bytesPerRow();
    return std::max(minHistoryLimit_, tableBytes);
}

void Document::push(Step&& step)
{
    history_.push(std::move(step), historyLimit());
}

void Document::reset()
{
    ProductTable empty;
    table_.swap(empty);
    history_.clear();
    recordCount_ = 0;
    changeMark_ = 0;
    fileName_.clear();
    noted_ = {};
}

void Document::setHeader(int column, std::string_view text)
{
    table_.setCell(column, 0, text);
}

void Document::openInto(ProductTable& loaded, int recordCount, const TableOnDisk& disk)
{
    for (int c = 0; c < ProductTable::kColumns; ++c)
        loaded.setCell(c, 0, table_.cell(c, 0));  // the header stays
    table_.swap(loaded);
    noted_ = disk.noted;
    recordCount_ = recordCount;
    history_.clear();
    changeMark_ = 0;
    DocumentChange change;
    change.kind = DocumentChange::Kind::OnDisk;
    change.disk = &disk;
    tell(change);
}

void Document::written(const TableOnDisk& disk, bool current, bool saved)
{
    // What is typed after a save is a step of its own: merged into the step below, undo would
    // skip the table as saved and redo would call a table saved that is not; and the journal,
    // which begins again here, holds no step to merge it into.
    endCellEdit();
    if (current || saved) {
        history_.markClean();
        noted_ = disk.noted;
    }
    if (saved)
        changeMark_ = 0;
    DocumentChange change;
    change.kind = DocumentChange::Kind::OnDisk;
    change.disk = &disk;
    tell(change);
}

void Document::recover(ProductTable& table, int recordCount, std::string fileName, const NotedFile& noted,
                       History history, std::int64_t lastChangeMs, std::optional<int> mark)
{
    for (int c = 0; c < ProductTable::kColumns; ++c)
        table.setCell(c, 0, table_.cell(c, 0));  // the header stays
    table_.swap(table);
    recordCount_ = recordCount;
    fileName_ = std::move(fileName);
    noted_ = noted;
    history_ = std::move(history);
    markAfterStep();
    // A mark the window could have had: a command's, or none where the table is the file's.
    if (mark && (*mark == kAddedMark || *mark == kChangedMark || (*mark == 0 && history_.atClean())))
        changeMark_ = *mark;
    DocumentChange change;
    change.kind = DocumentChange::Kind::Recovered;
    change.noted = &noted;
    change.lastChangeMs = lastChangeMs;
    tell(change);
}

void Document::release(ProductTable& table, int& recordCount, History& history)
{
    endCellEdit();
    table.swap(table_);
    ProductTable empty;
    table_.swap(empty);
    recordCount = recordCount_;
    history = std::move(history_);
    history_.clear();
    recordCount_ = 0;
    changeMark_ = 0;
}

void Document::willWrite(const std::string& path)
{
    TableOnDisk disk;
    disk.path = path;
    DocumentChange change;
    change.kind = DocumentChange::Kind::Writing;
    change.disk = &disk;
    tell(change);
}

void Document::setFileName(std::string fileName)
{
    if (fileName == fileName_)
        return;
    fileName_ = std::move(fileName);
    DocumentChange change;
    change.kind = DocumentChange::Kind::Renamed;
    tell(change);
}

void Document::setCell(int column, int row, std::string_view text)
{
    if (row < 1)
        throw EListError(row);
    const std::string_view old = table_.cell(column, row);
    bool typedOn = false;
    if (history_.canUndo()) {
        Step& last = history_.toUndo();
        typedOn = last.open && last.kind == StepKind::CellEdit && last.column == column && last.row == row;
        if (typedOn) {
            // The text is taken and written before the step changes: when memory runs out, the
            // cell and the step stay as they were.
            std::string after(text);
            table_.setCell(column, row, after);
            const std::size_t before = last.bytes();
            last.after[0] = std::move(after);
            history_.resized(before, last.bytes());
        }
    }
    if (!typedOn) {
        Step step;
        step.kind = StepKind::CellEdit;
        step.column = column;
        step.row = row;
        step.before[0] = std::string(old);
        step.after[0] = std::string(text);
        step.open = true;
        doStep(std::move(step));
    }
    changeMark_ = kChangedMark;
    tell(commandChange(history_, typedOn));
}

void Document::endCellEdit()
{
    if (history_.canUndo())
        history_.toUndo().open = false;
}

void Document::setRow(int row, const ProductTextViews& texts)
{
    if (row < 1)
        throw EListError(row);
    doStep(rowStep(StepKind::Change, table_, row, texts));
    changeMark_ = kChangedMark;
    tell(commandChange(history_));
}

void Document::add(const ProductTextViews& texts)
{
    doStep(rowStep(StepKind::Add, table_, recordCount_ + 1, texts));  // RecordCount + 1
    changeMark_ = kAddedMark;
    tell(commandChange(history_));
}

void Document::remove(int row)
{
    if (row < 1 || row > recordCount_)
        throw EListError(row - 1);
    Step step;
    step.kind = StepKind::Delete;
    step.row = row;
    step.before = rowTexts(table_, row);
    // clearRow(row), moveRowsUp(row, RecordCount), clearRow(RecordCount), RecordCount - 1
    doStep(std::move(step));
    changeMark_ = kChangedMark;
    tell(commandChange(history_));
}

const std::vector<std::uint32_t>& Document::sort(FirstLetterOrder order, ProductTable::Reorder* reorder)
{
    Step step;
    step.kind = StepKind::Sort;
    step.row = 1;
    step.order = order;
    push(std::move(step));  // first: a history that cannot take it leaves the table as it was
    if (reorder) {
        try {
            Step& top = history_.toUndo();
            const std::size_t before = top.bytes();
            top.to = table_.apply(*reorder);
            history_.resized(before, top.bytes());
            history_.trim(historyLimit());
        } catch (...) {
            history_.dropTop();
            throw;
        }
    }
    changeMark_ = kChangedMark;
    tell(commandChange(history_));
    return history_.toUndo().to;
}

void Document::sortNow(FirstLetterOrder order)
{
    FirstLetterSort sorting(table_, recordCount_, order);
    while (!sorting.step(std::size_t{1} << 20)) {
    }
    std::vector<std::uint32_t> to = sorting.takeDestinations();
    if (to.empty()) {
        sort(order, nullptr);
        return;
    }
    ProductTable::Reorder reorder = startReorder(1, std::move(to));
    while (!reorder.build(std::size_t{1} << 20)) {
    }
    sort(order, &reorder);
}

// Nothing to save back where the file was last opened or saved; else the mark of the command
// whose step is the last one done.
void Document::markAfterStep()
{
    if (history_.atClean())
        changeMark_ = 0;
    else if (history_.canUndo() && history_.toUndo().kind == StepKind::Add)
        changeMark_ = kAddedMark;
    else
        changeMark_ = kChangedMark;
}

Document::Turn::Turn(Document& document, bool forward) : document_(document), forward_(forward)
{
    if (!(forward ? document.history_.canRedo() : document.history_.canUndo()))
        throw EListError(-1);
    Step& s = step();
    if (s.kind == StepKind::Sort && !s.to.empty()) {
        reorder_.emplace(s.reorder(document.table_, document.recordCount_, forward));
        document.placesLent_ = true;
    }
}

Document::Turn::~Turn()
{
    if (reorder_) {
        step().giveBack(std::move(*reorder_));
        document_.placesLent_ = false;
    }
}

Step& Document::Turn::step() const
{
    History& h = document_.history_;
    return forward_ ? h.toRedo() : h.toUndo();
}

Document::Turn Document::startUndo()
{
    return Turn(*this, false);
}

Document::Turn Document::startRedo()
{
    return Turn(*this, true);
}

int Document::finish(Turn& turn)
{
    if (&turn.document_ != this)
        throw std::logic_error("a turn of another document");
    Step& step = turn.step();
    if (turn.reorder_) {
        while (!turn.reorder_->build(std::size_t{1} << 20)) {
        }
        step.put(table_, *turn.reorder_);
        turn.reorder_.reset();
        placesLent_ = false;
    } else {
        step.apply(table_, recordCount_, turn.forward_);
    }
    if (turn.forward_)
        history_.stepForward();
    else
        history_.stepBack();
    markAfterStep();
    DocumentChange change;
    change.kind = turn.forward_ ? DocumentChange::Kind::Redo : DocumentChange::Kind::Undo;
    change.step = &step;
    tell(change);
    return step.row;
}

int Document::undo()
{
    Turn turn = startUndo();
    return finish(turn);
}

int Document::redo()
{
    Turn turn = startRedo();
    return finish(turn);
}

bool Document::learnStep(Step step, bool forward)
{
    step.open = false;
    if (forward) {
        if (history_.canRedo())
            return false;
        return history_.appendSectionStep(std::move(step), false);
    }
    if (history_.canUndo())
        return false;
    history_.pushBelow(std::move(step));  // as undone: the table is still as after it
    history_.stepForward();
    return true;
}

}  // namespace core
