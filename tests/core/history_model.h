// A plain model of the document's commands with undo and redo, for the history's tests and
// fuzz target: every state of the table kept whole, the position among them, and where the
// table was last opened or saved. Written without the table's, the steps' or the history's
// code, so that it says what the commands mean, not how they are done.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/document.h"
#include "core/sort.h"

namespace history_model {

using Row = std::array<std::string, 5>;

struct Table {
    std::vector<Row> rows{Row{}};  // rows[0], the header, unused
    int recordCount = 0;

    Row& at(int r)
    {
        if (static_cast<int>(rows.size()) <= r)
            rows.resize(static_cast<std::size_t>(r) + 1);
        return rows[static_cast<std::size_t>(r)];
    }
    Row get(int r) const { return r < static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(r)] : Row{}; }
};

struct Op {
    enum Kind { CellEdit, Change, Add, Delete, SortUp, SortDown, Save, SaveAs, Undo, Redo, Open };
    Op() = default;
    Op(Kind k, int c = 0, int r = 0, Row t = {}) : kind(k), column(c), row(r), texts(std::move(t)) {}

    Kind kind = Undo;
    int column = 0;
    int row = 0;
    Row texts;                       // Change, Add
    std::vector<std::string> typed;  // CellEdit: the cell's text after each keystroke
    bool endEdit = false;            // CellEdit: the editor closes after it
};

inline const char* name(Op::Kind k)
{
    static const char* const names[] = {"cell edit", "change", "add",  "delete", "sort up", "sort down",
                                        "save",      "save as", "undo", "redo",   "open"};
    return names[k];
}

// Every state the commands made, the one at `index` being the document's.
class Model {
public:
    explicit Model(Table start = {}) : saved_(start) { states_.push_back({std::move(start), false}); }

    // The table as last saved to the file Open reads (the table opened at first).
    const Table& saved() const { return saved_; }

    const Table& table() const { return at(index_); }
    const Table& at(long long position) const { return states_[static_cast<std::size_t>(position - first_)].table; }
    long long index() const { return index_; }
    long long first() const { return first_; }
    long long last() const { return first_ + static_cast<long long>(states_.size()) - 1; }
    std::optional<long long> clean() const { return clean_; }
    bool canUndo() const { return index_ > first_; }
    bool canRedo() const { return index_ < last(); }
    // The mark: 0 where the table was last opened or saved, else that of the command of the
    // last step done (Add 55, all else 555).
    int changeMark() const
    {
        if (clean_ && *clean_ == index_)
            return 0;
        return canUndo() && states_[static_cast<std::size_t>(index_ - first_)].byAdd ? core::Document::kAddedMark
                                                                                    : core::Document::kChangedMark;
    }

    void apply(const Op& op)
    {
        switch (op.kind) {
        case Op::Undo:  // with no step to take, nothing happens
            if (canUndo()) {
                --index_;
                editOpen_ = false;
            }
            return;
        case Op::Redo:
            if (canRedo()) {
                ++index_;
                editOpen_ = false;
            }
            return;
        case Op::Save:
            clean_ = index_;
            saved_ = table();
            editOpen_ = false;
            return;
        case Op::Open:
            states_ = {{saved_, false}};
            first_ = index_ = 0;
            clean_ = 0;
            editOpen_ = false;
            return;
        case Op::SaveAs:
            editOpen_ = false;
            return;
        default:
            break;
        }
        Table next = table();
        switch (op.kind) {
        case Op::CellEdit: {
            const bool joins = editOpen_ && editColumn_ == op.column && editRow_ == op.row;
            for (const std::string& text : op.typed)
                next.at(op.row)[static_cast<std::size_t>(op.column)] = text;
            if (joins) {
                states_.back().table = std::move(next);  // the same step, typed on
            } else {
                push(std::move(next), false);
                editColumn_ = op.column;
                editRow_ = op.row;
            }
            editOpen_ = !op.endEdit;
            return;
        }
        case Op::Change:
            next.at(op.row) = op.texts;
            break;
        case Op::Add:
            next.at(++next.recordCount) = op.texts;
            break;
        case Op::Delete: {
            for (int r = op.row; r < next.recordCount; ++r)
                next.at(r) = next.get(r + 1);
            next.at(next.recordCount) = Row{};
            --next.recordCount;
            break;
        }
        case Op::SortUp:
        case Op::SortDown: {
            // A stable sort by the first byte of the name, an empty name lowest.
            const auto key = [](const Row& r) { return r[0].empty() ? 0 : 1 + static_cast<unsigned char>(r[0][0]); };
            std::vector<Row> records;
            for (int r = 1; r <= next.recordCount; ++r)
                records.push_back(next.get(r));
            if (op.kind == Op::SortUp)
                std::stable_sort(records.begin(), records.end(),
                                 [&](const Row& a, const Row& b) { return key(a) < key(b); });
            else
                std::stable_sort(records.begin(), records.end(),
                                 [&](const Row& a, const Row& b) { return key(a) > key(b); });
            for (int r = 1; r <= next.recordCount; ++r)
                next.at(r) = records[static_cast<std::size_t>(r - 1)];
            break;
        }
        default:
            break;
        }
        push(std::move(next), op.kind == Op::Add);
        editOpen_ = false;
    }

