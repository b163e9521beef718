// Undo and redo through the window's journal: a document driven by random commands, saves,
// opens and turns while the journal listens, then recovered from the journal. The recovered
// document is the window's: its table, RecordCount, every step of its history, the place in
// it, where the file was last written, and ChangeMark; and every step undoes and redoes to the
// model's tables (history_model.h). So also near the history's memory limit, where old steps
// go, and with the journal's writes failing for a while. Then the same with the writer killed
// (SIGKILL) at a random moment: what it had done comes back, or that and the command it was in
// (Linux's for now, as is a thread that cannot be had).
#include "platform/change_journal.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document.h"
#include "core/file_identity.h"
#include "core/journal.h"
#include "core/journal_format.h"
#include "core/journal_recovery.h"
#include "core/product_record.h"
#include "core/history_model.h"
#include "support/document_access.h"
#include "core/test_seed.h"
#ifndef _WIN32
#include "support/children.h"
#endif
#include "platform/message_boxes.h"
#include "support/system_files.h"

namespace {

namespace fs = std::filesystem;
using history_model::Model;
using history_model::Op;
using history_model::Table;
using history_model::Tracked;

// Writes the table's records as Save does (a new file put in place of the old) and says what
// the file does not hold: texts cut to their field, cells past the records.
core::TableOnDisk writeTable(const core::Document& d, const std::string& path)
{
    std::string bytes;
    core::TableOnDisk disk;
    disk.path = path;
    for (int r = 1; r <= d.recordCount(); ++r) {
        core::ProductTextViews texts;
        for (int c = 0; c < 5; ++c)
            texts[static_cast<std::size_t>(c)] = d.cell(c, r);
        core::TProduct record;
        core::encodeProduct(record, texts);
        const core::ProductTexts back = core::decodeProduct(record);
        for (int c = 0; c < 5; ++c)
            if (back[static_cast<std::size_t>(c)] != texts[static_cast<std::size_t>(c)])
                disk.notWritten.emplace_back(c, r);
        bytes.append(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
    }
    for (int r = d.recordCount() + 1; r < d.table().storedRows(); ++r)
        for (int c = 0; c < 5; ++c)
            if (!d.cell(c, r).empty())
                disk.notWritten.emplace_back(c, r);
    const std::string part = path + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    support::putInPlace(part, path);
    disk.identity = core::identify(path, true);
    disk.noted = {path, disk.identity, false};
    return disk;
}

void openTable(core::Document& d, const Table& t, const std::string& path)
{
    core::Document scratch;  // the file is written from a document holding the table
    core::ProductTable loaded = history_model::productTable(t);
    scratch.openInto(loaded, t.recordCount, {});
    const core::TableOnDisk disk = writeTable(scratch, path);
    core::ProductTable table = history_model::productTable(t);
    d.setFileName(path);
    d.openInto(table, t.recordCount, disk);
}

// The command on the document, saves writing real files in `folder`; an Open reads the file
// as `m` last saved it. Past the history's limit the document undoes less far than the model
// that planned the commands: a Delete planned of a row the document no longer has is left out,
// as the window offers none.
void run(core::Document& d, const Op& op, const std::string& folder, int& saveAs, const Model& m)
{
    if (op.kind == Op::Open) {
        openTable(d, m.saved(), folder + "/list.dat");
        return;
    }
    if (op.kind == Op::Delete && op.row > d.recordCount())
        return;
    core::TableOnDisk disk;
    if (op.kind == Op::Save)
        disk = writeTable(d, folder + "/list.dat");
    else if (op.kind == Op::SaveAs)
        disk = writeTable(d, folder + "/copy" + std::to_string(++saveAs) + ".dat");
    history_model::applyToDocument(d, op, disk);
}

std::vector<std::string> journalsIn(const std::string& state)
{
    std::vector<std::string> found;
    if (fs::exists(state + "/snedar"))
        for (const auto& entry : fs::directory_iterator(state + "/snedar"))
            if (entry.path().extension() == ".journal")
                found.push_back(entry.path().string());
    return found;
}

// What the journal file's base is (a snapshot after a compaction).
core::journal_format::BaseKind baseKind(const std::string& journal)
{
    std::ifstream in(journal, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return core::journal_format::scan(bytes, [](const core::journal_format::BaseFrame&) {
               return core::journal_format::Extent{};
           }).base.kind;
}

// What differs between a recovery and the model: the table, then the history (see
// history_model::recoveredDifferences).
std::string recoveryDifferences(core::Recovered r, const Tracked& t)
{
    if (r.state != core::JournalState::Restorable)
        return "not restorable";
    return history_model::recoveredDifferences(r.table, r.recordCount, std::move(r.history), t);
}

// The same for the journal in `state`: none is left only where nothing was done since the
// table was last written, which its file then holds.
std::string recoveryDifferences(const std::string& state, const Tracked& t)
{
    const std::vector<std::string> journals = journalsIn(state);
    if (journals.empty())
        return t.journaled ? "no journal" : "";
    if (journals.size() == 1)
        return recoveryDifferences(core::recover(journals[0]), t);
    // Killed while a save put a new journal in place of the old: the start offers the newest.
    const std::vector<core::JournalInfo> offered = core::abandonedJournals(state + "/snedar");
    if (journals.size() > 2 || offered.empty())
        return std::to_string(journals.size()) + " journals";
    return recoveryDifferences(core::recover(offered.front().path), t);
}

// The journal the start would offer in `state`: the only one, or the newest of two (killed
// while a save put a new journal in place of the old); empty when there is none.
std::string offeredJournal(const std::string& state)
{
    const std::vector<std::string> journals = journalsIn(state);
    if (journals.size() <= 1)
        return journals.empty() ? std::string() : journals[0];
    const std::vector<core::JournalInfo> offered = core::abandonedJournals(state + "/snedar");
    return offered.empty() ? std::string() : offered.front().path;
}

// What differs between the document recovered from the journal in `state` and the window's
// document `want`: none is left only where nothing was unsaved.
std::string documentDifferences(const std::string& state, const core::Document& want)
{
    const std::string journal = offeredJournal(state);
    if (journal.empty())
        return want.changeMark() == 0 ? "" : "no journal, with changes unsaved";
    core::Recovered r = core::recover(journal);
    if (r.state != core::JournalState::Restorable)
        return "not restorable";
    core::Document got;
    got.recover(r.table, r.recordCount, r.currentFileName, r.noted, std::move(r.history), r.lastChangeMs,
                r.changeMark);
    return history_model::documentDifferences(got, want);
}

class HistoryJournal : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        support::setStateFolder(dir_.path().toStdString());
        platform::message_seam::intercept(true);
    }
    void TearDown() override
    {
        EXPECT_TRUE(platform::message_seam::shown().empty()) << "a box was shown: the journal failed";
        platform::message_seam::shown().clear();
        platform::message_seam::intercept(false);
    }
    std::string folder() const { return dir_.path().toStdString(); }

    // Runs `ops` on a document opened on `start` with the journal listening, and recovers
    // the journal left behind.
    // Every `pauseEvery` commands the run waits a little, as a user does: the base file's copy
    // is done aside meanwhile, and only then may a compaction begin.
    // With `calls`, the journal's file calls; `trimmed` tells whether the window's history
    // dropped old steps for memory.
    std::string runAndRecover(const Table& start, const std::vector<Op>& ops, Tracked& t, bool* compacted = nullptr,
                              std::size_t pauseEvery = 0, const core::FileCalls* calls = nullptr,
                              bool* trimmed = nullptr)
    {
        fs::remove_all(folder() + "/snedar");
        int saveAs = 0;
        core::Document d;
        {
            platform::ChangeJournal journal(d);
            if (calls)
                journal.useCalls(*calls);
            openTable(d, start, folder() + "/list.dat");
            for (std::size_t i = 0; i < ops.size(); ++i) {
                run(d, ops[i], folder(), saveAs, t.model);
                t.apply(ops[i]);
                if (trimmed && d.history().first() > 0)
                    *trimmed = true;
                if (pauseEvery && i % pauseEvery == pauseEvery / 2)
                    QTest::qWait(10);
            }
            if (const std::string diff = history_model::differences(d, t.model); !diff.empty())
                return "the document itself: " + diff;
        }
        const std::vector<std::string> journals = journalsIn(folder());
        if (compacted)
            *compacted = journals.size() == 1 && baseKind(journals[0]) == core::journal_format::kSnapshotBase;
        if (const std::string diff = documentDifferences(folder(), d); !diff.empty())
            return "against the window: " + diff;
        // The model keeps every step; past the limit the window's history is the measure.
        if (offeredJournal(folder()).empty() || d.history().first() > 0)
            return "";
        return recoveryDifferences(folder(), t);
    }

    QTemporaryDir dir_;
};

Table threeRecords()
{
    Table t;
    t.at(1) = {"Хлеб", "1", "30", "3", "Пекарня"};
    t.at(2) = {"Соль", "2", "15", "365", ""};
    t.at(3) = {"Аджика", "1", "90", "60", "Завод"};
    t.recordCount = 3;
    return t;
}

// Saves between steps, undo past a save (the journal then writes whole steps), a Save As, a
// save with steps left to redo, redo past what the journal saw, to the table as saved too;
// recovered after every one.
TEST_F(HistoryJournal, SavesUndoAndRedoPastThemRecoverTheHistory)
{
    Op edit{Op::CellEdit, 2, 5};
    edit.typed = {"7", "75"};
    const std::vector<Op> ops = {
        {Op::Add, 0, 0, {"Мука", "1", "50", "180", ""}},
        edit,
        {Op::Save},
        {Op::Change, 0, 2, {"Сахар", "1", "70", "700", "Завод"}},
        {Op::Undo}, {Op::Undo}, {Op::Undo},  // the last two below the save
        {Op::Redo}, {Op::Redo}, {Op::Redo},
        {Op::SaveAs},
        {Op::Undo}, {Op::Undo},
        {Op::Save},  // steps left to redo that this journal never saw
        {Op::Redo}, {Op::Redo},
        {Op::SortDown}, {Op::SortUp}, {Op::Delete, 0, 1},
        {Op::Undo}, {Op::Undo}, {Op::Undo}, {Op::Undo}, {Op::Redo},
        {Op::Add, 0, 0, {"Кефир", "3", "70", "2", ""}},
        {Op::Undo}, {Op::Undo}, {Op::Undo}, {Op::Undo}, {Op::Undo}, {Op::Undo}, {Op::Undo}, {Op::Undo},
        {Op::Redo}, {Op::Save}, {Op::Undo},
        {Op::SaveAs},  // the table as saved is one redo away, past what the new journal holds
        {Op::Redo},
        edit,
    };
    for (std::size_t n = 0; n <= ops.size(); ++n) {
        Tracked t(threeRecords());
        EXPECT_EQ(runAndRecover(threeRecords(), std::vector<Op>(ops.begin(), ops.begin() + static_cast<long>(n)), t),
                  "")
            << "after " << n << " commands, the last " << (n ? history_model::name(ops[n - 1].kind) : "none");
    }
}

// Random commands, saves and turns, of random length so that a run ends anywhere; the changes
// soon outgrow so small a table, and compactions put the whole history in the journal.
TEST_F(HistoryJournal, RandomCommandsRecoverTheHistory)
{
    const unsigned seed = test_seed::drawn("trial t draws from seed + t");
    int compactions = 0;
    for (unsigned trial = 0; trial < 24; ++trial) {
        std::mt19937 rng(seed + trial);
        const Table start = history_model::randomTable(rng, static_cast<int>(rng() % 6));
        Tracked t(start);
        Model planner(start);  // draws the commands as the run will see them
        std::vector<Op> ops;
        // Every other run saves nothing: its changes pile up until the journal compacts them.
        const bool saves = trial % 2 == 0;
        for (int i = 1 + static_cast<int>(rng() % (saves ? 160 : 300)); i > 0; --i) {
            Op op = history_model::randomOp(rng, planner);
            if (!saves && (op.kind == Op::Save || op.kind == Op::SaveAs))
                op.kind = Op::Undo;
            ops.push_back(op);
            planner.apply(ops.back());
        }
        bool compacted = false;
        EXPECT_EQ(runAndRecover(start, ops, t, &compacted, 30), "") << "seed " << seed + trial;
        compactions += compacted;
    }
    std::cout << "[ figures  ] journals left compacted: " << compactions << " of 24\n";
    EXPECT_GT(compactions, 0) << "no run was long enough for a compaction";
}

// Opens among the commands: each starts an empty history on the file as last saved.
TEST_F(HistoryJournal, RandomCommandsWithOpensRecoverTheWindow)
{
    const unsigned seed = test_seed::drawn("trial t draws from seed + t");
    int opens = 0;
    for (unsigned trial = 0; trial < 12; ++trial) {
        std::mt19937 rng(seed + trial);
        const Table start = history_model::randomTable(rng, static_cast<int>(rng() % 6));
        Tracked t(start);
        Model planner(start);
        std::vector<Op> ops;
        for (int i = 1 + static_cast<int>(rng() % 200); i > 0; --i) {
            ops.push_back(history_model::randomOp(rng, planner, true));
            opens += ops.back().kind == Op::Open;
            planner.apply(ops.back());
        }
        EXPECT_EQ(runAndRecover(start, ops, t, nullptr, 40), "") << "seed " << seed + trial;
    }
    EXPECT_GT(opens, 0) << "no run opened the file";
}

// With the history's limit at 256 KiB, steps of tens of kilobytes soon pass it: the window drops
// its oldest, and the recovery must drop the very same ones, and no other.
constexpr std::size_t kSmallLimit = 256 << 10;

TEST_F(HistoryJournal, NearTheMemoryLimitTheRecoveryKeepsTheWindowsSteps)
{
    const unsigned seed = test_seed::drawn("trial t draws from seed + t");
    core::DocumentTestAccess::setMinHistoryLimit(kSmallLimit);
    bool trimmed = false;
    for (unsigned trial = 0; trial < 3; ++trial) {
        std::mt19937 rng(seed + trial);
        const Table start = history_model::randomTable(rng, 3);
        Tracked t(start);
        Model planner(start);
        std::vector<Op> ops;
        for (int i = 0; i < 60; ++i) {
            Op op = history_model::randomOp(rng, planner);
            const std::string big((8u << 10) + rng() % 4096, static_cast<char>('a' + rng() % 26));
            if (i % 6 == 0) {
                op = Op{Op::Change, 0, 1 + static_cast<int>(rng() % 3)};
                for (auto& text : op.texts)
                    text = big;
            } else if (i % 6 == 3) {
                // Typed long, then cut short: the cell's string keeps the room it grew to.
                op = Op{Op::CellEdit, static_cast<int>(rng() % 5), 1 + static_cast<int>(rng() % 3)};
                op.typed = {big, big.substr(0, 3)};
                op.endEdit = true;
            } else if (i % 10 == 9) {
                op = Op{Op::Save};  // the history written whole into the new journal
            }
            ops.push_back(op);
            planner.apply(ops.back());
        }
        EXPECT_EQ(runAndRecover(start, ops, t, nullptr, 0, nullptr, &trimmed), "") << "seed " << seed + trial;
    }
    core::DocumentTestAccess::setMinHistoryLimit(core::History::kMinLimit);
    EXPECT_TRUE(trimmed) << "the history never passed its limit";
}

// The journal's writes fail for a while (a full disk), then work again: the window says so
// once and goes on, and the journal catches up, so that nothing of it is lost.
TEST_F(HistoryJournal, WritesThatFailForAWhileLoseNothing)
{
    const unsigned seed = test_seed::drawn("trial t draws from seed + t");
    std::atomic<int> failures{0};
    for (unsigned trial = 0; trial < 6; ++trial) {
        std::mt19937 rng(seed + trial);
        const Table start = history_model::randomTable(rng, 4);
        Tracked t(start);
        Model planner(start);
        std::vector<Op> ops;
        for (int i = 0; i < 120; ++i) {
            ops.push_back(history_model::randomOp(rng, planner));
            planner.apply(ops.back());
        }
        std::atomic<int> writes{0};  // the idle sync runs on a thread of its own
        const int from = 5 + static_cast<int>(rng() % 40);
        const int until = from + 1 + static_cast<int>(rng() % 30);
        core::FileCalls calls;
        calls.write = [&](int fd, const void* buffer, std::size_t size) -> ssize_t {
            const int n = ++writes;
            if (n >= from && n < until) {
                ++failures;
                errno = ENOSPC;
                return -1;
            }
            return core::FileCalls::system().write(fd, buffer, size);
        };
        calls.fdatasync = [&](int fd) {
            if (const int n = writes; n >= from && n < until) {
                errno = EIO;
                return -1;
            }
            return core::FileCalls::system().fdatasync(fd);
        };
        EXPECT_EQ(runAndRecover(start, ops, t, nullptr, 0, &calls), "") << "seed " << seed + trial;
        platform::message_seam::shown().clear();  // the failure is said, once
    }
    EXPECT_GT(failures.load(), 0) << "no write failed";
}

// After a compaction the journal holds every step, those before the last save too.
TEST_F(HistoryJournal, ACompactionKeepsTheStepsBeforeTheSave)
{
    std::vector<Op> ops;
    ops.push_back({Op::Add, 0, 0, {"Мука", "1", "50", "180", ""}});
    ops.push_back({Op::Save});
    for (int i = 0; i < 200; ++i)
        ops.push_back({Op::Change, 0, 1 + i % 4, {"Строка " + std::to_string(i), std::string(40, 'x'), "", "", ""}});
    // A compaction waits for the file's copy aside; on a busy machine a run may end before
    // that copy did, so it runs again, pausing longer.
    Tracked t(threeRecords());
    bool compacted = false;
    for (int pauseEvery = 50; pauseEvery >= 10 && !compacted; pauseEvery -= 20) {
        t = Tracked(threeRecords());
        EXPECT_EQ(runAndRecover(threeRecords(), ops, t, &compacted, static_cast<std::size_t>(pauseEvery)), "");
    }
    EXPECT_TRUE(compacted) << "200 changes did not compact the journal";
    t.low = 0;  // every step is in the snapshot's history, down to the table as opened
    EXPECT_EQ(recoveryDifferences(folder(), t), "");
}

// A listener told before the journal (as the window's grid is) that fails on a change: the
// document has made the change, and the journal must still hear of it.
TEST_F(HistoryJournal, AListenerThatFailsKeepsNoChangeFromTheJournal)
{
    struct Failing : core::DocumentListener {
        bool armed = false;
        void changed(const core::Document&, const core::DocumentChange&) override
        {
            if (std::exchange(armed, false))
                throw std::bad_alloc();
        }
    } failing;
    core::Document d;
    d.addListener(&failing);
    {
        platform::ChangeJournal journal(d);
        openTable(d, threeRecords(), folder() + "/list.dat");
        d.add({"Мука", "1", "50", "180", ""});
        failing.armed = true;
        EXPECT_THROW(d.setRow(2, {"Сахар", "1", "70", "700", "Завод"}), std::bad_alloc);
        d.setCell(4, 3, "Другой завод");
        journal.sync();
    }
    d.removeListener(&failing);
    EXPECT_EQ(documentDifferences(folder(), d), "");
}

// ---- The journal catching up ----

// A journal left behind by a sync that failed catches up on the next idle second, journaling
// the history whole. A sort being undone then has lent its places to the reorder the window
// builds a slice at a time, its events going on meanwhile: the journal must still hold them,
// or the sort comes back as one that moved nothing.
TEST_F(HistoryJournal, CatchingUpWhileASortIsUndoneKeepsItsPlaces)
{
    std::mt19937 rng(test_seed::fixed(11, "the table"));
    const Table start = history_model::randomTable(rng, 40);
    std::atomic<bool> failing{false};
    std::atomic<int> failed{0};
    core::FileCalls calls;
    calls.fdatasync = [&](int fd) {
        if (failing) {
            ++failed;
            errno = EIO;
            return -1;
        }
        return core::FileCalls::system().fdatasync(fd);
    };
    core::Document d;
    {
        platform::ChangeJournal journal(d);
        journal.useCalls(calls);
        openTable(d, start, folder() + "/list.dat");
        d.sortNow(core::FirstLetterOrder::Descending);
        ASSERT_FALSE(d.history().toUndo().to.empty()) << "the sort moved no row";
        failing = true;
        journal.sync();
        failing = false;
        ASSERT_GT(failed, 0) << "the sync did not fail";
        core::Document::Turn turn = d.startUndo();
        ASSERT_NE(turn.reorder(), nullptr);
        QTest::qWait(1500);  // the window's events go on while the new order is built: the idle second passes
        d.finish(turn);
        journal.sync();
    }
    platform::message_seam::shown().clear();
    EXPECT_EQ(documentDifferences(folder(), d), "");
}

// True when `fd` is open on a file whose name ends with ".snapshot.part" (named so when made).
bool snapshotPart(int fd)
{
    return support::nameOfOpenFile(fd).ends_with(".snapshot.part");
}

// The copy of the opened file beside the journal syncs the journal's first bytes before the
// folder. When that sync fails, the system may have dropped those bytes, and a later sync that
// succeeds does not bring them back: the journal is taken whole anew.
TEST_F(HistoryJournal, AJournalSyncThatFailsBesideTheCopyIsNotTakenForDone)
{
    std::atomic<bool> copied{false};
    std::atomic<int> failed{0};
    core::FileCalls calls;
    calls.fdatasync = [&](int fd) {
        if (snapshotPart(fd)) {
            copied = true;  // the copy is complete; the journal's sync comes next
        } else if (copied && !support::journalIn(folder() + "/snedar", fd).empty() && failed++ == 0) {
            errno = EIO;
            return -1;
        }
        return core::FileCalls::system().fdatasync(fd);
    };
    core::Document d;
    {
        platform::ChangeJournal journal(d);
        journal.useCalls(calls);
        openTable(d, threeRecords(), folder() + "/list.dat");
        d.add({"Мука", "1", "50", "180", ""});
        ASSERT_TRUE(QTest::qWaitFor([&] { return failed > 0; }, 5000)) << "the copy did not sync the journal";
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return baseKind(journal.path()) == core::journal_format::kTableBase; }, 5000))
            << "the journal whose sync failed was kept as it is";
        journal.sync();
    }
    platform::message_seam::shown().clear();
    EXPECT_EQ(documentDifferences(folder(), d), "");
}

