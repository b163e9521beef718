// Replaying what a journal holds: the tables of its bases and snapshots into a ProductTable,
// and its changes onto the table, with the history a window keeps (journal_format.h).
#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>

#include "errors.h"
#include "journal_bytes.h"
#include "journal_format.h"

namespace core::journal_format {

bool tableShape(std::string_view payload, std::uint32_t& count, std::uint32_t& rows)
{
    Fields f(payload);
    count = f.u32();
    rows = f.u32();
    // Every row takes five lengths at least: a count of rows the bytes cannot hold is refused
    // before anything is made of it.
    if (!f.ok() || count > rows || rows > INT_MAX - 1 || rows > payload.size() / 20)
        return false;
    for (std::uint64_t cells = std::uint64_t{rows} * ProductTable::kColumns; cells > 0; --cells) {
        f.text();
        if (!f.ok())
            return false;
    }
    return f.atEnd();
}

bool loadTable(std::string_view payload, ProductTable& table, int& recordCount)
{
    Fields f(payload);
    const std::uint32_t count = f.u32();
    const std::uint32_t rows = f.u32();
    if (!f.ok() || count > rows || rows > INT_MAX - 1 || rows > payload.size() / 20)
        return false;
    table.reserveRows(static_cast<int>(rows) + 1);
    for (std::uint32_t r = 1; r <= rows; ++r)
        for (int c = 0; c < ProductTable::kColumns; ++c) {
            const std::string_view text = f.text();
            if (!f.ok())
                return false;
            if (!text.empty())
                table.setCell(c, static_cast<int>(r), text);
        }
    recordCount = static_cast<int>(count);
    return f.atEnd();
}

void loadRecords(std::string_view content, ProductTable& table, int& recordCount)
{
    const std::uint64_t count = recordCountForSize(content.size());
    table.reserveRows(static_cast<int>(count) + 1);
    TProduct record;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::memcpy(record.bytes.data(), content.data() + i * TProduct::kSize, TProduct::kSize);
        const ProductTextViews texts = decodeProductViews(record);
        for (int c = 0; c < ProductTable::kColumns; ++c)
            table.setCell(c, static_cast<int>(i + 1), texts[static_cast<std::size_t>(c)]);
    }
    recordCount = static_cast<int>(count);
}

void applyChange(const Change& c, ProductTable& table, int& recordCount)
{
    switch (c.type) {
    case kSetCell:
        table.setCell(c.column, c.row, c.texts[0]);
        break;
    case kAdd:
        ++recordCount;
        [[fallthrough]];
    case kSetRow:
        for (int col = 0; col < ProductTable::kColumns; ++col)
            table.setCell(col, c.row, c.texts[static_cast<std::size_t>(col)]);
        break;
    case kRemove:
        table.clearRow(c.row);
        table.moveRowsUp(c.row, recordCount);
        table.clearRow(recordCount);
        --recordCount;
        break;
    case kSort:
        sortByFirstLetter(table, recordCount, c.order);
        break;
    default:
        break;
    }
}

namespace {

int countAfter(const Step& step, int recordCount, bool forward)
{
    if (step.kind == StepKind::Add)
        return forward ? recordCount + 1 : recordCount - 1;
    if (step.kind == StepKind::Delete)
        return forward ? recordCount - 1 : recordCount + 1;
    return recordCount;
}

bool sameStep(const Step& a, const Step& b)
{
    return a.kind == b.kind && a.row == b.row && a.column == b.column && a.before == b.before &&
           a.after == b.after && a.to.size() == b.to.size();
}

// The limit of a recovered history: as the window's (Document).
std::size_t limitFor(const ProductTable& table)
{
    return std::max(History::kMinLimit, static_cast<std::size_t>(table.storedRows()) * ProductTable::bytesPerRow());
}

}  // namespace

bool applyChange(const Change& c, ProductTable& table, int& recordCount, History& history)
{
    // The window dropped its oldest steps past its limit; replay does so past twice the limit
    // its own table gives (its rows may be stored a little differently), so that it keeps every
    // step a later undo of the window's may name, and no journal makes a history its window
    // could not have had.
    const std::size_t limit =
        std::max(History::kMinLimit, 2 * static_cast<std::size_t>(table.storedRows()) * ProductTable::bytesPerRow());
    Step step;
    step.row = c.row;
    step.column = c.column;
    switch (c.type) {
    case kSetCellMore:
        // The writer says the keystroke joined the cell edit on top; that edit may have come in
        // the history's section, which does not say that it was still being typed.
        if (history.canUndo()) {
            Step& last = history.toUndo();
            if (last.kind == StepKind::CellEdit && last.column == c.column && last.row == c.row) {
                const std::size_t before = last.bytes();
                last.after[0] = std::string(c.texts[0]);
                history.resized(before, last.bytes());
                table.setCell(c.column, c.row, c.texts[0]);
                return true;
            }
        }
        [[fallthrough]];
    case kSetCell:
        step.kind = StepKind::CellEdit;
        step.before[0] = std::string(table.cell(c.column, c.row));
        step.after[0] = std::string(c.texts[0]);
        step.open = true;
        break;
    case kSetRow:
        step = rowStep(StepKind::Change, table, c.row, c.texts);
        break;
    case kAdd:
        step = rowStep(StepKind::Add, table, recordCount + 1, c.texts);
        break;
    case kRemove:
        step.kind = StepKind::Delete;
        step.before = rowTexts(table, c.row);
        break;
    case kSort: {
        step.kind = StepKind::Sort;
        step.row = 1;
        step.order = c.order;
        FirstLetterSort sort(table, recordCount, c.order);
        while (!sort.step(std::size_t{1} << 20)) {
        }
        step.to = sort.takeDestinations();
        break;
    }
    case kBaseCell:
        table.setCell(c.column, c.row, c.texts[0]);
        return true;
    case kSetFileName:
        return true;
    case kHistory:
        history.clear();
        history.setClean(c.clean);
        return true;
    case kHistoryStep:
        return history.appendSectionStep(c.step, c.done);
    case kUndo:
    case kRedo:
    case kUndoStep:
    case kRedoStep: {
        const bool forward = c.type == kRedo || c.type == kRedoStep;
        const bool held = forward ? history.canRedo() : history.canUndo();
        if (!held && (c.type == kUndo || c.type == kRedo))
            return false;  // a step the journal does not hold
        Step& own = !held ? step : forward ? history.toRedo() : history.toUndo();
        if (!held)
            own = c.step;
        else if ((c.type == kUndoStep || c.type == kRedoStep) && !sameStep(own, c.step))
            return false;
        if (!own.fits(recordCount, forward) || countAfter(own, recordCount, forward) != c.recordCount)
            return false;
        try {
            own.apply(table, recordCount, forward);
        } catch (const EListError&) {
            return false;  // a sort's places that are no permutation: nothing changed
        }
        if (held) {
            forward ? history.stepForward() : history.stepBack();
        } else if (forward) {
            // A redo, not a new command: where the table was last saved may be the place it
            // reaches, and stays known.
            const std::optional<long long> clean = history.clean();
            history.push(std::move(own), limit);
            history.setClean(clean);
        } else {
            history.pushBelow(std::move(own));
        }
        return true;
    }
    default:
        return false;
    }
    if (!step.fits(recordCount, true))
        return false;
    step.apply(table, recordCount, true);
    history.push(std::move(step), limit);
    return true;
}

std::size_t historyLimit(const ProductTable& table)
{
    return limitFor(table);
}

}  // namespace core::journal_format
