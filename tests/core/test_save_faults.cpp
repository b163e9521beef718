// Saves under faults made to happen: a failing or interrupted flush, another user's file, a
// file with two names, a writer killed while it writes in place, a live writer in another
// process namespace. The system calls fail through file calls each test gives the record file;
// other users are child processes that drop to another uid (these need root and say so when skipped).
#include <grp.h>
#include <sys/file.h>
#include <sys/mman.h>

#include <cstring>
#include <new>

#include "record_file_fixture.h"

namespace {

using namespace record_file_test;

constexpr uid_t kBob = 41001;
constexpr uid_t kAlice = 41002;
constexpr gid_t kTeam = 41500;

struct FileId {
    uid_t uid;
    gid_t gid;
    unsigned mode;
    ino_t inode;
    nlink_t links;
    bool operator==(const FileId&) const = default;
};

FileId idOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_uid, st.st_gid, st.st_mode & 07777u, st.st_ino, st.st_nlink};
}

class SaveFaults : public RecordFileTest {
protected:
    // Runs `body` in a child process that has become user `uid` (group `gid`, and `groups`
    // besides). Its exit code: 0 when body returned, the layer's error number when it raised one.
    static int asUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::function<void()>& body)
    {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(250);
            int code = 0;
            try {
                body();
            } catch (const EInOutError& e) {
                code = e.errorCode() < 250 ? e.errorCode() : 249;
            } catch (...) {
                code = 251;
            }
            ::_exit(code);
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child)
            return 253;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 252;
    }

    // A file of records owned by `uid`:`gid` with `mode`.
    static void makeFile(const std::string& file, int first, int count, uid_t uid, gid_t gid, unsigned mode)
    {
        writeFile(file, recordsBytes(first, count));
        ASSERT_EQ(::chown(file.c_str(), uid, gid), 0);
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    }

    // The hidden entries whose name marks them as the copy kept while a file is written in place.
    std::vector<std::string> copiesKept() const
    {
        std::vector<std::string> names;
        for (const std::string& name : temporaries())
            if (name.find(".backup-") != std::string::npos)
                names.push_back(name);
        return names;
    }

    static bool isRoot() { return ::geteuid() == 0; }
};

#define SKIP_UNLESS_ROOT()                                                                     \
    if (!isRoot())                                                                             \
    GTEST_SKIP() << "needs root, to make another user's files and become another user in a " \
                    "child process"

// The flush that ends a save fails: the error is reported as the layer's number, the failed
// flush is never asked for again (the system may have dropped the pages), the old file is
// whole and no temporary file is left. EINTR alone is retried, and then the save completes.
TEST_F(SaveFaults, AFailedFlushFailsTheSaveAndAnInterruptedOneIsRetried)
{
    struct Case {
        std::vector<int> errors;  // what the flushes answer in turn, 0 for success
        int expected;             // the layer's error, 0 for none
        int flushes;
    };
    const Case cases[] = {
        {{EIO, 0}, 1117, 1},
        {{ENOSPC, 0}, 101, 1},
        {{EDQUOT, 0}, 101, 1},
        {{EINTR, EINTR, 0}, 0, 3},
    };
    const std::string target = path("flushed.dat");
    for (const Case& c : cases) {
        save(target, 0, 4);
        std::atomic<int> calls{0};
        core::FileCalls flushes;
        flushes.fsync = [&](int fd) {
            const int answer = c.errors.at(static_cast<std::size_t>(std::min(calls++, static_cast<int>(c.errors.size()) - 1)));
            if (answer == 0)
                return ::fsync(fd);
            errno = answer;
            return -1;
        };
        int error = 0;
        try {
            save(target, 100, 6, flushes);
        } catch (const EInOutError& e) {
            error = e.errorCode();
        }
        EXPECT_EQ(error, c.expected) << c.errors.front();
        // Failing: flushed once and given up; retried: the file's flush, then the folder's.
        EXPECT_EQ(calls, c.expected != 0 ? c.flushes : c.flushes + 1) << c.errors.front();
        EXPECT_EQ(readFile(target), c.expected != 0 ? recordsBytes(0, 4) : recordsBytes(100, 6));
        EXPECT_TRUE(temporaries().empty()) << c.errors.front();
    }
}