// A journal that falls behind and catches up while journals cannot be removed (unlink fails):
// no older journal of the window, holding the table as it was before, may be offered while the
// window lives, nor outlive the journal that took its place.
TEST_F(HistoryJournal, AJournalLeftBehindThatCannotBeRemovedIsNotOffered)
{
    std::atomic<bool> full{false}, removalFails{false};
    core::FileCalls calls;
    calls.write = [&](int fd, const void* data, std::size_t size) -> ssize_t {
        if (full) {
            errno = ENOSPC;
            return -1;
        }
        return core::FileCalls::system().write(fd, data, size);
    };
    calls.unlink = [&](const char* name) {
        if (removalFails && std::string_view(name).ends_with(".journal")) {
            errno = EIO;
            return -1;
        }
        return core::FileCalls::system().unlink(name);
    };
    core::Document d;
    platform::ChangeJournal journal(d);
    journal.useCalls(calls);
    openTable(d, threeRecords(), folder() + "/list.dat");
    d.add({"Мука", "1", "50", "180", ""});
    full = true;
    d.add({"Сахар", "1", "70", "700", ""});  // the journal falls behind
    full = false;
    removalFails = true;
    d.add({"Соль", "1", "15", "365", ""});  // caught up in a new file; the old one stays
    removalFails = false;
    EXPECT_TRUE(core::abandonedJournals(folder() + "/snedar").empty()) << "a live window's journal is offered";
    d.add({"Кефир", "3", "70", "2", ""});
    journal.discard();
    platform::message_seam::shown().clear();
    EXPECT_EQ(journalsIn(folder()), std::vector<std::string>{}) << "a journal outlived the window's end";
}

