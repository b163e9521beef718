// The journal's faults as the window meets them: writes and syncs that fail for a while or for
// good, and the opened file's copy cut short by another program. A window dies here by SIGKILL
// in a child process of the test (killedWindow()); the next start is the test's own.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/journal.h"
#include "recovery_fixture.h"

extern char** environ;

namespace {

// In a killed window's process: the folder of the test that started it, and the case it runs.
constexpr const char* kParentFolder = "SNEDAR_KILLED_WINDOW";
constexpr const char* kKilledCase = "SNEDAR_KILLED_CASE";

const char* const kFailurePrefix = "Не удаётся сохранять изменения для восстановления: ";

class JournalFaultsWindow : public Recovery {
public:
    // What a killed window left: what the next start is to show, and the boxes it had shown.
    struct Held {
        std::vector<std::string> expected;
        std::vector<std::string> boxes;
        std::vector<std::string> notes;  // the case's own
    };

    // A file in the test's folder, the same for its killed windows.
    std::string shared(const std::string& name) const
    {
        const char* parent = std::getenv(kParentFolder);
        return (parent ? std::string(parent) : dir.path().toStdString()) + "/" + name;
    }

    void openShared(const std::string& name, const std::vector<Record>& records)
    {
        writeBytes(shared(name), fileBytes(records));
        open(shared(name));
    }

    // The window's document as it shows it: RecordCount, CurrentFileName, ChangeMark, the
    // undo and redo items of Правка, and every row up to the last with a text in it.
    std::vector<std::string> shown() const
    {
        const auto item = [](const QAction* a) { return a->text().toStdString() + (a->isEnabled() ? "" : " (greyed)"); };
        std::vector<std::string> s{"RecordCount " + std::to_string(RecordCount), "CurrentFileName " + CurrentFileName,
                                   "ChangeMark " + std::to_string(ChangeMark), item(form->N12), item(form->N13)};
        int last = RecordCount;
        for (int r = 1; r < TableDocument.table().storedRows(); ++r)
            for (int c = 0; c < 5; ++c)
                if (!TableDocument.cell(c, r).empty())
                    last = std::max(last, r);
        for (int r = 1; r <= last; ++r) {
            std::string line = std::to_string(r);
            for (const std::string& text : row(r))
                line += "|" + text;
            s.push_back(line);
        }
        return s;
    }

