// The journal where its own work fails: a removal that cannot be made sure of is said, a copy
// of the base that could not be written costs no change, and no journal's bytes make a table
// they did not earn.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/journal_steps.h"
#include "support/system_files.h"
#include "core/errors.h"
#include "core/journal.h"
#include "core/journal_files.h"
#include "core/journal_format.h"

namespace {

namespace fs = std::filesystem;
namespace fmt = core::journal_format;

class JournalFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("snedar-journal-faults-" + std::to_string(core::file_calls::processId()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

// A journal whose removal fails (the file, or the folder sync that makes it for good) is said:
// the window must not take it for ended, for it would be offered again.
TEST_F(JournalFaults, ARemovalThatFailsIsSaid)
{
    for (const bool folderFails : {false, true}) {
        if (folderFails && !support::foldersAreSynced())
            GTEST_SKIP() << "this system syncs no folder (a rename is written through): only the unlink can fail";
        SCOPED_TRACE(folderFails ? "the folder sync fails" : "the unlink fails");
        std::atomic<bool> failing{false};
        core::FileCalls calls;
        calls.unlink = [&](const char* name) {
            if (failing && !folderFails && std::strstr(name, ".journal")) {
                errno = EIO;
                return -1;
            }
            return core::FileCalls::system().unlink(name);
        };
        calls.fsync = [&](int fd) {
            core::file_calls::Status st;
            if (failing && folderFails && core::file_calls::statusOf(fd, st) == 0 && st.folder()) {
                errno = EIO;
                return -1;
            }
            return core::FileCalls::system().fsync(fd);
        };
        const std::string folder = path(folderFails ? "a" : "b");
        core::Journal j(folder, calls);
        journal_steps::add(j, {"Хлеб", "1", "2", "3", ""});
        j.sync();
        failing = true;
        EXPECT_THROW(j.discard(), core::EInOutError);
        EXPECT_TRUE(j.path().empty());
        failing = false;
    }
}

// Where the system will not rename over a journal held open (Windows), one started afresh in
// its place takes a name of its own and the old one is removed after it: a window that died in
// between (here its removal fails) leaves the new journal alone to offer, and the old one goes.
// A removal that fails is no failure of the journal, which is whole in its new place.
TEST_F(JournalFaults, AJournalInThePlaceOfOneHeldOpenIsOfferedAlone)
{
    core::FileCalls calls;
    calls.rename = [](const char* from, const char* to) {
        std::error_code ignored;
        if (fs::exists(support::pathOf(to), ignored)) {
            errno = EACCES;  // as Windows refuses to replace a file held open
            return -1;
        }
        return core::FileCalls::system().rename(from, to);
    };
    std::atomic<bool> failing{false};
    calls.unlink = [&](const char* name) {
        if (failing && core::journal_files::endsWith(name, ".journal")) {
            errno = EIO;
            return -1;
        }
        return core::FileCalls::system().unlink(name);
    };
    const std::string folder = path("state");
    std::string before;
    {
        core::Journal j(folder, calls);
        journal_steps::add(j, {"before", "1", "2", "3", ""});
        before = j.path();
        core::ProductTable table;
        table.setCell(0, 1, "after");
        failing = true;
        // The new journal is in place: the old one that stays is no failure to tell (the window
        // would fall behind and journal the table whole again at every change).
        EXPECT_NO_THROW(j.restartWithTable(table, 1, ""));
        failing = false;
        EXPECT_NE(j.path(), before);
    }
    ASSERT_TRUE(fs::exists(support::pathOf(before))) << "the old journal is gone: nothing to test";
    const std::vector<core::JournalInfo> found = core::abandonedJournals(folder);
    ASSERT_EQ(found.size(), 1u) << "both journals are offered";
    EXPECT_EQ(core::recover(found.front().path).table.cell(0, 1), "after");
    EXPECT_FALSE(fs::exists(support::pathOf(before))) << "the journal whose place another took stays for good";
}

// The base file's copy fails (a full disk): the journal itself is whole, so the next changes
// are journaled all the same, and baseUncopied() says that the table is better journaled whole.
TEST_F(JournalFaults, ABaseCopyThatFailsCostsNoChange)
{
    const std::string file = path("base.dat");
    {
        std::ofstream out(file, std::ios::binary);
        out << std::string(80 * 2000, 'x');
    }
    core::FileCalls calls;
    calls.write = [](int fd, const void* data, std::size_t size) -> ssize_t {
        if (support::nameOfOpenFile(fd).find(".snapshot.part") != std::string::npos) {
            errno = ENOSPC;
            return -1;
        }
        return core::FileCalls::system().write(fd, data, size);
    };
    core::Journal j(path("state"), calls);
    j.restart({file, file, core::identify(file, true), 2000, {}});
    journal_steps::setCell(j, 0, 1, "first edit");
    while (j.busy())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_NO_THROW(journal_steps::setCell(j, 0, 2, "second edit"));
    EXPECT_NO_THROW(j.sync());
    EXPECT_TRUE(j.baseUncopied()) << "the copy did not fail";
}

// Changes that each reach as far past the table as one may, one after another, reach no
// further together: the reader cuts the journal there, and makes no table of billions of rows.
TEST_F(JournalFaults, RowsFarPastTheTableDoNotAddUp)
{
    fmt::BaseFields base;
    base.ms = 1;
    std::string bytes = fmt::journalHeader() + fmt::frame(fmt::basePayload(base));
    for (int i = 1; i <= 200; ++i)
        bytes += fmt::frame(fmt::setCellPayload(2, 0, i * static_cast<int>(fmt::kRowSlack), "x"));
    const std::string journal = path("1-far.journal");
    {
        std::ofstream out(journal, std::ios::binary);
        out << bytes;
    }
    const core::Recovered r = core::recover(journal);
    EXPECT_EQ(r.state, core::JournalState::Restorable);
    EXPECT_TRUE(r.tailCut);
    EXPECT_LE(r.table.storedRows(), fmt::kRowSlack + 1);
    EXPECT_EQ(r.table.cell(0, static_cast<int>(fmt::kRowSlack)), "x");
}

}  // namespace
