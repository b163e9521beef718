// The window's journal and the sync it runs on a thread of its own: the outcome of a sync
// counts only for the journal file it was run for.
#include "platform/change_journal.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>

#include "core/file_calls.h"
#include "platform/message_boxes.h"
#include "support/system_files.h"

namespace {

bool isFolder(int fd)
{
    core::file_calls::Status st;
    return core::file_calls::statusOf(fd, st) == 0 && st.folder();
}

// A journal given up (a write failed) while its idle sync was still on its way; a save starts a
// new one. When the old sync comes back it must not count as the new journal's folder sync:
// the new journal's name would never be made durable, and a power cut could take it.
TEST(ChangeJournal, ASyncOfAJournalGivenUpCountsForNoOther)
{
    if (!support::foldersAreSynced())
        GTEST_SKIP() << "this system syncs no folder: a rename is written through instead";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    support::setStateFolder(dir.path().toStdString());
    platform::message_seam::intercept(true);

    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holdFolder{true}, diskFull{false};
    std::atomic<int> folderSyncs{0};
    core::FileCalls calls;
    calls.fsync = [&](int fd) {
        if (isFolder(fd)) {
            ++folderSyncs;
            const int r = core::FileCalls::system().fsync(fd);
            // The first one, the idle sync's, comes back late; bounded, so that a failed check
            // before the release ends the test rather than hanging it.
            if (holdFolder.exchange(false))
                released.wait_for(std::chrono::seconds(30));
            return r;
        }
        return core::FileCalls::system().fsync(fd);
    };
    calls.write = [&](int fd, const void* data, std::size_t size) -> ssize_t {
        if (diskFull) {
            errno = ENOSPC;
            return -1;
        }
        return core::FileCalls::system().write(fd, data, size);
    };
    {
        core::Document document;
        platform::ChangeJournal journal(document);
        journal.useCalls(calls);
        document.add({"Хлеб", "1", "2", "3", ""});  // journal 1
        ASSERT_TRUE(QTest::qWaitFor([&] { return folderSyncs == 1; }, 5000)) << "no idle sync";

        diskFull = true;
        document.add({"Соль", "1", "2", "3", ""});  // journal 1 given up
        diskFull = false;
        core::ProductTable table;
        document.openInto(table, 0, {});  // a new start: journal 2 on an empty table
        document.add({"Мука", "1", "2", "3", ""});
        ASSERT_FALSE(journal.path().empty());

        release.set_value();
        QTest::qWait(50);
        document.add({"Сахар", "1", "2", "3", ""});  // takes the late sync's outcome
        const int before = folderSyncs;
        journal.sync();
        EXPECT_GT(folderSyncs, before) << "the new journal's name was taken for durable";
        journal.discard();
    }
    platform::message_seam::intercept(false);
}

}  // namespace
