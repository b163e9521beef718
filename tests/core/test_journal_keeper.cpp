// The journal's bookkeeping without a window: what the keeper writes when the document tells it
// of a change, where it starts afresh, and how it catches up after a write or a sync failed.
// What it leaves on disk is read back as a start does: the newest journal, recovered.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/document.h"
#include "core/file_identity.h"
#include "core/journal.h"
#include "core/journal_keeper.h"
#include "core/record_io.h"

namespace {

namespace fs = std::filesystem;

class JournalKeeperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("snedar-keeper-" + std::to_string(core::file_calls::processId()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        calls_.write = [this](int fd, const void* buffer, std::size_t size) -> ssize_t {
            if (failing_) {
                ++failures_;
                errno = ENOSPC;
                return -1;
            }
            return core::FileCalls::system().write(fd, buffer, size);
        };
        calls_.fdatasync = [this](int fd) {
            if (failing_) {
                ++failures_;
                errno = EIO;
                return -1;
            }
            return core::FileCalls::system().fdatasync(fd);
        };
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string folder() const { return (dir_ / "journals").string(); }

    // The table and history the next start would take back; the names of the first column.
    std::vector<std::string> recovered(core::Document* into = nullptr) const
    {
        const std::vector<core::JournalInfo> found = core::abandonedJournals(folder());
        if (found.empty())
            return {"no journal"};
        core::Recovered r = core::recover(found.front().path);
        core::Document d;
        d.recover(r.table, r.recordCount, r.currentFileName, r.noted, std::move(r.history), r.lastChangeMs,
                  r.changeMark);
        std::vector<std::string> names;
        for (int row = 1; row <= d.recordCount(); ++row)
            names.emplace_back(d.cell(0, row));
        if (into)
            *into = std::move(d);
        return names;
    }

    fs::path dir_;
    core::FileCalls calls_;
    std::atomic<bool> failing_{false};
    std::atomic<int> failures_{0};
};

std::vector<std::string> namesOf(const core::Document& d)
{
    std::vector<std::string> names;
    for (int row = 1; row <= d.recordCount(); ++row)
        names.emplace_back(d.cell(0, row));
    return names;
}

// A write or a sync that fails keeps what the journal held; the changes made meanwhile are
// caught up by the next change, or by catchUp() when none comes; a journal that can never be
// written again still gives back what it held.
TEST_F(JournalKeeperTest, AFailureKeepsTheJournalAndIsCaughtUp)
{
    enum class Then { NextChange, Idle, NeverAgain };
    for (const Then then : {Then::NextChange, Then::Idle, Then::NeverAgain}) {
        SCOPED_TRACE(static_cast<int>(then));
        fs::remove_all(folder());
        failures_ = 0;
        core::Document d;
        std::vector<std::string> said;
        {
            core::JournalKeeper keeper(d, folder(), calls_);
            keeper.onFailure = [&](const std::string& reason) { said.push_back(reason); };
            d.add({"before", "1", "1", "", ""});
            keeper.sync();
            failing_ = true;
            d.add({"during", "1", "1", "", ""});
            d.setCell(0, 1, "typed during");
            keeper.sync();
            EXPECT_TRUE(keeper.behind());
            EXPECT_TRUE(!keeper.path().empty() && fs::exists(keeper.path())) << "the failure removed the journal";
            if (then != Then::NeverAgain) {
                failing_ = false;
                if (then == Then::NextChange)
                    d.add({"after", "1", "1", "", ""});
                else
                    keeper.catchUp();
                EXPECT_FALSE(keeper.behind());
                keeper.sync();
            }
        }  // the window is gone, its journal stays
        EXPECT_GT(failures_.load(), 0);
        EXPECT_FALSE(said.empty());
        if (then == Then::NeverAgain) {
            EXPECT_EQ(recovered(), std::vector<std::string>{"before"});
            failing_ = false;
            continue;
        }
        core::Document back;
        EXPECT_EQ(recovered(&back), namesOf(d));
        EXPECT_EQ(back.history().size(), d.history().size()) << "the catch-up lost the history";
        EXPECT_EQ(back.history().done(), d.history().done());
    }
}

// After a Save the new journal holds every step: the recovered history undoes past the save,
// to the table as opened, and redoes what was undone before it.
TEST_F(JournalKeeperTest, ASaveKeepsTheWholeHistoryInTheNewJournal)
{
    core::Document d;
    {
        core::JournalKeeper keeper(d, folder());
        d.add({"x", "", "", "", ""});
        d.add({"y", "", "", "", ""});
        d.add({"z", "", "", "", ""});
        d.undo();
        d.written({(dir_ / "saved.txt").string(), {}, {}, {}}, true, true);
        d.setCell(1, 1, "after the save");
        keeper.sync();
    }
    core::Document back;
    ASSERT_EQ(recovered(&back), (std::vector<std::string>{"x", "y"}));
    EXPECT_FALSE(back.history().canRedo()) << "the cell edit after the save drops the redo of z";
    int undos = 0;
    while (back.history().canUndo()) {
        back.undo();
        ++undos;
    }
    EXPECT_EQ(undos, 3) << "the steps before the save were not kept";
    EXPECT_EQ(back.recordCount(), 0);
}

// Opens `path` into `d` as the window does: the table read through, the file noted.
void openFile(core::Document& d, const std::string& path)
{
    core::RecordFile file;
    file.assign(path);
    file.reset();
    core::ProductTable loaded;
    core::TProduct buffer;
    int records = 0;
    core::FileContent content = core::FileContent::Unknown;
    ASSERT_TRUE(core::readRecords(file, buffer, loaded, records, content, 1 << 20, [](std::uint64_t) { return true; }));
    const core::FileIdentity identity = core::identify(path, true);
    d.openInto(loaded, records, {path, identity, {path, identity, false, content}, {}});
}

// Saves the document's table to `path` as Save does: told first, then written, then noted.
void saveFile(core::Document& d, const std::string& path)
{
    d.willWrite(path);
    core::RecordFile file;
    file.assign(path);
    file.rewrite();
    core::TProduct buffer;
    std::vector<std::pair<int, int>> notWritten;
    ASSERT_TRUE(core::writeRecords(file, buffer, d.table(), d.recordCount(), 1 << 20,
                                   [](std::uint64_t) { return true; }, notWritten));
    file.close();
    const core::FileIdentity identity = core::identify(path, true);
    // Filled in field by field: GCC 12 at -O2 takes a member of the nested braces for unset.
    core::TableOnDisk disk;
    disk.path = path;
    disk.identity = identity;
    disk.noted.path = path;
    disk.noted.identity = identity;
    disk.noted.content = core::FileContent::Records;
    disk.notWritten = std::move(notWritten);
    d.written(disk, true, true);
}

// A Save right after the first change, while the journal still copies the file opened beside
// it (its disk slowed): the copy stops and lets the file go, so the save replaces it (Windows
// renames over no file held open), and the journal begun on the saved file, with a change
// after it, gives back what the window shows when the window is killed.
TEST_F(JournalKeeperTest, ASaveRightAfterTheFirstChangeStopsTheBaseCopy)
{
    const std::string file = (dir_ / "stock.dat").string();
    {
        core::Document made;
        core::ProductTable table;
        constexpr int kRows = 20000;  // 1.6 MB: a copy of two pieces
        for (int row = 1; row <= kRows; ++row)
            table.setCell(0, row, "item " + std::to_string(row));
        made.openInto(table, kRows, {});
        saveFile(made, file);
    }
    std::atomic<bool> copying{false};
    core::FileCalls slow;
    slow.write = [&](int fd, const void* buffer, std::size_t size) -> ssize_t {
        if (size >= std::size_t{1} << 19) {  // a piece of the copy, not a journal's frame
            copying = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        return core::FileCalls::system().write(fd, buffer, size);
    };
    core::Document d;
    std::vector<std::string> said;
    {
        core::JournalKeeper keeper(d, folder(), slow);
        keeper.onFailure = [&](const std::string& reason) { said.push_back(reason); };
        openFile(d, file);
        d.setCell(0, 1, "first change");
        for (int i = 0; i < 1000 && !copying; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(copying) << "the copy of the base never started";
        ASSERT_TRUE(keeper.copying());
        saveFile(d, file);
        EXPECT_EQ(d.changeMark(), 0);
        d.setCell(0, 2, "after the save");
        keeper.sync();
    }  // killed: the journal stays
    EXPECT_EQ(said, std::vector<std::string>{});
    core::Document back;
    EXPECT_EQ(recovered(&back), namesOf(d));
    EXPECT_EQ(back.history().size(), d.history().size());
}

}  // namespace
