// The journal's faults as the window meets them: writes and syncs that fail for a while or for
// good, a kill as the journal catches up, the opened file's copy cut short by another program, a Save As onto the open file, redo
// and undo across a save, a window that recovers and dies at once. A window dies here by
// SIGKILL in a child process of the test (killedWindow()); the next start is the test's own.
// The cases with a killed window are Linux's for now.
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#include <optional>

#include "support/children.h"
#endif

#include <QDateTime>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

#include "core/journal.h"
#include "core/journal_format.h"
#include "recovery_fixture.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace {

using support::pathOf;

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
#ifdef _WIN32
        (void)name, (void)commands, (void)held;
        [] { GTEST_SKIP() << "a window killed in a child process: Linux's for now"; }();
        return false;
#else
        if (const char* parent = std::getenv(kParentFolder)) {
            if (name != std::getenv(kKilledCase))
                return false;
            support::setStateFolder(std::string(parent) + "/state");
            restart();
            platform::message_seam::shown().clear();
            holdAndDie(commands());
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
        char alsoDisabled[] = "--gtest_also_run_disabled_tests";  // a case left disabled runs when asked for
        char* argv[] = {self, const_cast<char*>(filter.c_str()), alsoDisabled, nullptr};
        support::Child child;
        if (child.pid() < 0) {
            ADD_FAILURE() << "fork: " << std::strerror(errno);
            return false;
        }
        if (child.pid() == 0) {
            ::execve(self, argv, envp.data());
            std::_Exit(127);
        }
        const std::optional<int> ended = child.wait();
        if (!ended) {
            ADD_FAILURE() << name << ": the window's process hung (its stacks are above)";
            return false;
        }
        const int status = *ended;
        if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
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
#endif
    }

    // What shown() gives but for Правка's items, which hear of a change after the journal.
    std::vector<std::string> table() const
    {
        std::vector<std::string> s = shown();
        s.erase(s.begin() + 3, s.begin() + 5);
        return s;
    }

    // In a killed window's process: leaves what the next start is to show, with the boxes shown
    // and the notes, for the test, and dies by SIGKILL (or ends with 3 when a check failed).
    [[noreturn]] void holdAndDie(const std::vector<std::string>& expected)
    {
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
#ifndef _WIN32
        std::raise(SIGKILL);
#endif
        std::_Exit(4);
    }

    // Waits, at most a few seconds, until the window's journal holds the table whole in its
    // base, as when it took the table whole, and notes whether it did.
    void noteCaughtUp()
    {
        const bool whole = QTest::qWaitFor(
            [&] {
                const std::string journal = form->Journal->path();
                if (journal.empty())
                    return false;
                const std::string bytes = readBytes(journal);
                return core::journal_format::scan(bytes, [](const core::journal_format::BaseFrame&) {
                           return core::journal_format::Extent{};
                       }).base.kind == core::journal_format::kTableBase;
            },
            5000);
        notes.push_back(whole ? "journaled whole" : "not journaled whole");
    }

    // Waits until the opened file is copied beside the journal.
    bool fileCopied()
    {
        return QTest::qWaitFor(
            [&] {
                std::error_code ignored;
                for (const auto& entry : std::filesystem::directory_iterator(pathOf(shared("state/snedar")), ignored))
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
                return core::FileCalls::system().write(fd, buffer, size);
            };
            calls.fdatasync = [this, full = f.full](int fd) {
                if (failing && !full) {
                    ++failedSyncs;
                    errno = EIO;
                    return -1;
                }
                return core::FileCalls::system().fdatasync(fd);
            };
            openShared("records.txt", kThree);
            form->Journal->useCalls(calls);
            int i = 0;
            for (; i < 8; ++i)
                command(i);
            EXPECT_TRUE(fileCopied());
            const std::vector<std::string> beforeTheFailure = shown();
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
                noteCaughtUp();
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

// A journal that fell behind catches up in a new journal before the old one goes. Killed the
// moment the new one has its name, the window leaves one journal to offer: once its table is
// recovered, no older one of the same window is offered at a later start.
TEST_F(JournalFaultsWindow, KilledAsItCatchesUpItLeavesOneJournal)
{
    Held held;
    const bool test = killedWindow("killed as the new journal is named", [&] {
        calls.write = [this](int fd, const void* buffer, std::size_t size) -> ssize_t {
            if (failing) {
                errno = ENOSPC;
                return -1;
            }
            return core::FileCalls::system().write(fd, buffer, size);
        };
        calls.rename = [this](const char* from, const char* to) {
            const int r = core::FileCalls::system().rename(from, to);
            if (r == 0 && released && std::string_view(to).ends_with(".journal"))
                holdAndDie(table());  // the table whole in the new journal, the old one not yet gone
            return r;
        };
        openShared("records.txt", kThree);
        form->Journal->useCalls(calls);
        add({"Кефир", "3", "70", "2", ""});
        EXPECT_TRUE(fileCopied());
        failing = true;
        typeIntoGrid(4, 1, "Новый производитель");  // the journal falls behind
        failing = false;
        released = true;
        add({"Творог", "1", "200", "1", ""});  // caught up
        notes.push_back("not killed");
        return table();
    }, held);
    if (!test)
        return;
    EXPECT_EQ(held.notes, std::vector<std::string>{});
    platform::message_seam::answerNext(platform::mrYes);
    ASSERT_TRUE(form->RecoverChanges());
    EXPECT_EQ(table(), held.expected);
    EXPECT_EQ(core::abandonedJournals(stateFolder()).size(), 0u) << "an older journal of the window is left to offer";
}

// A Save right after the first change, while the opened file is still being copied beside the
// journal, of a table the file cannot hold whole (a text longer than its field): killed as the
// saved file takes the place of the one opened, the window leaves its table to recover, the
// long text with it, though the journal's base file is gone and no copy of it was made: the
// document tells of the save before the write, and the journal takes the table whole first.
TEST_F(JournalFaultsWindow, KilledAsASaveReplacesTheFileWhileItIsCopiedLosesNothing)
{
    Held held;
    const bool test = killedWindow("killed as the file is replaced", [&] {
        calls.pread = [this](int fd, void* buffer, std::size_t size, off_t offset) {
            reads++;
            // A copy that takes long (a big file, a slow disk): still under way when Save begins,
            // which stops it after this read.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return core::FileCalls::system().pread(fd, buffer, size, offset);
        };
        openShared("records.txt", kThree);
        form->Journal->useCalls(calls);
        typeIntoGrid(0, 1, "Молоко топлёное, бутылка 0,5 л");  // longer than the name's 20 characters
        EXPECT_TRUE(QTest::qWaitFor([&] { return reads > 0; }, 5000)) << "the file is not copied";
        core::FileCalls saving;
        saving.rename = [this](const char* from, const char* to) {
            const int r = core::FileCalls::system().rename(from, to);
            if (r == 0 && std::string_view(to).ends_with("records.txt"))
                holdAndDie(table());
            return r;
        };
        ProductFile.useCalls(saving);
        form->N11->trigger();
        notes.push_back("not killed");
        return table();
    }, held);
    if (!test)
        return;
    EXPECT_EQ(held.notes, std::vector<std::string>{});
    platform::message_seam::answerNext(platform::mrYes);
    ASSERT_TRUE(form->RecoverChanges()) << (boxTexts().empty() ? "" : boxTexts().back());
    EXPECT_EQ(table(), held.expected);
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
                        // Bounded: a window that waited here for the copy would otherwise hang.
                        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                        while (!released && std::chrono::steady_clock::now() < limit)
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        if (!released)
                            ADD_FAILURE() << "the window waited for the copy it had held up";
                    } else {
                        writeBytes(file, fileBytes(theirs));  // another program writes the file
                    }
                }
                return core::FileCalls::system().pread(fd, buffer, size, offset);
            };
            openShared("records.txt", kThree);
            form->Journal->useCalls(calls);
            add({"Кефир", "3", "70", "2", ""});  // the copy begins
            if (c.changesWhileCopied) {
                EXPECT_TRUE(QTest::qWaitFor([&] { return reads > 0; }, 5000)) << "the file is not copied";
                typeIntoGrid(4, 2, "Новый производитель");
                form->N10->trigger();
                writeBytes(shared("records.txt"), fileBytes(theirs));
                released = true;
            }
            noteCaughtUp();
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