#ifndef _WIN32  // The stack a new thread asks for is set through glibc's default attributes.
// No thread can be made (the memory for its stack is not to be had): the journal's work aside
// (the opened file's copy, the idle sync) cannot run, and still no change is lost and nothing
// fails that the window does.
TEST_F(HistoryJournal, NoThreadToBeHadLosesNoChange)
{
    pthread_attr_t defaults;
    ASSERT_EQ(::pthread_getattr_default_np(&defaults), 0);
    pthread_attr_t huge;
    ::pthread_attr_init(&huge);
    ::pthread_attr_setstacksize(&huge, std::size_t{1} << 46);  // more than the address space holds
    core::Document d;
    {
        platform::ChangeJournal journal(d);
        openTable(d, threeRecords(), folder() + "/list.dat");
        ASSERT_EQ(::pthread_setattr_default_np(&huge), 0);
        EXPECT_NO_THROW(d.add({"Мука", "1", "50", "180", ""}));  // the first change: the file is copied aside
        EXPECT_NO_THROW(QTest::qWait(1500));                     // the idle sync
        EXPECT_NO_THROW(d.setCell(4, 2, "Завод"));
        ::pthread_setattr_default_np(&defaults);
        journal.sync();
    }
    ::pthread_setattr_default_np(&defaults);
    ::pthread_attr_destroy(&huge);
    ::pthread_attr_destroy(&defaults);
    EXPECT_EQ(documentDifferences(folder(), d), "");
}

