// Recovery as a user meets it after a crash: what Save asks after a Save As, the name of a list
// that was never saved, a folder that cannot be synced, and a journal that cannot be made durable.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>

#include "support/children.h"
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "forms/command_line.h"
#include "recovery_fixture.h"

namespace {

class RecoveryFaults : public Recovery {};

// Save As to another file, a change, a crash: after the recovery Save writes the file it
// always wrote, the one opened, without asking whether another program changed it.
TEST_F(RecoveryFaults, AfterSaveAsAndACrashSaveAsksNothingOfItsOwnFile)
{
    openRecords(kThree);
    form->N10->trigger();
    platform::file_dialog_seam::answerNext(path("other.txt"));
    form->N5->trigger();
    add({"Кефир", "3", "70", "2", ""});
    restart();  // the window ended without saving, as after kill -9
    platform::message_seam::answerNext(platform::mrYes);
    ASSERT_TRUE(form->RecoverChanges());
    platform::message_seam::shown().clear();
    form->N11->trigger();
    EXPECT_EQ(boxTexts(), std::vector<std::string>{});
    EXPECT_EQ(readBytes(path("records.txt")).size(), 4u * 80) << "Save did not write the file opened";
    EXPECT_EQ(ChangeMark, 0);
}

// A file named at start that is not there yet: "File not found.", yet Save creates it. After
// Adds and a crash the question names it, and Save still creates it, asking for no name.
TEST_F(RecoveryFaults, ANewListKeepsItsNameAcrossACrash)
{
    const std::string fresh = path("new.txt");
    openFileGivenAtStart(*form, fresh);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"File not found."});
    add({"Кефир", "3", "70", "2", ""});
    add({"Творог", "1", "200", "1", ""});
    restart();
    platform::message_seam::shown().clear();
    platform::message_seam::answerNext(platform::mrYes);
    ASSERT_TRUE(form->RecoverChanges());
    ASSERT_EQ(boxTexts().size(), 1u);
    EXPECT_NE(boxTexts()[0].find("«new.txt»"), std::string::npos) << boxTexts()[0];
    EXPECT_EQ(CurrentFileName, fresh);
    platform::file_dialog_seam::shown().clear();
    form->N11->trigger();
    EXPECT_TRUE(platform::file_dialog_seam::shown().empty()) << "Save asked for a name";
    EXPECT_EQ(readBytes(fresh).size(), 2u * 80);
}

#ifndef _WIN32  // Windows syncs no folder; and the fault is a preloaded shim, the end a SIGKILL.
// On a file system that cannot sync a folder (fsync gives EINVAL), a change shows no box and
// its journal is kept: a kill -9 after it loses nothing. The child runs this same test with a
// preloaded fsync() that fails so for folders, and kills itself.
TEST_F(RecoveryFaults, AFolderThatCannotBeSyncedStillKeepsTheChanges)
{
    if (const char* parent = std::getenv("SNEDAR_EINVAL_CHILD")) {
        const int folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (!(::fsync(folder) == -1 && errno == EINVAL))
            std::_Exit(4);  // the shim is not in place
        ::close(folder);
        support::setStateFolder(std::string(parent) + "/state");
        restart();  // a window whose journal lives in the parent's folder
        const std::string file = std::string(parent) + "/records.txt";
        writeBytes(file, fileBytes(kThree));
        open(file);
        add({"Кефир", "3", "70", "2", ""});
        QTest::qWait(1500);  // past the idle sync, which syncs the journal's folder
        add({"Творог", "1", "200", "1", ""});  // takes the idle sync's outcome
        form->Journal->sync();
        if (!boxTexts().empty()) {
            for (const std::string& text : boxTexts())
                std::fprintf(stderr, "box: %s\n", text.c_str());
            std::_Exit(3);
        }
        dir.remove();
        std::raise(SIGKILL);
    }
    support::Child child;
    ASSERT_GE(child.pid(), 0);
    if (child.pid() == 0) {
        ::setenv("SNEDAR_EINVAL_CHILD", dir.path().toLocal8Bit().constData(), 1);
        ::setenv("LD_PRELOAD", SNEDAR_FSYNC_FOLDER_EINVAL, 1);
        ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0", 1);
        ::execl("/proc/self/exe", "/proc/self/exe",
                "--gtest_filter=RecoveryFaults.AFolderThatCannotBeSyncedStillKeepsTheChanges", static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    const std::optional<int> ended = child.wait();
    ASSERT_TRUE(ended) << "the child hung (its stacks are above)";
    const int status = *ended;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended otherwise: " << (WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status))
        << " (3: a box was shown; 4: the shim was not in place)";
    platform::message_seam::shown().clear();
    platform::message_seam::answerNext(platform::mrYes);
    ASSERT_TRUE(form->RecoverChanges());
    EXPECT_EQ(RecordCount, 5);
    EXPECT_EQ(cell(0, 4), "Кефир");
    EXPECT_EQ(cell(0, 5), "Творог");
}
#endif

// The window that recovers journals the table whole at once and makes it durable before the
// journal it came from goes. When that sync fails, the journal it came from is all that is sure
// to be on the disk: it stays until the window's own journal is durable.
TEST_F(RecoveryFaults, AJournalRecoveredStaysWhileTheNewOneIsNotDurable)
{
    openRecords(kThree);
    add({"Кефир", "3", "70", "2", ""});
    restart();
    const std::vector<std::string> left = journals();
    ASSERT_EQ(left.size(), 1u);
    std::atomic<bool> failing{true};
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
    form->Journal->useCalls(calls);
    platform::message_seam::shown().clear();
    platform::message_seam::answerNext(platform::mrYes);
    ASSERT_TRUE(form->RecoverChanges());
    ASSERT_GT(failed, 0) << "the new journal's sync did not fail";
    const auto kept = [&] {
        const std::vector<std::string> now = journals();
        return std::find(now.begin(), now.end(), left[0]) != now.end();
    };
    EXPECT_TRUE(kept()) << "the journal recovered was removed before the new one was durable";
    failing = false;
    form->Journal->sync();  // caught up, and durable
    EXPECT_FALSE(kept()) << "the journal recovered outlived the window's own, durable now";
    EXPECT_EQ(journals().size(), 1u);
    form->Journal->useCalls(core::FileCalls::system());
}

}  // namespace
