// Recovery replays a journal's changes with the history: what that replay costs and what it
// gives back, against the window that wrote the journal.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/document.h"
#include "core/errors.h"
#include "core/history.h"
#include "core/journal.h"
#include "core/journal_format.h"
#include "core/product_table.h"

namespace {

namespace fs = std::filesystem;
namespace fmt = core::journal_format;

class HistoryReplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "snedar-replay-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::string write(const std::string& name, const std::string& bytes) const
    {
        const std::string path = (dir_ / name).string();
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        EXPECT_TRUE(out.good()) << path;
        return path;
    }

    // Recovers `path` in a child and gives its peak resident memory in bytes; -1 when the
    // child did not recover the journal whole.
    static long long peakOfRecovery(const std::string& path)
    {
        const pid_t child = ::fork();
        if (child == 0) {
            int code = 1;
            try {
                const core::Recovered r = core::recover(path);
                code = r.state == core::JournalState::Restorable && !r.tailCut ? 0 : 2;
            } catch (...) {
                code = 3;
            }
            ::_exit(code);
        }
        int status = 0;
        rusage usage{};
        if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
            return -1;
        return static_cast<long long>(usage.ru_maxrss) * 1024;
    }

    fs::path dir_;
};

// A table base of `rows` records, each named so that a sort moves every one of them.
std::string tableJournal(int rows)
{
    core::ProductTable table;
    table.reserveRows(rows + 1);
    for (int r = 1; r <= rows; ++r) {
        std::string name(1, static_cast<char>('A' + r % 26));  // appended: GCC 12 at -O3 warns wrongly of a + to_string
        name += std::to_string(r);
        table.setCell(0, r, name);
    }
    fmt::BaseFields base;
    base.kind = fmt::kTableBase;
    std::string payload = fmt::basePayload(base);
    fmt::appendTable(payload, table, rows);
    core::History none;
    return fmt::journalHeader() + fmt::frame(payload) + fmt::historySection(0, none, false);
}

// A sort costs its journal a few bytes and its history 4 bytes a row. The window keeps
// the steps within its limit (the larger of 64 MiB and the table's size) and drops the
// oldest; recovery must not need more memory than that to rebuild what the window had,
// or the changes of a big table sorted often cannot be taken back at all.
TEST_F(HistoryReplay, ManySortsRecoverWithinTheWindowsHistoryLimit)
{
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer keeps several bytes of its own for each byte the program touches, and
    // they count in the peak as well.
    GTEST_SKIP() << "the peak would be mostly ThreadSanitizer's";
#endif
    constexpr int kRows = 20'000;
    constexpr int kSorts = 6'000;  // 80 KB of places each: 480 MB for them all
    std::string bytes = tableJournal(kRows);
    for (int i = 0; i < kSorts; ++i)
        bytes += fmt::frame(fmt::sortPayload(
            i + 1, i % 2 == 0 ? core::FirstLetterOrder::Descending : core::FirstLetterOrder::Ascending));
    const std::string path = write("sorted.journal", bytes);

    const long long peak = peakOfRecovery(path);
    ASSERT_GT(peak, 0) << "the journal was not recovered whole";
    // The history the window may hold, the journal read whole, and room for the rest.
    const long long allowed = static_cast<long long>(core::History::kMinLimit) +
                              4 * static_cast<long long>(bytes.size()) + (64ll << 20);
    EXPECT_LT(peak, allowed) << "a journal of " << bytes.size() << " bytes took " << (peak >> 20)
                             << " MiB to recover";
}

