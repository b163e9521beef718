// The document's commands, undo and redo when memory runs out in the middle of them: each
// allocation in turn fails once. Whatever a failed command left behind must be what its
// listeners (the journal) were told, and the history must still take the table back.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/document.h"

namespace {

// Counts allocations down while armed; the one that reaches zero fails.
long long failIn = 0;

}  // namespace

// This program's own operator new and delete are one pair over malloc and free; GCC, seeing
// them inlined into a sanitized build, takes the pair for mismatched.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size)
{
    if (failIn > 0 && --failIn == 0)
        throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

struct Told : core::DocumentListener {
    int calls = 0;
    void changed(const core::Document&, const core::DocumentChange&) override { ++calls; }
};

using Cells = std::vector<std::string>;  // RecordCount, then each row's texts

Cells cells(const core::Document& d)
{
    Cells rows{std::to_string(d.recordCount())};
    for (int r = 1; r <= d.recordCount() + 2; ++r) {
        std::string row;
        for (int c = 0; c < core::ProductTable::kColumns; ++c)
            row.append(d.cell(c, r)).push_back('|');
        rows.push_back(row);
    }
    return rows;
}

// The first difference, short: "" when none.
std::string difference(const Cells& a, const Cells& b)
{
    if (a[0] != b[0])
        return "RecordCount " + a[0] + " against " + b[0];
    for (std::size_t r = 1; r < std::min(a.size(), b.size()); ++r)
        if (a[r] != b[r]) {
            std::string diff = "row ";  // built by appending: GCC 12 at -O3 warns wrongly of "x" + to_string
            diff += std::to_string(r);
            diff += ": " + a[r] + " against " + b[r];
            return diff;
        }
    return "";
}

// A table whose texts live on the heap, a sort, and a change after it.
void prepare(core::Document& d)
{
    const std::string pad(40, 'x');
    for (int i = 0; i < 40; ++i)
        d.add({std::string(1, static_cast<char>('a' + (i * 7) % 26)) + pad, pad, "1", "2", pad});
    d.setCell(2, 41, "typed past the records " + pad);
    d.endCellEdit();
    std::vector<std::uint32_t> to(40);
    for (std::uint32_t i = 0; i < 40; ++i)
        to[i] = 39 - i;
    core::ProductTable::Reorder reorder = d.startReorder(1, std::move(to));
    while (!reorder.build(7)) {
    }
    d.sort(core::FirstLetterOrder::Descending, &reorder);
}

TEST(HistoryMemory, ACommandThatRunsOutOfMemoryLeavesWhatItToldAndAHistoryThatUndoes)
{
    const std::string pad(40, 'y');
    const auto none = [](core::Document&) {};
    struct Command {
        const char* name;
        std::function<void(core::Document&)> first;  // after prepare(), with memory to spare
        std::function<void(core::Document&)> command;
    };
    const std::vector<Command> commands = {
        {"setCell", none, [&](core::Document& d) { d.setCell(1, 3, "typed " + pad); }},
        {"a keystroke more", [](core::Document& d) { d.setCell(1, 3, "t"); },
         [&](core::Document& d) { d.setCell(1, 3, "typed on " + pad + pad + pad + pad); }},
        {"setRow", none, [&](core::Document& d) { d.setRow(5, {"Ж" + pad, pad, "7", "8", pad}); }},
        {"add", none, [&](core::Document& d) { d.add({"Я" + pad, pad, "7", "8", pad}); }},
        {"remove", none, [&](core::Document& d) { d.remove(40); }},
        {"remove a row the others move up into", none, [&](core::Document& d) { d.remove(3); }},
        {"undo a remove", [](core::Document& d) { d.remove(3); }, [&](core::Document& d) { d.undo(); }},
        {"undo the sort", none, [&](core::Document& d) { d.undo(); }},
        {"redo the sort", [](core::Document& d) { d.undo(); }, [&](core::Document& d) { d.redo(); }},
    };
    for (const auto& [name, first, command] : commands) {
        for (long long k = 1; k < 400; ++k) {
            SCOPED_TRACE(std::string(name) + ", allocation " + std::to_string(k));
            core::Document d;
            prepare(d);
            first(d);
            core::Document fresh;
            prepare(fresh);
            first(fresh);
            const bool redo = std::string(name) == "redo the sort";
            Told told;
            d.addListener(&told);
            const Cells before = cells(d);
            const long long position = d.history().position();
            bool failed = false;
            failIn = k;
            try {
                command(d);
            } catch (const std::bad_alloc&) {
                failed = true;
            }
            const bool reached = failIn == 0;
            failIn = 0;
            if (!reached && !failed)
                break;  // the command needs fewer allocations: every one has failed once
            if (!failed)
                continue;
            if (told.calls == 0) {
                const std::string changed = difference(cells(d), before);
                EXPECT_EQ(changed, "") << "the table changed, its listeners not told";
                EXPECT_EQ(d.history().position(), position);
                if (!changed.empty())
                    break;
                // The step on top still holds what the table shows.
                if (d.history().canUndo()) {
                    d.undo();
                    d.redo();
                    EXPECT_EQ(difference(cells(d), before), "") << "undone and redone after the failure";
                }
            }
            // What is left still redoes and undoes to the tables as first made, step by step.
            if (redo && d.history().canRedo()) {
                d.redo();
                fresh.redo();
                const std::string wrong = difference(cells(d), cells(fresh));
                EXPECT_EQ(wrong, "") << "a redo after the failure";
                if (!wrong.empty())
                    continue;
            }
            while (d.history().canUndo() && fresh.history().canUndo()) {
                d.undo();
                fresh.undo();
                const std::string wrong = difference(cells(d), cells(fresh));
                EXPECT_EQ(wrong, "") << "an undo after the failure";
                if (!wrong.empty())
                    break;
            }
        }
    }
}

// A step learned from an earlier journal names texts the row never held: undoing it makes
// room for them cell by cell, and a failure half way must leave the row as it was.
TEST(HistoryMemory, AnUndoThatRunsOutOfMemoryLeavesTheRowAsItWas)
{
    const std::string pad(60, 'z');
    for (long long k = 1; k < 100; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        core::Document d;
        core::ProductTable loaded;
        for (int c = 0; c < core::ProductTable::kColumns; ++c)
            loaded.setCell(c, 1, "s");
        d.openInto(loaded, 1, core::TableOnDisk{});
        core::Step step;
        step.kind = core::StepKind::Change;
        step.row = 1;
        for (auto& text : step.before)
            text = pad;
        step.after.fill(std::string(1, 's'));  // as GCC 12 asks at -O2: no char array assigned
        ASSERT_TRUE(d.learnStep(step, false));
        Told told;
        d.addListener(&told);
        const Cells before = cells(d);
        bool failed = false;
        failIn = k;
        try {
            d.undo();
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        const bool reached = failIn == 0;
        failIn = 0;
        if (!reached && !failed)
            break;
        if (failed && told.calls == 0) {
            EXPECT_EQ(difference(cells(d), before), "") << "the row part undone, its listeners not told";
            EXPECT_TRUE(d.history().canUndo());
        }
    }
}

}  // namespace