    // The history kept only the steps after `first` (older ones dropped for memory).
    void dropBelow(long long first)
    {
        while (first_ < first && first_ < index_) {
            states_.erase(states_.begin());
            ++first_;
        }
    }

private:
    struct State {
        Table table;
        bool byAdd;  // the step that led here was an Add
    };
    void push(Table next, bool byAdd)
    {
        states_.resize(static_cast<std::size_t>(index_ - first_) + 1);  // what could be redone goes
        if (clean_ && *clean_ > index_)
            clean_.reset();
        states_.push_back({std::move(next), byAdd});
        ++index_;
    }

    std::vector<State> states_;
    Table saved_;
    long long first_ = 0;
    long long index_ = 0;
    std::optional<long long> clean_ = 0;
    bool editOpen_ = false;
    int editColumn_ = 0;
    int editRow_ = 0;
};

inline core::ProductTextViews views(const Row& row)
{
    core::ProductTextViews v;
    for (std::size_t c = 0; c < 5; ++c)
        v[c] = row[c];
    return v;
}

// Sort as the window does: destinations worked out in slices, the reorder built aside.
inline void sortDocument(core::Document& d, core::FirstLetterOrder order)
{
    core::FirstLetterSort sort(d.table(), d.recordCount(), order);
    while (!sort.step(3)) {
    }
    std::vector<std::uint32_t> to = sort.takeDestinations();
    if (to.empty()) {
        d.sort(order, nullptr);
        return;
    }
    core::ProductTable::Reorder reorder = d.startReorder(1, std::move(to));
    while (!reorder.build(3)) {
    }
    d.sort(order, &reorder);
}

// A turn as the window takes it: a sort's reorder built a slice at a time first.
inline void turnDocument(core::Document& d, bool forward)
{
    core::Document::Turn turn = forward ? d.startRedo() : d.startUndo();
    if (core::ProductTable::Reorder* reorder = turn.reorder())
        reorder->build(2);
    d.finish(turn);
}

// The command on the document, as the window gives it; `disk` is where a save wrote the table.
inline void applyToDocument(core::Document& d, const Op& op, const core::TableOnDisk& disk = {})
{
    switch (op.kind) {
    case Op::CellEdit:
        for (const std::string& text : op.typed)
            d.setCell(op.column, op.row, text);
        if (op.endEdit)
            d.endCellEdit();
        break;
    case Op::Change:
        d.setRow(op.row, views(op.texts));
        break;
    case Op::Add:
        d.add(views(op.texts));
        break;
    case Op::Delete:
        d.remove(op.row);
        break;
    case Op::SortUp:
        sortDocument(d, core::FirstLetterOrder::Ascending);
        break;
    case Op::SortDown:
        sortDocument(d, core::FirstLetterOrder::Descending);
        break;
    case Op::Save:
        d.written(disk, true, true);
        break;
    case Op::SaveAs:
        d.written(disk, false, false);
        break;
    case Op::Open:  // the caller's: it reads a file
        break;
    case Op::Undo:
        if (d.history().canUndo())
            turnDocument(d, false);
        break;
    case Op::Redo:
        if (d.history().canRedo())
            turnDocument(d, true);
        break;
    }
}

inline std::string randomText(std::mt19937& rng)
{
    // Names that sort apart and alike, single-byte Cyrillic among them; now and then empty or
    // longer than a field.
    static const std::string letters = "abcXYZ \xC0\xE1\xF0\xFF" "09";
    const unsigned pick = rng() % 12;
    const std::size_t n = pick == 0 ? 0 : pick == 1 ? 20 + rng() % 40 : 1 + rng() % 6;
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s.push_back(letters[rng() % letters.size()]);
    return s;
}