// A temporary file is left to a writer that holds its lock, even where its name gives a
// process that this namespace does not see; one whose lock is free is a dead writer's and
// goes, whatever machine its name gives. Another user's is never touched.
TEST_F(SaveFaults, TemporaryFilesAreJudgedByTheirLockNotByTheirName)
{
    const std::string target = path("shared.dat");
    save(target, 0, 2);
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const std::string here = std::to_string(gone) + '@' + host;
    const std::string live = path(".shared.dat.livewrit." + here);
    const std::string dead = path(".shared.dat.deadwrit." + std::to_string(gone) + "@elsewhere");
    writeFile(live, "half a save");
    writeFile(dead, "a killed save");

    // The live writer: another process (namespace) holding the lock of its file.
    const int held = ::open(live.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &lock), 0);

    save(target, 10, 3);
    EXPECT_EQ(readFile(target), recordsBytes(10, 3));
    EXPECT_TRUE(fs::exists(live)) << "a live writer's temporary file was removed";
    EXPECT_FALSE(fs::exists(dead)) << "a dead writer's temporary file was kept";

    ::close(held);  // the writer dies
    save(target, 20, 1);
    EXPECT_FALSE(fs::exists(live));
    EXPECT_TRUE(temporaries().empty());
}

// In a folder that lets everyone make files, a user still may not replace a file that they
// may not write: a rename would do what writing in place could not. Nor is a file written in
// place without a copy of it beside it, which this user could not make here.
TEST_F(SaveFaults, AFileThisUserMayNotWriteIsNotReplaced)
{
    SKIP_UNLESS_ROOT();
    ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);  // like a shared folder: anyone may make files
    const std::string bobs = path("bobs.dat");
    makeFile(bobs, 0, 3, kBob, kBob, 0644);
    fs::create_directory(path("bob"));
    ASSERT_EQ(::chown(path("bob").c_str(), kBob, kBob), 0);
    ASSERT_EQ(::chmod(path("bob").c_str(), 0755), 0);
    const std::string open = path("bob/open.dat");
    makeFile(open, 0, 3, kBob, kBob, 0666);  // anyone may write it, not its folder

    for (const std::string& file : {bobs, open}) {
        const FileId before = idOf(file);
        const int code = asUser(kAlice, kAlice, {}, [&] {
            RecordFile f;
            f.assign(file);
            f.rewrite();
            f.write(recordNumber(9));
            f.close();
        });
        EXPECT_EQ(code, 5) << file;  // File access denied
        EXPECT_EQ(idOf(file), before) << file;
        EXPECT_EQ(readFile(file), recordsBytes(0, 3)) << file;
    }
    EXPECT_TRUE(temporaries().empty());
}

// A save keeps what the file is to others: the owner and group that this user cannot give a
// new file, its mode, and its other names. It is written in place, behind a copy that is
// gone afterwards.
TEST_F(SaveFaults, ASaveKeepsOwnerGroupModeAndLinks)
{
    SKIP_UNLESS_ROOT();
    ASSERT_EQ(::chown(dir_.c_str(), 0, kTeam), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), 0770), 0);  // the team's folder
    const std::string teams = path("team.dat");
    makeFile(teams, 0, 3, kBob, kTeam, 0660);
    const std::string mine = path("mine.dat");
    makeFile(mine, 0, 3, kAlice, kAlice, 0640);
    ASSERT_EQ(::link(mine.c_str(), path("mine-too.dat").c_str()), 0);

    struct Case {
        std::string file;
        std::string otherName;  // empty: none
        uid_t user;
    };
    const Case cases[] = {
        {teams, "", kAlice},                 // Bob's file, saved by Alice of the team
        {mine, path("mine-too.dat"), kAlice},  // a file with two names, saved by its owner
        {mine, path("mine-too.dat"), 0},       // the same, saved by root
    };
    int first = 100;
    for (const Case& c : cases) {
        const FileId before = idOf(c.file);
        const int code = asUser(c.user, c.user, {kTeam}, [&] {
            RecordFile f;
            f.assign(c.file);
            f.rewrite();
            for (int n = first; n < first + 5; ++n)
                f.write(recordNumber(n));
            f.close();
        });
        EXPECT_EQ(code, 0) << c.file << " as " << c.user;
        EXPECT_EQ(idOf(c.file), before) << c.file << " as " << c.user;
        EXPECT_EQ(readFile(c.file), recordsBytes(first, 5)) << c.file;
        if (!c.otherName.empty()) {
            EXPECT_EQ(readFile(c.otherName), recordsBytes(first, 5)) << c.otherName;
        }
        EXPECT_TRUE(temporaries().empty()) << c.file;
        first += 100;
    }
}

