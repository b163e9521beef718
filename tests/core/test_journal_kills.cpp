// The journal of a window killed at each of its writes, flushes, renames and removals, and half
// way through each write: a document worked on as the window works on it, its journal kept by
// core::JournalKeeper, in a child killed there. The journals it leaves are listed as a start
// lists them and the newest is recovered: its table, RecordCount, mark and every step of its
// history are the document's after the last change the journal had taken, or after the one it
// was taking. The same test on Linux and on Windows (there with the real Win32 calls under Wine).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "core/document.h"
#include "core/file_identity.h"
#include "core/journal.h"
#include "core/journal_keeper.h"
#include "core/record_file.h"
#include "core/record_io.h"
#include "support/kills.h"
#include "support/system_files.h"

namespace {

using core::Document;
using core::JournalKeeper;
using support::KillingCalls;
using support::KillPoint;

// A folder made anew, empty.
void makeAnew(const std::string& folder)
{
    std::filesystem::remove_all(support::pathOf(folder));
    std::filesystem::create_directories(support::pathOf(folder));
}

// Save As: the table written to another file, which the journal then starts afresh on, with
// everything still unsaved.
void saveAs(Document& d, const std::string& path)
{
    core::RecordFile file;
    file.assign(path);
    file.rewrite();
    core::TProduct buffer;
    std::vector<std::pair<int, int>> notWritten;
    core::writeRecords(file, buffer, d.table(), d.recordCount(), 1024, [](std::uint64_t) { return true; }, notWritten);
    file.close();
    d.written({path, core::identify(path, true), d.noted(), notWritten}, false, false);
}

// The window's commands, one step each; `folder` is the step's own, for a file it saves.
struct Step {
    const char* name;
    std::function<void(Document&, JournalKeeper*, const std::string& folder)> run;
};

const Step kSteps[] = {
    {"add", [](Document& d, JournalKeeper*, const std::string&) { d.add({"Milk", "2", "60", "1", "Dairy"}); }},
    {"add", [](Document& d, JournalKeeper*, const std::string&) { d.add({"Bread", "1", "45", "", "Bakery"}); }},
    {"type into a cell", [](Document& d, JournalKeeper*, const std::string&) { d.setCell(0, 1, "Milk f"); }},
    {"type on", [](Document& d, JournalKeeper*, const std::string&) { d.setCell(0, 1, "Milk fat"); }},
    {"close the cell, sync",
     [](Document& d, JournalKeeper* k, const std::string&) {
         d.endCellEdit();
         if (k)
             k->sync();
     }},
    {"delete", [](Document& d, JournalKeeper*, const std::string&) { d.remove(1); }},
    {"undo", [](Document& d, JournalKeeper*, const std::string&) { d.undo(); }},
    {"save as",
     [](Document& d, JournalKeeper*, const std::string& folder) {
         saveAs(d, core::file_calls::inFolder(folder, "copy.dat"));
     }},
    {"change", [](Document& d, JournalKeeper*, const std::string&) { d.setRow(2, {"Butter", "3", "300", "4", "Dairy"}); }},
    {"sync",
     [](Document&, JournalKeeper* k, const std::string&) {
         if (k)
             k->sync();
     }},
};
constexpr int kStepCount = static_cast<int>(std::size(kSteps));

std::string tableOf(const Document& d)
{
    std::string text = std::to_string(d.recordCount()) + " records:";
    for (int row = 1; row <= d.recordCount(); ++row) {
        text += " [";
        for (int c = 0; c < core::ProductTable::kColumns; ++c)
            text.append(c ? "|" : "").append(d.cell(c, row));
        text += "]";
    }
    return text;
}

// What the document is to the user: its records, file and mark, where the file was last written
// in its history, and every table that history undoes and redoes to. Walks the history.
std::string describe(Document& d)
{
    const auto clean = d.history().clean();
    std::string text = "file \"" + d.fileName() + "\", mark " + std::to_string(d.changeMark()) + ", step " +
                       std::to_string(d.history().done()) + " of " + std::to_string(d.history().size()) +
                       ", clean at " + (clean ? std::to_string(*clean) : "none") + "\n  " + tableOf(d);
    while (d.history().canUndo()) {
        d.undo();
        text += "\n  undone: " + tableOf(d);
    }
    while (d.history().canRedo()) {
        d.redo();
        text += "\n  redone: " + tableOf(d);
    }
    return text;
}

class KilledJournal : public ::testing::Test {
protected:
    std::string stateOf(const std::string& folder) const { return core::file_calls::inFolder(dir_ / folder, "state"); }

