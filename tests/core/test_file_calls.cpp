// The one rule for syncing a folder, as the journal and the record file both follow it: a file
// system that cannot sync a folder (EINVAL, ENOTSUP) keeps its entries as well as it can, which
// counts as done; an I/O error on it fails what needed it.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>

#include "support/journal_steps.h"
#include "core/errors.h"
#include "core/file_calls.h"
#include "core/journal.h"
#include "core/record_file.h"
#include "support/system_files.h"

namespace {


class FolderSync : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!support::foldersAreSynced())
            GTEST_SKIP() << "this system syncs no folder: a rename is written through instead";
    }

    // The layer's error of `action`, 0 when it raised none.
    template <typename Action>
    static int errorOf(Action action)
    {
        try {
            action();
        } catch (const core::EInOutError& e) {
            return e.errorCode();
        }
        return 0;
    }

    support::TempFolder dir_{"snedar-sync-"};
};

TEST_F(FolderSync, AFolderThatCannotBeSyncedCountsAsDoneAnIoErrorFails)
{
    struct Case {
        int err;       // what an fsync of a folder answers
        int expected;  // the layer's error, 0 for none
    };
    const Case cases[] = {{EINVAL, 0}, {ENOTSUP, 0}, {EIO, 1117}};
    for (const Case& c : cases) {
        SCOPED_TRACE("folder fsync answers errno " + std::to_string(c.err));
        std::atomic<int> folderSyncs{0};
        core::FileCalls calls;
        calls.fsync = [&](int fd) {
            core::file_calls::Status st;
            if (core::file_calls::statusOf(fd, st) == 0 && st.folder()) {
                ++folderSyncs;
                errno = c.err;
                return -1;
            }
            return core::FileCalls::system().fsync(fd);
        };
        const std::string folder = dir_ / ("state-" + std::to_string(c.err));
        {
            core::Journal j(folder, calls);
            journal_steps::setCell(j, 0, 1, "milk");
            EXPECT_EQ(errorOf([&] { j.sync(); }), c.expected) << "the journal's sync";
            EXPECT_EQ(folderSyncs, 1) << "the journal's new name was not synced";
            // Done counts for good; a failure is tried again.
            EXPECT_EQ(errorOf([&] { j.sync(); }), c.expected) << "the journal's second sync";
            EXPECT_EQ(folderSyncs, c.expected == 0 ? 1 : 2);
            // Its end is made sure of by a folder sync too, and said when it cannot be.
            EXPECT_EQ(errorOf([&] { j.discard(); }), c.expected) << "the journal's removal";
        }

        folderSyncs = 0;
        const std::string file = dir_ / ("saved-" + std::to_string(c.err) + ".dat");
        core::RecordFile f(calls);
        f.assign(file);
        EXPECT_EQ(errorOf([&] {
                      f.rewrite();
                      f.write(core::TProduct{});
                      f.close();
                  }),
                  c.expected)
            << "the save";
        EXPECT_GT(folderSyncs, 0) << "the save synced no folder";
    }
}

}  // namespace