// A command drawn for the model's table; undo and redo are drawn often enough that long runs
// of each happen.
inline Op randomOp(std::mt19937& rng, const Model& m, bool withOpen = false)
{
    Op op;
    const int count = m.table().recordCount;
    const unsigned k = rng() % 100;
    if (k < 22) {
        op.kind = Op::CellEdit;
        op.column = static_cast<int>(rng() % 5);
        op.row = 1 + static_cast<int>(rng() % static_cast<unsigned>(count + 3));  // past the records too
        std::string text(m.table().get(op.row)[static_cast<std::size_t>(op.column)]);
        for (unsigned keys = 1 + rng() % 4; keys > 0; --keys) {
            if (rng() % 4 == 0 && !text.empty())
                text.pop_back();  // a backspace
            else
                text += randomText(rng).substr(0, 1 + rng() % 2);
            op.typed.push_back(text);
        }
        op.endEdit = rng() % 3 != 0;
    } else if (k < 30) {
        op.kind = Op::Change;
        op.row = 1 + static_cast<int>(rng() % static_cast<unsigned>(count + 1));
        for (auto& t : op.texts)
            t = randomText(rng);
    } else if (k < 44) {
        op.kind = Op::Add;
        for (auto& t : op.texts)
            t = randomText(rng);
    } else if (k < 52 && count > 0) {
        op.kind = Op::Delete;
        op.row = 1 + static_cast<int>(rng() % static_cast<unsigned>(count));
    } else if (k < 56) {
        op.kind = Op::SortUp;
    } else if (k < 60) {
        op.kind = Op::SortDown;
    } else if (k < 64) {
        op.kind = Op::Save;
    } else if (k < 66) {
        op.kind = withOpen && k == 65 ? Op::Open : Op::SaveAs;
    } else if (k < 84) {
        op.kind = Op::Undo;
    } else {
        op.kind = Op::Redo;
    }
    return op;
}

inline std::string rowText(const Row& r)
{
    std::string s;
    for (std::size_t c = 0; c < 5; ++c)
        s += (c ? "|" : "") + r[c];
    return s;
}

// What differs between a table and the model's: RecordCount, then every row either holds.
inline std::string tableDifferences(const core::ProductTable& table, int recordCount, const Table& t)
{
    std::string out;
    if (recordCount != t.recordCount)
        out += "RecordCount " + std::to_string(recordCount) + ", model " + std::to_string(t.recordCount) + "; ";
    const int rows = std::max(table.storedRows() - 1, static_cast<int>(t.rows.size()) - 1);
    for (int r = 1; r <= rows && out.size() < 600; ++r) {
        Row got;
        for (int c = 0; c < 5; ++c)
            got[static_cast<std::size_t>(c)] = std::string(table.cell(c, r));
        if (got != t.get(r))
            out += "row " + std::to_string(r) + " \"" + rowText(got) + "\", model \"" + rowText(t.get(r)) + "\"; ";
    }
    return out;
}

// What differs between the document and the model: the table, whether there is a step to
// undo and to redo, and the mark.
inline std::string differences(const core::Document& d, const Model& m)
{
    std::string out = tableDifferences(d.table(), d.recordCount(), m.table());
    if (d.history().canUndo() != m.canUndo())
        out += std::string("canUndo ") + (m.canUndo() ? "false" : "true") + "; ";
    if (d.history().canRedo() != m.canRedo())
        out += std::string("canRedo ") + (m.canRedo() ? "false" : "true") + "; ";
    if (d.changeMark() != m.changeMark())
        out += "ChangeMark " + std::to_string(d.changeMark()) + ", model " + std::to_string(m.changeMark()) + "; ";
    return out;
}

// A table to open: `records` records and now and then a cell past them.
inline Table randomTable(std::mt19937& rng, int records)
{
    Table t;
    for (int r = 1; r <= records; ++r)
        for (auto& text : t.at(r))
            text = randomText(rng);
    t.recordCount = records;
    return t;
}

inline core::ProductTable productTable(const Table& t)
{
    core::ProductTable table;
    for (std::size_t r = 1; r < t.rows.size(); ++r)
        for (int c = 0; c < 5; ++c)
            table.setCell(c, static_cast<int>(r), t.rows[r][static_cast<std::size_t>(c)]);
    return table;
}

// The model, and which of its positions a journal must hold steps for: from where the
// journal last began again (an open or a save), down to where undo went since, up to where
// redo or a new command went since.
struct Tracked {
    Model model;
    long long low = 0;
    long long high = 0;
    bool journaled = false;  // a step done, undone or redone since the last open or save