    // Runs `commands` in a new window in a child process of this test, whose journal and files
    // are this test's, then kills that process with SIGKILL. True in the test, with what the
    // commands gave and the boxes shown; false in a child started for another case. Every
    // killed window starts from an empty state folder.
    bool killedWindow(const std::string& name, const std::function<std::vector<std::string>()>& commands, Held& held)
    {
        if (const char* parent = std::getenv(kParentFolder)) {
            if (name != std::getenv(kKilledCase))
                return false;
            qputenv("XDG_STATE_HOME", QByteArray(parent) + "/state");
            restart();
            platform::message_seam::shown().clear();
            const std::vector<std::string> expected = commands();
            {
                std::ofstream out(shared("held"), std::ios::trunc);
                for (const std::vector<std::string>& part : {expected, boxTexts(), notes}) {
                    out << part.size() << '\n';
                    for (const std::string& line : part)
                        out << line << '\n';
                }
            }
            if (::testing::Test::HasFailure()) {
                std::fflush(stdout);
                std::_Exit(3);
            }
            std::raise(SIGKILL);
        }
        fresh();
        std::filesystem::remove(shared("held"));
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
        // Everything the child needs is made before the fork. Its temporary folders, which its
        // death leaves, go with this test's.
        std::filesystem::create_directories(shared("tmp"));
        std::vector<std::string> variables{std::string(kParentFolder) + "=" + dir.path().toStdString(),
                                           std::string(kKilledCase) + "=" + name, "TMPDIR=" + shared("tmp"),
                                           "SNEDAR_TEST_BUS=none", "ASAN_OPTIONS=detect_leaks=0"};
        for (char** e = environ; *e; ++e)
            if (!std::string_view(*e).starts_with("ASAN_OPTIONS=") && !std::string_view(*e).starts_with("TMPDIR="))
                variables.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& v : variables)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        char self[] = "/proc/self/exe";
        char* argv[] = {self, const_cast<char*>(filter.c_str()), nullptr};
        const pid_t child = ::fork();
        if (child < 0) {
            ADD_FAILURE() << "fork: " << std::strerror(errno);
            return false;
        }
        if (child == 0) {
            ::execve(self, argv, envp.data());
            std::_Exit(127);
        }
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
            ADD_FAILURE() << name << ": the window's process ended otherwise: "
                          << (WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status)) << " (3: a check failed there)";
            return false;
        }
        std::ifstream in(shared("held"));
        for (std::vector<std::string>* part : {&held.expected, &held.boxes, &held.notes}) {
            std::size_t count = 0;
            if (!(in >> count)) {
                ADD_FAILURE() << name << ": the window's process left nothing";
                return false;
            }
            in.ignore();
            part->resize(count);
            for (std::string& line : *part)
                std::getline(in, line);
        }
        return true;
    }

    // Waits, at most a few seconds, until the window journals in a file other than `was`, as
    // when the journal took the table whole, and notes whether it did.
    void noteCaughtUp(const std::string& was)
    {
        const bool left =
            QTest::qWaitFor([&] { return form->Journal->path() != was && !form->Journal->path().empty(); }, 5000);
        notes.push_back(left ? "journaled whole" : "not journaled whole");
    }

    // Waits until the opened file is copied beside the journal.
    bool fileCopied()
    {
        return QTest::qWaitFor(
            [&] {
                std::error_code ignored;
                for (const auto& entry : std::filesystem::directory_iterator(shared("state/snedar"), ignored))
                    if (entry.path().extension() == ".snapshot")
                        return true;
                return false;
            },
            5000);
    }

    // The i-th of a run of commands of every kind: Add, typing into the grid, a sort, Change on
    // the search page, Delete, and Отменить (the Delete).
    void command(int i)
    {
        switch (i % 6) {
        case 0:
            add({"Товар " + std::to_string(i), std::to_string(i), "10", "", ""});
            break;
        case 1:
            typeIntoGrid(4, 1 + i % 3, "Изготовитель " + std::to_string(i));
            break;
        case 2:
            (i % 4 == 0 ? form->N10 : form->C1)->trigger();
            break;
        case 3:
            form->PageControl1->setCurrentWidget(form->TabSheet2);
            form->ComboBox1->setItemIndex(1);
            form->NewEdit();
            form->Edit2->setText(std::to_string(i));
            form->Bt_Change->click();
            break;
        case 4:
            form->ComboBox1->setItemIndex(0);
            form->Bt_Delete->click();
            break;
        default:
            form->N12->trigger();
            break;
        }
    }

    // Notes of a killed window's case, for the test.
    std::vector<std::string> notes;
    // File calls a killed window's journal is given: they outlive its commands.
    core::FileCalls calls;
    std::atomic<bool> failing{false};
    std::atomic<int> failedSyncs{0};
    std::atomic<bool> released{false};
    std::atomic<int> reads{0};
};