// Where the table was last saved is a position the journal states; a step undone below the
// base moves it up by one, a step dropped for memory down by one. A journal stating the
// farthest position there is must be refused or kept in range, never wrap around.
TEST_F(HistoryReplay, ACleanPositionAtTheEdgeOfItsRangeDoesNotWrap)
{
    struct Case {
        long long at;
        bool undoBelow;  // else: two cell edits, the oldest then dropped for memory
    };
    for (const Case& c : {Case{std::numeric_limits<long long>::max(), true},
                          Case{std::numeric_limits<long long>::min(), false}}) {
        SCOPED_TRACE(c.at);
        core::ProductTable table;
        table.setCell(0, 1, "new");
        int count = 1;
        core::History history;
        fmt::Replay replay(table, count);
        fmt::Change clean;
        clean.type = fmt::kHistory;
        clean.clean = c.at;
        ASSERT_TRUE(replay.apply(clean));
        if (c.undoBelow) {
            fmt::Change undo;
            undo.type = fmt::kUndoStep;
            undo.recordCount = 1;
            undo.step.kind = core::StepKind::CellEdit;
            undo.step.row = 1;
            undo.step.before[0] = "old";
            undo.step.after[0] = "new";
            replay.apply(undo);
            int mark = 0;
            replay.finish(table, count, history, mark);
        } else {
            for (const char* text : {"a", "b"}) {
                fmt::Change edit;
                edit.type = fmt::kSetCell;
                edit.row = 1;
                edit.texts[0] = text;
                ASSERT_TRUE(replay.apply(edit));
            }
            int mark = 0;
            replay.finish(table, count, history, mark);
            history.trim(0);
        }
        if (history.clean()) {
            EXPECT_EQ(*history.clean() < 0, c.at < 0) << "now " << *history.clean();
        }
    }
}

