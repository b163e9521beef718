// Fuzz target: bytes as a sequence of the document's commands, saves, undo and redo. After each,
// the document agrees with a plain model (tests/core/history_model.h): its table, what can be
// undone and redone, and the mark. Beside it a journal's bytes are made from the same sequence
// as the window's journal makes them (each command, undo and redo a frame; a save begins again
// with the history's place; now and then the table and every step written whole, as a
// compaction does), and replayed through scan() and a Replay, the document's own commands: the
// table and history taken back agree with the model too. No file is touched.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/document.h"
#include "core/journal_format.h"
#include "tests/core/history_model.h"

namespace {

namespace fmt = core::journal_format;
using history_model::Model;
using history_model::Op;
using history_model::Table;
using history_model::Tracked;

void require(const std::string& difference, const char* what)
{
    if (!difference.empty()) {
        std::fprintf(stderr, "fuzz_history: %s: %s\n", what, difference.c_str());
        std::abort();
    }
}

// Takes bytes off the front of the input; zeros once it is used up.
struct Input {
    const std::uint8_t* at;
    const std::uint8_t* end;
    bool empty() const { return at == end; }
    unsigned byte() { return at < end ? *at++ : 0; }
    std::string text()
    {
        static const char letters[] = {'a', 'b', 'X', ' ', '\xC0', '\xE1', '\xFF', '0'};
        const unsigned head = byte();
        std::string s(head % 8 == 7 ? 30 : head % 8, ' ');  // now and then longer than a field
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = letters[(head / 8 + i * 3 + byte()) % sizeof letters];
        return s;
    }
};

Op nextOp(Input& in, const Model& m)
{
    Op op;
    const int count = m.table().recordCount;
    op.kind = static_cast<Op::Kind>(in.byte() % 10);
    switch (op.kind) {
    case Op::CellEdit: {
        op.column = static_cast<int>(in.byte() % 5);
        op.row = 1 + static_cast<int>(in.byte() % static_cast<unsigned>(count + 3));
        std::string text(m.table().get(op.row)[static_cast<std::size_t>(op.column)]);
        const unsigned keys = in.byte();
        for (unsigned k = 0; k <= keys % 4; ++k) {
            const unsigned key = in.byte();
            if (key % 5 == 0 && !text.empty())
                text.pop_back();
            else
                text.push_back(static_cast<char>('a' + key % 26));
            op.typed.push_back(text);
        }
        op.endEdit = keys & 4;
        break;
    }
    case Op::Change:
        op.row = 1 + static_cast<int>(in.byte() % static_cast<unsigned>(count + 1));
        [[fallthrough]];
    case Op::Add:
        for (auto& t : op.texts)
            t = in.text();
        break;
    case Op::Delete:
        if (count == 0)
            op.kind = Op::Undo;
        else
            op.row = 1 + static_cast<int>(in.byte() % static_cast<unsigned>(count));
        break;
    default:
        break;
    }
    return op;
}

// The journal of the document as the window's keeper writes it, in memory: a frame for each
// command, undo and redo; a save begins again with every step of the history.
class MemoryJournal : private core::DocumentListener {
public:
    explicit MemoryJournal(core::Document& d) : d_(d) { d_.addListener(this); }
    ~MemoryJournal() { d_.removeListener(this); }
    const std::string& bytes() const { return bytes_; }

    // The table whole, with every step of the history, as after a compaction.
    void wholeTable() { begin(); }

private:
    void begin()
    {
        fmt::BaseFields base;
        base.kind = fmt::kTableBase;
        std::string payload = fmt::basePayload(base);
        fmt::appendTable(payload, d_.table(), d_.recordCount());
        bytes_ = fmt::journalHeader() + fmt::frame(payload) + fmt::historySection(0, d_.history(), true) +
                 fmt::frame(fmt::markPayload(0, d_.changeMark()));
    }

    void changed(const core::Document& d, const core::DocumentChange& change) override
    {
        using Kind = core::DocumentChange::Kind;
        switch (change.kind) {
        case Kind::Command:
            bytes_ += fmt::frame(fmt::commandPayload(++ms_, *change.step, change.typedOn));
            break;
        case Kind::Undo:
        case Kind::Redo:
            bytes_ += fmt::frame(fmt::turnPayload(++ms_, change.kind == Kind::Redo, d.recordCount()));
            break;
        case Kind::OnDisk:
            begin();
            break;
        case Kind::Writing:
        case Kind::Renamed:
        case Kind::Recovered:
            break;
        }
    }

    core::Document& d_;
    std::string bytes_;
    std::int64_t ms_ = 0;
};

// The journal's bytes replayed as recovery replays them.
std::string replayDifferences(const std::string& bytes, const Tracked& t)
{
    const fmt::Scan scan = fmt::scan(bytes, [](const fmt::BaseFrame& base) {
        fmt::Extent extent;
        extent.recordCount = base.recordCount;
        extent.rows = base.rows;
        return extent;
    });
    if (!scan.journal || scan.tailCut || scan.base.kind != fmt::kTableBase)
        return "the journal does not scan whole";
    core::ProductTable table;
    int recordCount = 0;
    if (!fmt::loadTable(std::string_view(bytes).substr(scan.base.tableAt, scan.base.tableSize), table, recordCount))
        return "its table does not load";
    fmt::Extent extent = scan.baseExtent;
    extent.recordCount = recordCount;
    extent.rows = std::max<std::int64_t>({scan.baseExtent.rows, table.storedRows() - 1, recordCount});
    fmt::Replay replay(table, recordCount);
    for (std::size_t i = 0; i < scan.changes.size(); ++i) {
        fmt::Change change;
        if (!fmt::parseChange(std::string_view(bytes).substr(scan.changes[i], scan.lengths[i]), extent, change))
            return "change " + std::to_string(i) + " does not parse";
        if (!replay.apply(change))
            return "change " + std::to_string(i) + " does not replay";
    }
    core::History history;
    int mark = 0;
    replay.finish(table, recordCount, history, mark);
    return history_model::recoveredDifferences(table, recordCount, std::move(history), t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096)
        return 0;
    Input in{data, data + size};
    Table start;
    for (int r = 1, n = static_cast<int>(in.byte() % 5); r <= n; ++r) {
        for (auto& text : start.at(r))
            text = in.text();
        start.recordCount = r;
    }
    core::Document d;
    MemoryJournal journal(d);
    core::ProductTable loaded = history_model::productTable(start);
    d.openInto(loaded, start.recordCount, {});
    Tracked t(start);
    while (!in.empty()) {
        const Op op = nextOp(in, t.model);
        history_model::applyToDocument(d, op);
        t.apply(op);
        require(history_model::differences(d, t.model), history_model::name(op.kind));
        if (in.byte() % 16 == 15) {
            journal.wholeTable();
            t.low = t.model.first();
            t.high = t.model.last();
        }
    }
    require(replayDifferences(journal.bytes(), t), "the journal replayed");
    return 0;
}