// A journal that cannot be written or synced for a while keeps its file and every frame in
// it, says so once, and catches up once it can: a kill after that loses none of 26 changes,
// made before, during and after the failure. A disk that stays full still gives back the
// changes journaled before it filled up.
TEST_F(JournalFaultsWindow, AFailedWriteOrSyncLosesNoChange)
{
    struct Fault {
        const char* name;
        bool full;      // writes fail with ENOSPC; else syncs fail with EIO
        bool idle;      // caught up before the next change, while the window is idle
        bool forGood;   // killed while it fails
    };
    const Fault faults[] = {
        {"a full disk, caught up by the next change", true, false, false},
        {"a full disk, caught up with no change after it", true, true, false},
        {"syncs that fail, caught up by the next change", false, false, false},
        {"a disk that stays full", true, false, true},
    };
    for (const Fault& f : faults) {
        Held held;
        const bool test = killedWindow(f.name, [&] {
            calls.write = [this, full = f.full](int fd, const void* buffer, std::size_t size) -> ssize_t {
                if (failing && full) {
                    errno = ENOSPC;
                    return -1;
                }
                return ::write(fd, buffer, size);
            };
            calls.fdatasync = [this, full = f.full](int fd) {
                if (failing && !full) {
                    ++failedSyncs;
                    errno = EIO;
                    return -1;
                }
                return ::fdatasync(fd);
            };
            openShared("records.txt", kThree);
            form->Journal->useCalls(calls);
            int i = 0;
            for (; i < 8; ++i)
                command(i);
            EXPECT_TRUE(fileCopied());
            const std::vector<std::string> beforeTheFailure = shown();
            const std::string journal = form->Journal->path();
            failing = true;
            for (; i < 18; ++i) {
                command(i);
                if (i == 12 && !f.full) {  // a second without changes: the idle sync fails
                    EXPECT_TRUE(QTest::qWaitFor([&] { return failedSyncs > 0; }, 5000));
                }
            }
            if (f.forGood)
                return beforeTheFailure;
            failing = false;
            if (f.idle)
                noteCaughtUp(journal);
            for (; i < 26; ++i)
                command(i);
            return shown();
        }, held);
        if (!test)
            continue;
        ASSERT_EQ(held.boxes.size(), 1u) << f.name;
        EXPECT_EQ(held.boxes[0], std::string(kFailurePrefix) + (f.full ? "Disk full" : "I/O error 1117")) << f.name;
        platform::message_seam::answerNext(platform::mrYes);
        ASSERT_TRUE(form->RecoverChanges()) << f.name;
        EXPECT_EQ(shown(), held.expected) << f.name;
        EXPECT_EQ(held.notes, f.idle ? std::vector<std::string>{"journaled whole"} : std::vector<std::string>{})
            << f.name;
    }
}

// The opened file's copy beside the journal cut short by another program that writes the file
// meanwhile: the journal takes the table whole at once, and a kill after that, with the file
// changed, loses nothing. So whether the window then waits or goes on changing the table while
// the copy is under way.
TEST_F(JournalFaultsWindow, ACopyCutShortByAnotherWriterLosesNothing)
{
    const std::vector<Record> theirs = {kThree[2], {"Чужое", "1", "1", "", ""}};
    struct Case {
        const char* name;
        bool changesWhileCopied;
    };
    for (const Case& c : {Case{"the window idle after the copy", false}, Case{"changes while it is copied", true}}) {
        Held held;
        const bool test = killedWindow(c.name, [&] {
            calls.pread = [&, file = shared("records.txt")](int fd, void* buffer, std::size_t size, off_t offset) {
                if (reads++ == 0) {
                    if (c.changesWhileCopied) {  // until the window made changes and the file was written
                        while (!released)
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    } else {
                        writeBytes(file, fileBytes(theirs));  // another program writes the file
                    }
                }
                return ::pread(fd, buffer, size, offset);
            };
            openShared("records.txt", kThree);
            form->Journal->useCalls(calls);
            add({"Кефир", "3", "70", "2", ""});  // the copy begins
            const std::string journal = form->Journal->path();
            if (c.changesWhileCopied) {
                EXPECT_TRUE(QTest::qWaitFor([&] { return reads > 0; }, 5000)) << "the file is not copied";
                typeIntoGrid(4, 2, "Новый производитель");
                form->N10->trigger();
                writeBytes(shared("records.txt"), fileBytes(theirs));
                released = true;
            }
            noteCaughtUp(journal);
            EXPECT_GT(reads, 0);
            if (c.changesWhileCopied)
                add({"Творог", "1", "200", "1", ""});
            return shown();
        }, held);
        if (!test)
            continue;
        EXPECT_EQ(held.boxes, std::vector<std::string>{}) << c.name;
        EXPECT_EQ(readBytes(path("records.txt")), fileBytes(theirs)) << c.name;
        platform::message_seam::answerNext(platform::mrYes);
        ASSERT_TRUE(form->RecoverChanges()) << c.name << ": " << (boxTexts().empty() ? "" : boxTexts().back());
        EXPECT_EQ(shown(), held.expected) << c.name;
        EXPECT_EQ(held.notes, std::vector<std::string>{"journaled whole"}) << c.name << ": not at once";
    }
}

}  // namespace