// Steps a journal names that do not fit the table (an Add that is not the last record, a Delete
// of a row past them), as the section's history or as a step to undo or redo that the journal
// does not hold, are damage: the window recovered holds no step it cannot undo or redo, and the
// table is the base's.
TEST_F(HistoryReplay, StepsThatDoNotFitTheTableAreNotTaken)
{
    const auto step = [](core::StepKind kind, int row) {
        core::Step s;
        s.kind = kind;
        s.row = row;
        s.before[0] = "Чужая";
        s.after[0] = "Чужая";
        return s;
    };
    const auto section = [](const core::Step& s, bool done) {
        core::History h;
        h.appendSectionStep(s, done);
        h.setClean(done ? 1 : 0);  // the base is where the file was opened
        return fmt::historySection(1, h, true);
    };
    const auto sortTo = [](std::vector<std::uint32_t> to) {
        core::Step s;
        s.kind = core::StepKind::Sort;
        s.row = 1;
        s.to = std::move(to);
        return s;
    };
    const core::History none;
    struct Case {
        const char* name;
        std::string frames;  // after the base
    };
    const Case cases[] = {
        {"an Add named to undo that is not the last record",
         fmt::historySection(1, none, false) +
             fmt::frame(fmt::turnStepPayload(2, false, step(core::StepKind::Add, 1), 2))},
        {"a Delete named to redo of a row past the records",
         fmt::historySection(1, none, false) +
             fmt::frame(fmt::turnStepPayload(2, true, step(core::StepKind::Delete, 5), 2))},
        {"an Add done in the section that is not the last record", section(step(core::StepKind::Add, 2), true)},
        {"a Delete to redo in the section of a row past the records", section(step(core::StepKind::Delete, 5), false)},
        {"a sort done in the section whose places are no order of the rows", section(sortTo({0, 0, 1}), true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::ProductTable table;
        for (int r = 1; r <= 3; ++r)
            table.setCell(0, r, "Запись " + std::to_string(r));
        fmt::BaseFields base;
        base.ms = 1;
        base.kind = fmt::kTableBase;
        std::string payload = fmt::basePayload(base);
        fmt::appendTable(payload, table, 3);
        core::Recovered r = core::recover(write("1-steps.journal", fmt::journalHeader() + fmt::frame(payload) + c.frames));
        ASSERT_EQ(r.state, core::JournalState::Restorable);
        core::Document d;
        d.recover(r.table, r.recordCount, "", {}, std::move(r.history), 0, r.changeMark);
        EXPECT_EQ(d.recordCount(), 3);
        EXPECT_EQ(d.cell(0, 3), "Запись 3");
        std::string failed;  // every step recovered undoes, then redoes
        try {
            while (d.history().canUndo())
                d.undo();
            while (d.history().canRedo())
                d.redo();
        } catch (const core::Exception& e) {
            failed = e.message();
        }
        EXPECT_EQ(failed, "");
    }
}

// The history's section states ChangeMark as the window had it. One no window has (a mark it
// never gives, or none where the table is not the file's) would have the recovered window
// close without asking, and its changes go with the journal.
TEST_F(HistoryReplay, AMarkNoWindowHasIsNotTaken)
{
    for (const int mark : {0, 7}) {
        SCOPED_TRACE(mark);
        core::ProductTable table;
        table.setCell(0, 1, "Новое");
        fmt::BaseFields base;
        base.ms = 1;
        base.kind = fmt::kTableBase;
        std::string payload = fmt::basePayload(base);
        fmt::appendTable(payload, table, 1);
        core::History history;  // one cell edit done since the file was opened
        core::Step edit;
        edit.kind = core::StepKind::CellEdit;
        edit.row = 1;
        edit.before[0] = "Старое";
        edit.after[0] = "Новое";
        history.push(std::move(edit));
        const std::string path = write("1-mark.journal", fmt::journalHeader() + fmt::frame(payload) +
                                                             fmt::historySection(1, history, true) +
                                                             fmt::frame(fmt::markPayload(1, mark)));
        core::Recovered r = core::recover(path);
        ASSERT_EQ(r.state, core::JournalState::Restorable);
        core::Document d;
        d.recover(r.table, r.recordCount, "", {}, std::move(r.history), 0, r.changeMark);
        EXPECT_TRUE(d.changeMark() == core::Document::kChangedMark || d.changeMark() == core::Document::kAddedMark)
            << "ChangeMark " << d.changeMark() << " with the table unsaved";
    }
}

// A journal's first write (its base, the history's section, the first change) torn by a power
// cut within the section: the steps that are left do not lead to the table the base holds, and
// a window that undid them and redid them would not come back to it. The history goes; the
// table stays.
TEST_F(HistoryReplay, AHistoryCutShortIsNotTaken)
{
    core::ProductTable table;
    table.setCell(0, 1, "d");
    fmt::BaseFields base;
    base.ms = 1;
    base.kind = fmt::kTableBase;
    std::string payload = fmt::basePayload(base);
    fmt::appendTable(payload, table, 1);
    core::History history;  // a, b, c, d typed into the cell, each a step of its own
    const char* texts[] = {"a", "b", "c", "d"};
    for (int i = 0; i < 3; ++i) {
        core::Step edit;
        edit.kind = core::StepKind::CellEdit;
        edit.row = 1;
        edit.before[0] = texts[i];
        edit.after[0] = texts[i + 1];
        history.push(std::move(edit));
    }
    const std::string head = fmt::journalHeader() + fmt::frame(payload);
    const std::string section = fmt::historySection(1, history, true) + fmt::frame(fmt::markPayload(1, 555));
    const std::string first = head + section + fmt::frame(fmt::setCellPayload(2, 1, 1, "e"));
    // Cut after the section's second step, and a few bytes into its third: past the frame of
    // where the file was saved, then two frames, each its length and CRC-32 and its payload.
    std::size_t cut = head.size() + fmt::historySection(1, core::History(), false).size();
    for (int i = 0; i < 2; ++i) {
        std::uint32_t length = 0;
        for (int b = 3; b >= 0; --b)
            length = length << 8 | static_cast<unsigned char>(first[cut + static_cast<std::size_t>(b)]);
        cut += fmt::kFrameHead + length;
    }
    core::Recovered r = core::recover(write("1-torn.journal", first.substr(0, cut + 11)));
    ASSERT_EQ(r.state, core::JournalState::Restorable);
    EXPECT_TRUE(r.tailCut);
    core::Document d;
    d.recover(r.table, r.recordCount, "", {}, std::move(r.history), 0, r.changeMark);
    EXPECT_EQ(std::string(d.cell(0, 1)), "d");
    EXPECT_NE(d.changeMark(), 0);
    if (d.history().canUndo()) {
        d.undo();
        d.redo();
    }
    EXPECT_EQ(std::string(d.cell(0, 1)), "d") << "undone and redone, the recovered table does not come back";
}

}  // namespace