// Save As onto the file that is open, by its name or by another name of it (a hard link), is
// where the table is on disk now: Отменить after it leaves the table unsaved, so closing asks,
// and the journal is kept; recovered, Повторить is back at the file.
TEST_F(JournalFaultsWindow, SaveAsOntoTheOpenFileThenUndoIsUnsaved)
{
    for (const bool link : {false, true}) {
        fresh();
        const std::string file = path("records.txt");
        writeBytes(file, fileBytes(kThree));
        const std::string target = link ? path("the same file.txt") : file;
        if (link) {
            std::filesystem::remove(pathOf(target));
            std::filesystem::create_hard_link(pathOf(file), pathOf(target));
        }
        open(file);
        const State opened = state();
        add({"Кефир", "3", "70", "2", ""});
        platform::file_dialog_seam::answerNext(target);
        form->N5->trigger();
        const std::string saved = fileBytes({kThree[0], kThree[1], kThree[2], {"Кефир", "3", "70", "2", ""}});
        ASSERT_EQ(readBytes(file), saved) << link;
        form->N12->trigger();
        EXPECT_NE(ChangeMark, 0) << link;

        platform::message_seam::shown().clear();
        platform::message_seam::answerNext(platform::mrCancel);  // the prompt closed: the window stays
        form->close();
        EXPECT_EQ(boxTexts(), std::vector<std::string>{"Документ был изменён.Сохранить?"}) << link;
        EXPECT_EQ(journals().size(), 1u) << link;

        restart();
        platform::message_seam::answerNext(platform::mrYes);
        ASSERT_TRUE(form->RecoverChanges()) << link;
        EXPECT_EQ(state(), opened) << link;
        EXPECT_NE(ChangeMark, 0) << link;
        form->N13->trigger();
        EXPECT_EQ(ChangeMark, 0) << link << ": the table is the file's again";
        EXPECT_EQ(readBytes(file), saved) << link;
    }
}