// The same rule without root: a file with two names is written in place.
TEST_F(SaveFaults, AFileWithTwoNamesIsWrittenInPlace)
{
    const std::string file = path("linked.dat");
    save(file, 0, 3);
    ASSERT_EQ(::link(file.c_str(), path("second.dat").c_str()), 0);
    const FileId before = idOf(file);
    RecordFile f;
    f.assign(file);
    f.rewrite();
    EXPECT_TRUE(f.writesInPlace());
    for (int n = 50; n < 58; ++n)
        f.write(recordNumber(n));
    f.close();
    EXPECT_EQ(idOf(file), before);
    EXPECT_EQ(readFile(path("second.dat")), recordsBytes(50, 8));
    EXPECT_TRUE(temporaries().empty());

    // Written shorter, the file is cut to the new records.
    save(file, 7, 1);
    EXPECT_EQ(readFile(path("second.dat")), recordsBytes(7, 1));
}

// A write into the target that fails (a full disk) puts the old records back at once.
TEST_F(SaveFaults, AFailedWriteInPlacePutsTheOldFileBack)
{
    const std::string file = path("linked.dat");
    save(file, 0, 3000);
    ASSERT_EQ(::link(file.c_str(), path("second.dat").c_str()), 0);
    const ino_t inode = idOf(file).inode;
    std::atomic<int> failures{0};
    core::FileCalls calls;
    calls.pwrite = [&](int fd, const void* buffer, std::size_t size, off_t offset) -> ssize_t {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_ino == inode && failures++ == 0) {
            // Half of it reaches the file, then the disk is full.
            (void)!::pwrite(fd, buffer, size / 2, offset);
            errno = ENOSPC;
            return -1;
        }
        return ::pwrite(fd, buffer, size, offset);
    };
    int error = 0;
    try {
        save(file, 500, 2000, calls);
    } catch (const EInOutError& e) {
        error = e.errorCode();
    }
    EXPECT_EQ(error, 101);
    EXPECT_GE(failures, 1) << "the target was never written";
    EXPECT_EQ(readFile(file), recordsBytes(0, 3000));
    EXPECT_TRUE(temporaries().empty());
}

// The copy kept while the target is written in place cannot be removed at the end: the save
// fails, for the next open would put that copy back over the new records. A failed save leaves
// the old file: it reads as before the save at once, and the copy that stays, put back by the
// next open, changes nothing; no copy stays after that.
TEST_F(SaveFaults, ACopyThatCannotBeRemovedFailsTheSave)
{
    const std::string file = path("linked.dat");
    save(file, 0, 300);
    ASSERT_EQ(::link(file.c_str(), path("second.dat").c_str()), 0);
    std::atomic<bool> refuse{true};
    core::FileCalls calls;
    calls.unlink = [&](const char* name) {
        if (refuse && std::strstr(name, ".backup-")) {
            errno = EIO;
            return -1;
        }
        return ::unlink(name);
    };
    int error = 0;
    try {
        save(file, 500, 200, calls);
    } catch (const EInOutError& e) {
        error = e.errorCode();
    }
    EXPECT_EQ(error, 1117) << "a save whose copy stays was reported as done";
    EXPECT_EQ(readFile(file), recordsBytes(0, 300)) << "the failed save left the new records";
    EXPECT_EQ(readFile(path("second.dat")), recordsBytes(0, 300));
    refuse = false;
    RecordFile reader;
    reader.assign(file);
    reader.reset();  // puts the copy back, as after a kill
    reader.close();
    EXPECT_EQ(readFile(file), recordsBytes(0, 300));
    EXPECT_TRUE(temporaries().empty());
}