    explicit Tracked(Table start) : model(std::move(start)) {}
    void apply(const Op& op)
    {
        const long long before = model.index();
        model.apply(op);
        if (op.kind == Op::Save || op.kind == Op::SaveAs) {
            low = high = model.index();
            journaled = false;
        } else {
            journaled = journaled || op.kind == Op::CellEdit || model.index() != before;
            low = std::min(low, model.index());
            high = op.kind == Op::Undo || op.kind == Op::Redo ? std::max(high, model.index()) : model.index();
        }
    }
};

// What differs between a table and history taken back from a journal and the model: the
// table, then the history: a document recovered with it undoes at least down to `low` and
// redoes at least up to `high`, never past the model's steps, every table on the way the
// model's, with something to save where the model has.
inline std::string recoveredDifferences(core::ProductTable& table, int recordCount, core::History history,
                                        const Tracked& t)
{
    std::string out = tableDifferences(table, recordCount, t.model.table());
    if (!out.empty())
        return "recovered table: " + out;
    core::Document d;
    d.recover(table, recordCount, "", {}, std::move(history));
    Model m = t.model;
    const auto check = [&](const char* where) {
        std::string diff = tableDifferences(d.table(), d.recordCount(), m.table());
        // Whether there is something to save; which command's mark it is, the journal need not
        // know for a step below those it holds.
        if ((d.changeMark() == 0) != (m.changeMark() == 0))
            diff += "ChangeMark " + std::to_string(d.changeMark()) + ", model " + std::to_string(m.changeMark());
        return diff.empty() ? diff : std::string(where) + " at " + std::to_string(m.index()) + ": " + diff;
    };
    if (!(out = check("recovered")).empty())
        return out;
    while (d.history().canUndo()) {
        if (!m.canUndo())
            return "the recovered history undoes past the model's first step";
        turnDocument(d, false);
        m.apply({Op::Undo});
        if (!(out = check("undone")).empty())
            return out;
    }
    if (m.index() > t.low)
        return "undo stops at " + std::to_string(m.index()) + ", the journal saw down to " + std::to_string(t.low);
    while (d.history().canRedo()) {
        if (!m.canRedo())
            return "the recovered history redoes past the model's last step";
        turnDocument(d, true);
        m.apply({Op::Redo});
        if (!(out = check("redone")).empty())
            return out;
    }
    if (m.index() < std::min(t.high, m.last()))
        return "redo stops at " + std::to_string(m.index()) + ", the journal saw up to " + std::to_string(t.high);
    return "";
}

// What differs between two documents, the first recovered from the journal the second's window
// wrote: the table's cells, RecordCount, every step of the history, its place, where the file
// was last written, and ChangeMark. "" when they are alike.
inline std::string documentDifferences(const core::Document& got, const core::Document& want)
{
    if (got.recordCount() != want.recordCount())
        return "RecordCount " + std::to_string(got.recordCount()) + " against " + std::to_string(want.recordCount());
    const int rows = std::max(got.table().storedRows(), want.table().storedRows());
    for (int r = 1; r < rows; ++r)
        for (int c = 0; c < 5; ++c)
            if (got.cell(c, r) != want.cell(c, r))
                return "cell (" + std::to_string(c) + ", " + std::to_string(r) + ") \"" + std::string(got.cell(c, r)) +
                       "\" against \"" + std::string(want.cell(c, r)) + "\"";
    const core::History& a = got.history();
    const core::History& b = want.history();
    if (a.size() != b.size() || a.done() != b.done())
        return "history of " + std::to_string(a.size()) + " steps, " + std::to_string(a.done()) + " done, against " +
               std::to_string(b.size()) + ", " + std::to_string(b.done());
    const auto clean = [](const core::History& h) { return h.clean() ? std::to_string(*h.clean()) : "none"; };
    if (a.clean() != b.clean())
        return "clean position " + clean(a) + " against " + clean(b);
    if (a.bytes() != b.bytes())
        return "history of " + std::to_string(a.bytes()) + " bytes against " + std::to_string(b.bytes());
    for (std::size_t i = 0; i < a.size(); ++i) {
        const core::Step& x = a.at(i);
        const core::Step& y = b.at(i);
        if (x.kind != y.kind || x.row != y.row || x.column != y.column || x.before != y.before || x.after != y.after ||
            x.order != y.order || x.to != y.to)
            return "step " + std::to_string(i) + " differs";
    }
    if (got.changeMark() != want.changeMark())
        return "ChangeMark " + std::to_string(got.changeMark()) + " against " + std::to_string(want.changeMark());
    return "";
}

}  // namespace history_model