#endif

// ---- Killed while it works ----
#ifndef _WIN32  // Linux's for now: the writer is killed with SIGKILL.

constexpr int kKilledOps = 1500;

// Random commands, opens among them, and now and then a Change of tens of kilobytes, so that
// the history passes its limit (kSmallLimit, in the child and here) in a long run.
std::vector<Op> killedOps(unsigned seed, const Table& start, int count)
{
    std::mt19937 rng(seed);
    Model planner(start);
    std::vector<Op> ops;
    for (int i = 0; i < count; ++i) {
        Op op = history_model::randomOp(rng, planner, true);
        if (rng() % 8 == 0) {
            op = Op{Op::Change, 0, 1};
            for (auto& text : op.texts)
                text = std::string(12u << 10, static_cast<char>('a' + rng() % 26));
        }
        ops.push_back(op);
        planner.apply(ops.back());
    }
    return ops;
}

// The window's document after the first `n` of `ops` (and `partial`, the command in flight,
// when given), made again here with the files in `folder`; what differs from the document
// recovered from the journal in `state`.
std::string againstWindow(const std::string& state, const std::string& folder, const Table& start,
                          const std::vector<Op>& ops, int n, const Op* partial, bool* trimmed = nullptr)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
    core::Document d;
    Model m(start);
    openTable(d, start, folder + "/list.dat");
    int saveAs = 0;
    for (int i = 0; i < n; ++i) {
        run(d, ops[static_cast<std::size_t>(i)], folder, saveAs, m);
        m.apply(ops[static_cast<std::size_t>(i)]);
    }
    if (partial)
        run(d, *partial, folder, saveAs, m);
    if (trimmed)
        *trimmed = d.history().first() > 0;
    return documentDifferences(state, d);
}