// The copy's removal is done but is not made sure of: the folder cannot be synced, or the
// removal itself reports an error after it was done (as a network file system may); and then
// the target cannot be written. The save fails, and with no copy left the target must hold the
// old records or the new ones, never a mix of both, also after the next Open.
TEST_F(SaveFaults, AFailedSaveWhoseCopyIsGoneLeavesNoMix)
{
    struct Case {
        const char* what;
        bool removalReportsError;
        bool folderSyncFails;
    };
    const Case cases[] = {
        {"the folder cannot be synced", false, true},
        {"the removal reports an error after it was done", true, false},
        {"both", true, true},
    };
    const std::string old = recordsBytes(0, 30'000);  // 2.4 MB: more than one piece of a copy
    const std::string renewed = recordsBytes(500, 30'000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = path("linked.dat");
        const std::string second = path("second.dat");
        ::unlink(file.c_str());
        ::unlink(second.c_str());
        save(file, 0, 30'000);
        ASSERT_EQ(::link(file.c_str(), second.c_str()), 0);
        struct stat target {};
        ASSERT_EQ(::stat(file.c_str(), &target), 0);
        std::atomic<bool> copyGone{false};
        std::atomic<int> writesAfter{0};
        core::FileCalls calls;
        calls.unlink = [&](const char* name) {
            const int done = ::unlink(name);
            if (done == 0 && std::strstr(name, ".backup-")) {
                copyGone = true;
                if (c.removalReportsError) {
                    errno = EIO;
                    return -1;
                }
            }
            return done;
        };
        calls.fsync = [&](int fd) {
            struct stat st {};
            if (c.folderSyncFails && copyGone && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
                errno = EIO;
                return -1;
            }
            return ::fsync(fd);
        };
        calls.pwrite = [&](int fd, const void* buffer, std::size_t size, off_t offset) -> ssize_t {
            struct stat st {};
            if (copyGone && ::fstat(fd, &st) == 0 && st.st_ino == target.st_ino && ++writesAfter > 1) {
                errno = EIO;
                return -1;
            }
            return ::pwrite(fd, buffer, size, offset);
        };
        int error = 0;
        try {
            save(file, 500, 30'000, calls);
        } catch (const EInOutError& e) {
            error = e.errorCode();
        }
        EXPECT_NE(error, 0) << "a save whose copy's removal was not made sure of was reported as done";
        ASSERT_TRUE(copyGone);
        const std::string now = readFile(file);
        EXPECT_TRUE(now == old || now == renewed) << "neither the old records nor the new";
        RecordFile reader;
        reader.assign(file);
        reader.reset();  // a copy left would be put back here
        reader.close();
        const std::string reopened = readFile(file);
        EXPECT_TRUE(reopened == old || reopened == renewed)
            << "neither the old records nor the new after the next open";
    }
}

// A writer killed while it writes into the target leaves a complete copy beside it; the next
// Open (reset) or Save (rewrite) of the file, through any of its names, puts it back, with
// nothing asked, and removes it.
TEST_F(SaveFaults, AKillDuringAWriteInPlaceIsUndoneByTheNextOpenOrSave)
{
    const std::string file = path("linked.dat");
    const std::string old = recordsBytes(0, 20'000);
    for (const bool byOpen : {true, false}) {
        std::error_code ignored;
        fs::remove(path("second.dat"), ignored);
        save(file, 0, 20'000);
        ASSERT_EQ(::link(file.c_str(), path("second.dat").c_str()), 0);
        const ino_t inode = idOf(file).inode;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Killed half way through its first write into the target.
            core::FileCalls calls;
            calls.pwrite = [&](int fd, const void* buffer, std::size_t size, off_t offset) -> ssize_t {
                struct stat st {};
                if (::fstat(fd, &st) == 0 && st.st_ino == inode) {
                    (void)!::pwrite(fd, buffer, size / 2, offset);
                    ::raise(SIGKILL);
                }
                return ::pwrite(fd, buffer, size, offset);
            };
            try {
                save(file, 30'000, 20'000, calls);
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was not killed while it wrote the target";
        ASSERT_NE(readFile(file), old) << "the kill came before the target was touched";
        ASSERT_EQ(copiesKept().size(), 1u);

        RecordFile f;
        f.assign(byOpen ? path("second.dat") : file);  // found through either name
        if (byOpen) {
            f.reset();
            TProduct record;
            f.read(record);
            EXPECT_EQ(bytesOf(record), bytesOf(recordNumber(0)));
            f.close();
        } else {
            f.rewrite();
            f.assign({});  // the new save given up
        }
        EXPECT_EQ(readFile(file), old) << (byOpen ? "open" : "save");
        EXPECT_TRUE(copiesKept().empty()) << (byOpen ? "open" : "save");
        if (!byOpen) {
            EXPECT_TRUE(temporaries().empty()) << "the killed save's new file outlived the next save";
        }
    }
}

// Killed at random moments of saves written in place: after the next Open the file is
// exactly the old or exactly the new records, never a mix. The claim needs kills while the copy
// is kept, for the Open to put back: a first save times that window (from the copy's rename into
// place to its removal), and half the kills are drawn inside it, the others over the whole save.
TEST_F(SaveFaults, WritesInPlaceKilledAtRandomLeaveOldOrNew)
{
    constexpr int kRecords = 25'000;  // 2 MB
    const std::string file = path("linked.dat");
    const std::string old = recordsBytes(0, kRecords);
    const std::string fresh = recordsBytes(40'000, kRecords);
    save(file, 0, kRecords);
    ASSERT_EQ(::link(file.c_str(), path("second.dat").c_str()), 0);

    // When the copy was kept, in microseconds of the steady clock, noted by the saving child.
    struct Window {
        std::atomic<long long> kept{0}, removed{0};
    };
    void* shared = ::mmap(nullptr, sizeof(Window), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* window = new (shared) Window;
    const auto nowUs = [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    core::FileCalls timed;
    timed.rename = [&](const char* from, const char* to) {
        const int r = ::rename(from, to);
        if (r == 0 && std::strstr(to, ".backup-"))
            window->kept = nowUs();
        return r;
    };
    timed.unlink = [&](const char* name) {
        if (std::strstr(name, ".backup-"))
            window->removed = nowUs();
        return ::unlink(name);
    };
    const auto startSave = [&](const core::FileCalls& calls) {
        const pid_t child = ::fork();
        if (child == 0) {
            try {
                save(file, 40'000, kRecords, calls);
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        return child;
    };
    const long long begin = nowUs();
    pid_t child = startSave(timed);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const long long span = nowUs() - begin;
    const long long kept = window->kept - begin, removed = window->removed - begin;
    struct Unmap {
        void* shared;
        ~Unmap() { ::munmap(shared, sizeof(Window)); }
    } unmap{shared};
    ASSERT_EQ(readFile(file), fresh);
    ASSERT_TRUE(0 < kept && kept <= removed) << "the save kept no copy: it was not written in place";

    std::mt19937 random(test_seed::drawn("delays of the kills"));
    std::uniform_int_distribution<long long> anywhere(0, span + span / 5);
    std::uniform_int_distribution<long long> whileKept(0, removed - kept);
    int olds = 0, news = 0, mixed = 0, restored = 0, halfWritten = 0;
    constexpr int kTrials = 24, kMostTrials = 96;
    int trials = 0;
    for (; trials < kTrials || (restored == 0 && trials < kMostTrials); ++trials) {
        save(file, 0, kRecords);
        if (trials % 2 == 0) {  // anywhere in the save
            child = startSave(core::FileCalls::system());
            ASSERT_GT(child, 0);
            std::this_thread::sleep_for(std::chrono::microseconds(anywhere(random)));
        } else {
            // While the copy is kept: timed from the moment this save kept it, not from its
            // start, since a machine under load takes longer over some saves than others.
            window->kept = 0;
            child = startSave(timed);
            ASSERT_GT(child, 0);
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (window->kept == 0 && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::microseconds(whileKept(random)));
        }
        ::kill(child, SIGKILL);
        ASSERT_EQ(::waitpid(child, nullptr, 0), child);
        const bool copyLeft = !copiesKept().empty();
        const std::string killed = readFile(file);
        halfWritten += killed != old && killed != fresh;

        RecordFile f;
        f.assign(file);
        f.reset();
        f.close();
        const std::string now = readFile(file);
        (now == old ? olds : now == fresh ? news : mixed)++;
        EXPECT_EQ(readFile(path("second.dat")), now);
        restored += copyLeft && copiesKept().empty();  // the Open put the copy back
    }
    std::cout << "[ figures  ] " << trials << " kills over a save in place of " << span / 1000.0
              << " ms (copy kept from " << kept / 1000.0 << " to " << removed / 1000.0 << " ms): old " << olds
              << ", new " << news << ", mixed " << mixed << "; copies put back " << restored << " ("
              << halfWritten << " over a half-written file)\n";
    EXPECT_EQ(mixed, 0);
    EXPECT_TRUE(copiesKept().empty());
    EXPECT_GT(restored, 0) << "no kill in " << trials << " trials left a copy to put back: the restore never ran";
}

// A copy left by a killed save in place belongs to that file alone: after the file is removed,
// a new file that is given its inode is not overwritten with the old records.
TEST_F(SaveFaults, AnOldCopyIsNeverPutBackOverAFileMadeLater)
{
    const std::string file = path("a.dat");
    writeFile(file, std::string(80, 'A'));
    ASSERT_EQ(::link(file.c_str(), path("a-link.dat").c_str()), 0);
    const ino_t inode = idOf(file).inode;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        core::FileCalls calls;
        calls.pwrite = [inode](int fd, const void* buffer, std::size_t size, off_t offset) -> ssize_t {
            struct stat st {};
            if (::fstat(fd, &st) == 0 && st.st_ino == inode)
                ::raise(SIGKILL);  // killed as it starts to write the target
            return ::pwrite(fd, buffer, size, offset);
        };
        try {
            save(file, 5, 1, calls);
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(copiesKept().size(), 1u);
    ::unlink(file.c_str());
    ::unlink(path("a-link.dat").c_str());

    std::string later;
    for (int i = 0; i < 50 && later.empty(); ++i) {
        std::string name = "b";  // appended: GCC 12 at -O3 warns falsely about "b" + ...
        name += std::to_string(i);
        name += ".dat";
        const std::string candidate = path(name);
        writeFile(candidate, std::string(80, 'B'));
        if (idOf(candidate).inode == inode)
            later = candidate;
    }
    if (later.empty())
        GTEST_SKIP() << "this file system gave no new file the freed inode";
    RecordFile f;
    f.assign(later);
    f.reset();
    f.close();
    EXPECT_EQ(readFile(later), std::string(80, 'B'));
    EXPECT_EQ(copiesKept().size(), 1u);
}

// The folder cannot be synced (an I/O error on it): the save is not reported as done. Written
// in place, it fails before the target is touched, as the copy's name is not durable.
TEST_F(SaveFaults, AFolderThatCannotBeSyncedFailsTheSave)
{
    const std::string single = path("single.dat");
    const std::string linked = path("linked.dat");
    save(single, 0, 3);
    save(linked, 0, 3);
    ASSERT_EQ(::link(linked.c_str(), path("second.dat").c_str()), 0);
    core::FileCalls calls;
    calls.fsync = [](int fd) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            errno = EIO;
            return -1;
        }
        return ::fsync(fd);
    };
    struct Case {
        std::string file;
        std::string after;  // what the file holds after the failed save
    };
    for (const Case& c : {Case{single, recordsBytes(20, 2)}, Case{linked, recordsBytes(0, 3)}}) {
        int error = 0;
        try {
            save(c.file, 20, 2, calls);
        } catch (const EInOutError& e) {
            error = e.errorCode();
        }
        EXPECT_EQ(error, 1117) << c.file;
        EXPECT_EQ(readFile(c.file), c.after) << c.file;
        EXPECT_TRUE(temporaries().empty()) << c.file;
    }
}

// Another user's save in place killed: the file's owner finds the copy (readable as the file
// is) and gets the old records back; where that user may not read the copy, the file does not
// open and is not saved over, rather than being read half written.
TEST_F(SaveFaults, AnotherUsersKilledWriteInPlaceIsUndoneOrRefused)
{
    SKIP_UNLESS_ROOT();
    ASSERT_EQ(::chown(dir_.c_str(), 0, kTeam), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), 0770), 0);
    const std::string file = path("team.dat");
    const std::string old = recordsBytes(0, 20'000);
    for (const bool copyReadable : {true, false}) {
        makeFile(file, 0, 20'000, kBob, kTeam, 0660);
        const ino_t inode = idOf(file).inode;
        const int killed = asUser(kAlice, kAlice, {kTeam}, [&] {
            core::FileCalls calls;
            calls.pwrite = [&](int fd, const void* buffer, std::size_t size, off_t offset) -> ssize_t {
                struct stat st {};
                if (::fstat(fd, &st) == 0 && st.st_ino == inode) {
                    (void)!::pwrite(fd, buffer, size / 2, offset);
                    ::_exit(99);  // killed mid-write
                }
                return ::pwrite(fd, buffer, size, offset);
            };
            save(file, 30'000, 20'000, calls);
        });
        ASSERT_EQ(killed, 99);
        ASSERT_EQ(copiesKept().size(), 1u);
        ASSERT_NE(readFile(file), old);
        const std::string mixed = readFile(file);
        if (!copyReadable) {
            ASSERT_EQ(::chmod(copiesKept()[0].c_str(), 0600), 0);
        }

        const int opened = asUser(kBob, kBob, {kTeam}, [&] {
            RecordFile f;
            f.assign(file);
            f.reset();
            f.close();
        });
        const int saved = asUser(kBob, kBob, {kTeam}, [&] { save(file, 50'000, 1); });
        if (copyReadable) {
            EXPECT_EQ(opened, 0);
            EXPECT_EQ(saved, 0);
            EXPECT_EQ(readFile(file), recordsBytes(50'000, 1));
            EXPECT_TRUE(copiesKept().empty());
        } else {
            EXPECT_EQ(opened, 5);
            EXPECT_EQ(saved, 5);
            EXPECT_EQ(readFile(file), mixed);
            EXPECT_EQ(copiesKept().size(), 1u);
            for (const std::string& name : temporaries())
                fs::remove(name);
        }
    }
}

// Written in place in a folder that this user may write but not list: the copy could not be
// found again, so the save is refused before anything is written.
TEST_F(SaveFaults, NoWriteInPlaceInAFolderThatCannotBeListed)
{
    SKIP_UNLESS_ROOT();
    ASSERT_EQ(::chmod(dir_.c_str(), 0733), 0);
    const std::string file = path("hidden.dat");
    makeFile(file, 0, 3, kAlice, kAlice, 0644);
    ASSERT_EQ(::link(file.c_str(), path("second.dat").c_str()), 0);
    const int code = asUser(kAlice, kAlice, {}, [&] { save(file, 9, 2); });
    EXPECT_EQ(code, 5);
    EXPECT_EQ(readFile(file), recordsBytes(0, 3));
    EXPECT_TRUE(temporaries().empty());
}

}  // namespace