    // The steps, journaled through `calls` in `folder`.
    void work(const std::string& folder, KillingCalls& calls) const
    {
        makeAnew(dir_ / folder);
        Document d;
        JournalKeeper keeper(d, stateOf(folder), calls.calls());
        for (int s = 0; s < kStepCount; ++s) {
            calls.enter(s);
            kSteps[s].run(d, &keeper, dir_ / folder);
        }
        calls.finished();
    }

    // The document as the next start recovers it from the journals in `folder`; an empty one
    // where there is none.
    std::string recovered(const std::string& folder, std::size_t& journals) const
    {
        const std::vector<core::JournalInfo> found = core::abandonedJournals(stateOf(folder));
        journals = found.size();
        Document d;
        if (!found.empty()) {
            EXPECT_EQ(found.front().state, core::JournalState::Restorable);
            core::Recovered r = core::recover(found.front().path);
            d.recover(r.table, r.recordCount, r.currentFileName, r.noted, std::move(r.history), r.lastChangeMs,
                      r.changeMark);
        }
        return describe(d);
    }

    support::KillFolder dir_{"snedar-journal-kills-"};
};

TEST_F(KilledJournal, RecoversTheChangesItTookBeforeTheKill)
{
    KillingCalls counting;
    work("dry", counting);
    const std::vector<KillingCalls::Call> calls = counting.made();
    ASSERT_FALSE(calls.empty());
    // Every kill first, each in a folder of its own: a Windows child runs the test anew up to its
    // own kill, and so does no more than this.
    const std::vector<KillPoint> points = KillingCalls::pointsOf(calls);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const KillPoint point = points[i];
        EXPECT_EXIT(
            {
                KillingCalls killing(point);
                work(std::to_string(i), killing);
            },
            support::killedNow, "")
            << "killed " << KillingCalls::describe(point, calls);
    }

    // The document after each step, the window's own: before the first, empty.
    std::vector<std::string> after;
    for (int done = 0; done <= kStepCount; ++done) {
        makeAnew(dir_ / "expected");
        Document d;
        for (int s = 0; s < done; ++s)
            kSteps[s].run(d, nullptr, dir_ / "expected");
        after.push_back(describe(d));
    }
    std::map<int, int> recoveredAfter;  // kills whose recovery held the steps up to this one
    for (std::size_t i = 0; i < points.size(); ++i) {
        const KillPoint point = points[i];
        // The step the kill came in; past the last call, none: the last step's outcome alone.
        std::string where = "killed " + KillingCalls::describe(point, calls);
        int inFlight = kStepCount;
        if (point.call <= calls.size()) {
            inFlight = calls[point.call - 1].stage;
            where += " in step " + std::to_string(inFlight + 1) + ", " + kSteps[inFlight].name;
        }
        SCOPED_TRACE(where);
        std::size_t journals = 0;
        const std::string back = recovered(std::to_string(i), journals);
        EXPECT_LE(journals, 1u) << "journals of one window left side by side";
        const std::string& before = after[static_cast<std::size_t>(inFlight)];
        const std::string& with = after[static_cast<std::size_t>(std::min(inFlight + 1, kStepCount))];
        if (back == before || back == with)
            ++recoveredAfter[back == before ? inFlight : inFlight + 1];
        else
            ADD_FAILURE() << "recovered:\n" << back << "\nbefore the step:\n" << before << "\nafter it:\n" << with;
    }
    std::cout << "[ figures  ] " << points.size() << " kills over " << calls.size() << " calls; recovered up to step:";
    for (const auto& [step, kills] : recoveredAfter)
        std::cout << " " << step << " (" << kills << ")";
    std::cout << "\n";
}

}  // namespace
