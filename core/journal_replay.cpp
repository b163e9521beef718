// Replaying what a journal holds: the tables of its bases and snapshots into a ProductTable,
// and its changes onto the table, with the history a window keeps (journal_format.h).
#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <vector>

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

namespace {

bool sameStep(const Step& a, const Step& b)
{
    return a.kind == b.kind && a.row == b.row && a.column == b.column && a.before == b.before &&
           a.after == b.after && a.to.size() == b.to.size();
}

// True when the step undoes (forward false) or redoes on a table of `recordCount` records, as
// the window's own steps do: its rows fit, and a sort's places are an order of the rows.
bool turns(const Step& step, int recordCount, bool forward)
{
    if (!step.fits(recordCount, forward))
        return false;
    if (step.kind != StepKind::Sort)
        return true;
    std::vector<bool> seen(step.to.size());
    for (const std::uint32_t place : step.to) {
        if (place >= seen.size() || seen[place])
            return false;
        seen[place] = true;
    }
    return true;
}

// RecordCount after the step is undone or redone.
int countAfter(const Step& step, int recordCount, bool forward)
{
    if (step.kind == StepKind::Add)
        return recordCount + (forward ? 1 : -1);
    if (step.kind == StepKind::Delete)
        return recordCount + (forward ? -1 : 1);
    return recordCount;
}

// True when every step of `history` turns from a table of `recordCount` records: those done
// undo one after another, newest first, those to redo redo so.
bool historyFits(const History& history, int recordCount)
{
    int count = recordCount;
    for (std::size_t i = history.done(); i-- > 0;) {
        if (!turns(history.at(i), count, false))
            return false;
        count = countAfter(history.at(i), count, false);
    }
    count = recordCount;
    for (std::size_t i = history.done(); i < history.size(); ++i) {
        if (!turns(history.at(i), count, true))
            return false;
        count = countAfter(history.at(i), count, true);
    }
    return true;
}

}  // namespace

Replay::Replay(ProductTable& base, int recordCount) : baseCount_(recordCount)
{
    base_.swap(base);
    section_.setClean(std::nullopt);  // not known, unless the journal says
}

// `byChange`: a change follows the section, which was so written whole. A section the journal
// ends in, before its mark (torn by a power cut, or damaged), holds only some of the steps that
// led to the base: the table goes on without them, as it does without a section whose steps do
// not fit it.
void Replay::start(bool byChange)
{
    if (started_)
        return;
    started_ = true;
    if ((sectionOpen_ && !byChange) || !historyFits(section_, baseCount_)) {
        section_ = History::unknownClean();
        mark_.reset();
    }
    document_.recover(base_, baseCount_, {}, {}, std::move(section_), 0, mark_);
    ProductTable none;
    base_.swap(none);
}

bool Replay::apply(const Change& c)
{
    // The base's part: the history's section and the cells the base file does not hold.
    switch (c.type) {
    case kHistory:
        if (started_)
            return false;
        section_.clear();
        section_.setClean(c.clean);
        sectionOpen_ = true;
        return true;
    case kHistoryStep:
        return !started_ && section_.appendSectionStep(c.step, c.done);
    case kMark:
        if (started_)
            return false;
        mark_ = c.mark;
        sectionOpen_ = false;
        return true;
    case kBaseCell:
        if (started_)
            return false;
        base_.setCell(c.column, c.row, c.texts[0]);
        return true;
    case kSetFileName:
        return true;  // CurrentFileName alone: the caller's
    default:
        break;
    }
    start(true);
    Document& d = document_;
    try {
        switch (c.type) {
        case kSetCell:
            d.endCellEdit();
            d.setCell(c.column, c.row, c.texts[0]);
            return true;
        case kSetCellMore:
            d.setCell(c.column, c.row, c.texts[0]);  // joins the cell edit on top, as the window's did
            return true;
        case kSetRow:
            d.setRow(c.row, c.texts);
            return true;
        case kAdd:
            d.add(c.texts);
            return true;
        case kRemove:
            d.remove(c.row);
            return true;
        case kSort:
            d.sortNow(c.order);
            return true;
        case kUndo:
        case kRedo:
        case kUndoStep:
        case kRedoStep: {
            const bool forward = c.type == kRedo || c.type == kRedoStep;
            const History& h = d.history();
            const bool held = forward ? h.canRedo() : h.canUndo();
            if (held && (c.type == kUndoStep || c.type == kRedoStep) &&
                !sameStep(forward ? h.toRedo() : h.toUndo(), c.step))
                return false;
            // Only a journal of an earlier release names a step it does not hold: judged before
            // it is taken into the history, which a step that does not fit must never reach.
            if (!held && (c.type == kUndo || c.type == kRedo))
                return false;
            const Step& step = held ? (forward ? h.toRedo() : h.toUndo()) : c.step;
            if (countAfter(step, d.recordCount(), forward) != c.recordCount || !turns(step, d.recordCount(), forward))
                return false;
            if (!held && !d.learnStep(c.step, forward))
                return false;
            forward ? d.redo() : d.undo();
            return true;
        }
        default:
            return false;
        }
    } catch (const EListError&) {
        return false;  // a row outside the table, a sort's places that are no permutation: nothing changed
    }
}

void Replay::finish(ProductTable& table, int& recordCount, History& history, int& mark)
{
    start(false);
    mark = document_.changeMark();
    document_.release(table, recordCount, history);
}

}  // namespace core::journal_format