// The history comes back across a save: what was undone before a Save stays to redo, and after
// a Save As to another file the window undoes back to the file as opened.
TEST_F(JournalFaultsWindow, AKilledWindowsHistoryReachesAcrossSaves)
{
    const Record x{"Кефир", "3", "70", "2", ""}, y{"Творог", "1", "200", "1", ""};
    struct Case {
        const char* name;
        std::function<void()> commands;  // after the file is opened
        std::function<void()> check;     // after the recovery
    };
    const Case cases[] = {
        {"redo across a Save",
         [&] {
             add(x);
             add(y);
             form->N12->trigger();
             form->N12->trigger();
             form->N11->trigger();
             form->N13->trigger();  // x again
         },
         [&] {
             ASSERT_TRUE(form->N13->isEnabled());
             form->N13->trigger();
             EXPECT_EQ(RecordCount, 5);
             EXPECT_EQ(row(5), y);
         }},
        {"undo past a Save As to another file",
         [&] {
             add(x);
             platform::file_dialog_seam::answerNext(shared("other.txt"));
             form->N5->trigger();
             add(y);
         },
         [&] {
             form->N12->trigger();
             form->N12->trigger();
             State asOpened{{}, 3, path("records.txt")};
             for (std::size_t r = 0; r < 10; ++r)
                 asOpened.rows.push_back(r < kThree.size() ? kThree[r] : Record(5));
             EXPECT_EQ(state(), asOpened);
             EXPECT_FALSE(form->N12->isEnabled());
             EXPECT_EQ(ChangeMark, 0);
         }},
    };
    for (const Case& c : cases) {
        Held held;
        const bool test = killedWindow(c.name, [&] {
            openShared("records.txt", kThree);
            c.commands();
            return shown();
        }, held);
        if (!test)
            continue;
        platform::message_seam::answerNext(platform::mrYes);
        ASSERT_TRUE(form->RecoverChanges()) << c.name;
        EXPECT_EQ(shown(), held.expected) << c.name;
        c.check();
    }
}

// A window that recovers and dies before its next command leaves a journal dated by the last
// change it holds: the next start asks with that change's date, and offers it before an older
// journal, as often as the table is recovered and the window dies again.
TEST_F(JournalFaultsWindow, ARecoveredJournalKeepsTheDateOfItsLastChange)
{
    Held held;
    if (!killedWindow("recovered, then killed", [&] {
            openShared("older.txt", {kThree[1]});
            add({"Старое", "1", "1", "", ""});
            restart();  // ended without saving: the older journal
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            openShared("records.txt", kThree);
            // Read by the journal's own clock: Qt's newer versions round to the nearest ms.
            notes.push_back(std::to_string(core::journal_format::nowMs()));
            add({"Кефир", "3", "70", "2", ""});
            notes.push_back(std::to_string(core::journal_format::nowMs()));
            const std::vector<std::string> expected = shown();
            restart();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a recovery is dated apart from the change
            platform::message_seam::answerNext(platform::mrYes);
            EXPECT_TRUE(form->RecoverChanges());
            return expected;  // killed before any command
        }, held))
        return;
    ASSERT_EQ(held.notes.size(), 2u);
    const qint64 from = std::stoll(held.notes[0]), until = std::stoll(held.notes[1]);
    const auto question = [](qint64 ms) {
        return QStringLiteral("Найдены несохранённые изменения файла «records.txt» от %1. Восстановить их?")
            .arg(QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("dd.MM.yyyy hh:mm")))
            .toStdString();
    };
    for (int crash = 2; crash <= 3; ++crash) {
        const std::vector<core::JournalInfo> gone = core::abandonedJournals(stateFolder());
        ASSERT_EQ(gone.size(), 2u) << crash;
        EXPECT_EQ(gone[0].currentFileName, path("records.txt")) << crash;
        EXPECT_GE(gone[0].lastChangeMs, from) << crash;
        EXPECT_LE(gone[0].lastChangeMs, until) << crash;
        platform::message_seam::shown().clear();
        platform::message_seam::answerNext(platform::mrYes);
        ASSERT_TRUE(form->RecoverChanges()) << crash;
        ASSERT_EQ(boxTexts().size(), 1u) << crash;
        EXPECT_TRUE(boxTexts()[0] == question(from) || boxTexts()[0] == question(until)) << crash << ": " << boxTexts()[0];
        EXPECT_EQ(shown(), held.expected) << crash;
        restart();  // dies again before its next command
    }
}

}  // namespace
