// Undo and redo on the document against a plain model (history_model.h): random commands,
// saves and turns, each followed by a look at the table, what can be undone and redone, and the
// mark; a new command after undo; a save in the middle of a cell edit; the memory limit.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/document.h"
#include "core/journal_format.h"
#include "core/product_record.h"
#include "history_model.h"
#include "test_seed.h"

namespace {

using history_model::Model;
using history_model::Op;
using history_model::Table;

void open(core::Document& d, const Table& t)
{
    core::ProductTable loaded = history_model::productTable(t);
    d.openInto(loaded, t.recordCount, {"/lists/opened.dat", {}, {}, {}});
}

// The records as a file holds them, for comparing byte for byte.
std::string recordBytes(const core::ProductTable& table, int recordCount)
{
    std::string bytes;
    for (int r = 1; r <= recordCount; ++r) {
        core::ProductTextViews texts;
        for (int c = 0; c < 5; ++c)
            texts[static_cast<std::size_t>(c)] = table.cell(c, r);
        core::TProduct record;
        core::encodeProduct(record, texts);
        bytes.append(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
    }
    return bytes;
}

TEST(History, RandomCommandsUndoAndRedoAgreeWithTheModel)
{
    const unsigned seed = test_seed::drawn("trial t draws from seed + t");
    for (unsigned trial = 0; trial < 40; ++trial) {
        std::mt19937 rng(seed + trial);
        const Table start = history_model::randomTable(rng, static_cast<int>(rng() % 8));
        core::Document d;
        open(d, start);
        const std::string opened = recordBytes(d.table(), d.recordCount());
        Model m(start);
        for (int i = 0; i < 250; ++i) {
            const Op op = history_model::randomOp(rng, m);
            history_model::applyToDocument(d, op);
            m.apply(op);
            const std::string diff = history_model::differences(d, m);
            ASSERT_EQ(diff, "") << "seed " << seed + trial << ", command " << i << ": " << history_model::name(op.kind);
        }
        const long long end = m.last();
        while (d.history().canUndo()) {
            history_model::turnDocument(d, false);
            m.apply({Op::Undo});
            ASSERT_EQ(history_model::differences(d, m), "") << "seed " << seed + trial << ", undoing all";
        }
        EXPECT_EQ(m.index(), 0) << "seed " << seed + trial << ": not every step could be undone";
        EXPECT_EQ(history_model::tableDifferences(d.table(), d.recordCount(), start), "") << "seed " << seed + trial;
        EXPECT_EQ(recordBytes(d.table(), d.recordCount()), opened) << "seed " << seed + trial;
        while (d.history().canRedo()) {
            history_model::turnDocument(d, true);
            m.apply({Op::Redo});
            ASSERT_EQ(history_model::differences(d, m), "") << "seed " << seed + trial << ", redoing all";
        }
        EXPECT_EQ(m.index(), end) << "seed " << seed + trial;
    }
}

// Three Adds, two undone, a Change: the two can no longer be redone, and a save among them is
// out of reach for good.
TEST(History, ANewCommandAfterUndoDropsWhatCouldBeRedone)
{
    core::Document d;
    Model m;
    const auto run = [&](const Op& op) {
        history_model::applyToDocument(d, op);
        m.apply(op);
        ASSERT_EQ(history_model::differences(d, m), "") << history_model::name(op.kind);
    };
    for (const char* name : {"Хлеб", "Соль", "Мука"})
        run({Op::Add, 0, 0, {name, "1", "2", "3", ""}});
    run({Op::Save});
    run({Op::Undo});
    run({Op::Undo});
    EXPECT_TRUE(d.history().canRedo());
    run({Op::Change, 0, 1, {"Сахар", "4", "5", "6", "x"}});
    EXPECT_FALSE(d.history().canRedo());
    EXPECT_EQ(d.recordCount(), 1);
    EXPECT_EQ(d.cell(0, 2), "") << "an Add undone came back";
    for (int i = 0; i < 3; ++i)
        run({Op::Undo});
    for (int i = 0; i < 3; ++i)
        run({Op::Redo});
    EXPECT_EQ(d.history().size(), 2u);
    EXPECT_NE(d.changeMark(), 0) << "the saved state is gone, yet the table reads as saved";
}

// A save while a cell is being typed in ends that cell's edit: what is typed after it is a step
// of its own, so that undo goes back to the table as saved, and redo past it does not call a
// table saved that is not.
TEST(History, ASaveEndsTheCellEdit)
{
    for (const Op::Kind save : {Op::Save, Op::SaveAs}) {
        core::Document d;
        Model m;
        const auto run = [&](const Op& op) {
            history_model::applyToDocument(d, op);
            m.apply(op);
            ASSERT_EQ(history_model::differences(d, m), "")
                << history_model::name(save) << ", then " << history_model::name(op.kind);
        };
        Op typing{Op::CellEdit, 1, 2};
        typing.typed = {"1", "12"};
        run(typing);
        run({save});
        typing.typed = {"123"};
        run(typing);
        run({Op::Undo});
        EXPECT_EQ(d.cell(1, 2), "12") << history_model::name(save);
        run({Op::Redo});
        EXPECT_EQ(d.cell(1, 2), "123") << history_model::name(save);
    }
}

// A thousand and more small steps are all kept: undone, they give the table as opened.
TEST(History, AThousandSmallStepsAreAllKept)
{
    std::mt19937 rng(test_seed::fixed(7));
    const Table start = history_model::randomTable(rng, 5);
    core::Document d;
    open(d, start);
    Model m(start);
    for (int i = 0; i < 1500; ++i) {
        Op op{Op::CellEdit, i % 5, 1 + i % 9};
        op.typed = {std::to_string(i)};
        op.endEdit = true;
        if (i % 3 == 0)
            op = {Op::Add, 0, 0, {std::to_string(i), "1", "2", "3", ""}};
        history_model::applyToDocument(d, op);
        m.apply(op);
    }
    ASSERT_EQ(history_model::differences(d, m), "");
    int undone = 0;
    while (d.history().canUndo()) {
        d.undo();
        ++undone;
    }
    EXPECT_EQ(undone, 1500);
    EXPECT_EQ(history_model::tableDifferences(d.table(), d.recordCount(), start), "");
    EXPECT_EQ(d.changeMark(), 0);
}

// Steps that hold a megabyte each: past the history's memory the oldest go, the newest stay,
// and those kept still undo and redo exactly. The opened state is then out of reach.
TEST(History, PastTheMemoryLimitTheOldestStepsGo)
{
    core::Document d;
    Table start;
    start.recordCount = 1;
    start.at(1) = {"start", "1", "2", "3", ""};
    open(d, start);
    Model m(start);
    constexpr int kSteps = 60;
    constexpr std::size_t kText = 1'000'000;  // each step holds the text before and after
    for (int i = 0; i < kSteps; ++i) {
        const Op op{Op::Change, 0, 1, {std::string(kText, static_cast<char>('a' + i % 26)), std::to_string(i), "", "", ""}};
        history_model::applyToDocument(d, op);
        m.apply(op);
        m.dropBelow(d.history().first());  // the model keeps only the states it can check
        ASSERT_EQ(history_model::differences(d, m), "") << "step " << i;
    }
    // 64 MiB over 2 MB a step: 33 steps, give or take one for what a step holds besides.
    const long long kept = m.index() - d.history().first();
    EXPECT_GE(kept, 31);
    EXPECT_LE(kept, 34);
    EXPECT_EQ(d.history().position(), kSteps);
    int undone = 0;
    while (d.history().canUndo()) {
        d.undo();
        m.apply({Op::Undo});
        ++undone;
        ASSERT_EQ(history_model::differences(d, m), "") << "undo " << undone;
    }
    EXPECT_EQ(undone, kept);
    EXPECT_EQ(d.cell(1, 1), std::to_string(kSteps - kept - 1));
    EXPECT_NE(d.changeMark(), 0);
    while (d.history().canRedo()) {
        d.redo();
        m.apply({Op::Redo});
        ASSERT_EQ(history_model::differences(d, m), "");
    }
    EXPECT_EQ(d.cell(1, 1), std::to_string(kSteps - 1));
}

// A compaction may come in the middle of a cell edit: the journal then holds the edit in the
// history's section, and the next keystroke as one more of it. Replayed, that keystroke joins
// the edit, so that one undo takes the whole edit back, as it does in the window.
TEST(History, AKeystrokeAfterTheJournalsSectionJoinsItsCellEdit)
{
    namespace fmt = core::journal_format;
    core::Document d;
    d.add({"Хлеб", "1", "2", "3", ""});
    d.endCellEdit();
    d.setCell(4, 1, "П");
    d.setCell(4, 1, "Пе");  // the edit is still open: the journal compacts here
    fmt::BaseFields base;
    base.kind = fmt::kTableBase;
    std::string payload = fmt::basePayload(base);
    fmt::appendTable(payload, d.table(), d.recordCount());
    std::string bytes = fmt::journalHeader() + fmt::frame(payload) + fmt::historySection(1, d.history(), true);
    d.setCell(4, 1, "Пек");
    bytes += fmt::frame(fmt::setCellPayload(2, 4, 1, "Пек", fmt::kSetCellMore));

    const fmt::Scan scan = fmt::scan(bytes, [](const fmt::BaseFrame& b) {
        fmt::Extent e;
        e.recordCount = b.recordCount;
        e.rows = b.rows;
        return e;
    });
    ASSERT_TRUE(scan.journal);
    ASSERT_EQ(scan.changes.size(), 4u);  // the section, its two steps, the keystroke
    core::ProductTable table;
    int count = 0;
    ASSERT_TRUE(fmt::loadTable(std::string_view(bytes).substr(scan.base.tableAt, scan.base.tableSize), table, count));
    fmt::Extent extent = scan.baseExtent;
    core::History history;
    fmt::Replay replay(table, count);
    for (std::size_t i = 0; i < scan.changes.size(); ++i) {
        fmt::Change change;
        ASSERT_TRUE(fmt::parseChange(std::string_view(bytes).substr(scan.changes[i], scan.lengths[i]), extent, change));
        ASSERT_TRUE(replay.apply(change));
    }
    int mark = 0;
    replay.finish(table, count, history, mark);
    EXPECT_EQ(history.size(), d.history().size()) << "the keystroke became a step of its own";
    core::Document recovered;
    recovered.recover(table, count, "", {}, std::move(history));
    recovered.undo();
    EXPECT_EQ(recovered.cell(4, 1), "") << "one undo took back only part of the cell edit";
}

}  // namespace