Table killedStart(unsigned seed)
{
    std::mt19937 rng(seed ^ 0x5eedu);
    return history_model::randomTable(rng, 4);
}

// The child runs the commands of its seed with the journal listening, and writes the number
// done to its pipe after each; it waits to be killed.
[[noreturn]] void runKilledChild(const char* folder, unsigned seed, int fd)
{
    core::DocumentTestAccess::setMinHistoryLimit(kSmallLimit);
    support::setStateFolder(std::string(folder) + "/state");
    platform::message_seam::intercept(true);
    const Table start = killedStart(seed);
    const std::vector<Op> ops = killedOps(seed, start, kKilledOps);
    core::Document d;
    platform::ChangeJournal journal(d);
    openTable(d, start, std::string(folder) + "/list.dat");
    int saveAs = 0;
    Model m(start);
    for (int i = 0; i < kKilledOps; ++i) {
        run(d, ops[static_cast<std::size_t>(i)], folder, saveAs, m);
        m.apply(ops[static_cast<std::size_t>(i)]);
        if (!platform::message_seam::shown().empty())
            std::_Exit(3);
        const int done = i + 1;
        if (::write(fd, &done, sizeof done) != sizeof done)
            std::_Exit(4);
    }
    for (;;)
        ::pause();
}

TEST_F(HistoryJournal, AKilledWriterLosesNoStepItFinished)
{
    if (const char* child = std::getenv("SNEDAR_HISTORY_CHILD"))
        runKilledChild(child, static_cast<unsigned>(std::strtoul(std::getenv("SNEDAR_HISTORY_SEED"), nullptr, 10)),
                       std::atoi(std::getenv("SNEDAR_HISTORY_FD")));
    const unsigned seed = test_seed::drawn("kill delays; trial t's commands from seed + t");
    core::DocumentTestAccess::setMinHistoryLimit(kSmallLimit);
    struct Restore {
        ~Restore() { core::DocumentTestAccess::setMinHistoryLimit(core::History::kMinLimit); }
    } restore;
    std::mt19937 delays(seed);
    constexpr int kTrials = 8;
    int midway = 0, inFlightFound = 0, saveCut = 0, trimmedRuns = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        const unsigned trialSeed = seed + static_cast<unsigned>(trial);
        const std::string trialFolder = folder() + "/t" + std::to_string(trial);
        fs::create_directories(trialFolder + "/state");
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        support::Child child;
        ASSERT_GE(child.pid(), 0);
        if (child.pid() == 0) {
            ::close(fds[0]);
            ::setenv("SNEDAR_HISTORY_CHILD", trialFolder.c_str(), 1);
            ::setenv("SNEDAR_HISTORY_SEED", std::to_string(trialSeed).c_str(), 1);
            ::setenv("SNEDAR_HISTORY_FD", std::to_string(fds[1]).c_str(), 1);
            ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            ::execl("/proc/self/exe", "/proc/self/exe",
                    "--gtest_filter=HistoryJournal.AKilledWriterLosesNoStepItFinished", static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        ::close(fds[1]);
        int done = 0;  // the first command, then a little later the kill
        const bool started = support::readWithin(fds[0], &done, sizeof done);
        if (!started)
            ::close(fds[0]);
        ASSERT_TRUE(started) << "the child failed to start, or hung before its first command";
        ::usleep(static_cast<useconds_t>(delays() % 150000));
        const int status = child.kill();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the child ended on its own: " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1)
            << " (3: a box was shown)";
        int n = 0;
        while (::read(fds[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n))
            done = n;
        ::close(fds[0]);
        midway += done < kKilledOps;

        const Table start = killedStart(trialSeed);
        const std::vector<Op> ops = killedOps(trialSeed, start, std::min(done + 1, kKilledOps));
        const std::string state = trialFolder + "/state";
        const std::string again = trialFolder + "/again";
        bool trimmed = false;
        const std::string asAcked = againstWindow(state, again, start, ops, done, nullptr, &trimmed);
        trimmedRuns += trimmed;
        if (asAcked.empty())
            continue;
        ASSERT_LT(done, kKilledOps) << "seed " << trialSeed << ": " << asAcked;
        const Op& inFlight = ops[static_cast<std::size_t>(done)];
        if (asAcked == "not restorable" && inFlight.kind == Op::Save) {
            ++saveCut;  // killed after the new file took the place of the journal's base, before its new journal
            continue;
        }
        // A cell edit's keystrokes are journaled one by one: any of them may be the last in.
        std::string asNext;
        const std::size_t keys = inFlight.kind == Op::CellEdit ? inFlight.typed.size() : 1;
        for (std::size_t k = 1; k <= keys; ++k) {
            Op part = inFlight;
            if (inFlight.kind == Op::CellEdit && k < keys) {
                part.typed.resize(k);
                part.endEdit = false;
            }
            asNext = againstWindow(state, again, start, ops, done, &part);
            if (asNext.empty())
                break;
        }
        EXPECT_EQ(asNext, "")
            << "seed " << trialSeed << " after " << done << " commands, " << history_model::name(inFlight.kind)
            << " in flight; as acknowledged: " << asAcked;
        ++inFlightFound;
    }
    std::cout << "[ figures  ] " << kTrials << " kills, " << midway << " mid-sequence; the command in flight found "
              << inFlightFound << " times; killed inside a save " << saveCut << " times; " << trimmedRuns
              << " runs past the history's limit\n";
    EXPECT_GT(midway, 0) << "every child finished before the kill: nothing was killed mid-sequence";
}
#endif

}  // namespace
