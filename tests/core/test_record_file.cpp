// The record-file layer on real files in a temporary folder.
#include "record_file_fixture.h"

#include "core/record_io.h"
#include "support/children.h"

#include <optional>

namespace {

using namespace record_file_test;

TEST_F(RecordFileTest, OpenAndCreateErrors)
{
    enum class Op { Reset, Rewrite };
    struct Case {
        const char* name;
        std::function<std::string()> prepare;  // returns the path to bind
        Op op;
        int code;
        const char* message;
    };
    const std::string old = patterned(160, 'a');
    auto loop = [this] {
        fs::create_symlink("loop-b", path("loop-a"));
        fs::create_symlink("loop-a", path("loop-b"));
        return path("loop-a");
    };
    auto fifo = [this] {
        EXPECT_EQ(::mkfifo(path("pipe").c_str(), 0666), 0);
        return path("pipe");
    };
    auto existing = [&](const char* name, unsigned perms) {
        return [=, this] {
            writeFile(path(name), old);
            ::chmod(path(name).c_str(), perms);
            return path(name);
        };
    };
    const Case cases[] = {
        {"missing file", [&] { return path("none.dat"); }, Op::Reset, 2, "File not found"},
        {"empty path, open", [] { return std::string(); }, Op::Reset, 2, "File not found"},
        {"empty path, create", [] { return std::string(); }, Op::Rewrite, 2, "File not found"},
        {"missing folder, open", [&] { return path("no/such/file.dat"); }, Op::Reset, 3, "Invalid filename"},
        {"missing folder, create", [&] { return path("no/file.dat"); }, Op::Rewrite, 3, "Invalid filename"},
        {"file used as a folder",
         [&] {
             writeFile(path("plain"), old);
             return path("plain/file.dat");
         },
         Op::Rewrite, 3, "Invalid filename"},
        {"read-only file, open", existing("ro.dat", 0444), Op::Reset, 5, "File access denied"},
        {"read-only file, create", existing("ro.dat", 0444), Op::Rewrite, 5, "File access denied"},
        {"folder as target, open",
         [&] {
             fs::create_directory(path("sub"));
             return path("sub");
         },
         Op::Reset, 5, "File access denied"},
        {"folder as target, create",
         [&] {
             fs::create_directory(path("sub"));
             return path("sub");
         },
         Op::Rewrite, 5, "File access denied"},
        {"link loop, open", [&] { return loop(); }, Op::Reset, 3, "Invalid filename"},
        {"link loop, create", [&] { return loop(); }, Op::Rewrite, 3, "Invalid filename"},
        {"name too long, open", [&] { return path(std::string(300, 'n')); }, Op::Reset, 3,
         "Invalid filename"},
        {"name too long, create", [&] { return path(std::string(300, 'n')); }, Op::Rewrite, 3,
         "Invalid filename"},
        {"pipe, open", [&] { return fifo(); }, Op::Reset, 5, "File access denied"},
        {"pipe, create", [&] { return fifo(); }, Op::Rewrite, 5, "File access denied"},
        {"endless device, open", [] { return std::string("/dev/zero"); }, Op::Reset, 5, "File access denied"},
        {"empty device, open", [] { return std::string("/dev/null"); }, Op::Reset, 5, "File access denied"},
        {"empty device, create", [] { return std::string("/dev/null"); }, Op::Rewrite, 5,
         "File access denied"},
        {"read-only folder, create",
         [&] {
             fs::create_directory(path("locked"));
             writeFile(path("locked/old.dat"), old);
             ::chmod(path("locked").c_str(), 0555);
             return path("locked/old.dat");
         },
         Op::Rewrite, 5, "File access denied"},
    };

    for (const Case& c : cases) {
        TearDown();
        SetUp();
        const std::string target = c.prepare();
        const auto before = snapshot();
        RecordFile file;
        file.assign(target);
        try {
            c.op == Op::Reset ? file.reset() : file.rewrite();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.errorCode(), c.code) << c.name;
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
        EXPECT_FALSE(file.isOpen()) << c.name;
        EXPECT_EQ(snapshot(), before) << c.name << ": the folder changed";
    }
}

// Every system error a user can meet reads as the closest of the layer's messages.
TEST_F(RecordFileTest, ErrorNumbersOfSystemErrors)
{
    fs::create_directory(path("sub"));
    const std::pair<int, int> cases[] = {
        {ENOTDIR, 3},     {ENAMETOOLONG, 3}, {ELOOP, 3},   {EINVAL, 3}, {EILSEQ, 3}, {ESTALE, 2},
        {EMFILE, 4},      {ENFILE, 4},       {EACCES, 5},  {EPERM, 5},  {EROFS, 5},  {EISDIR, 5},
        {ETXTBSY, 5},     {EBUSY, 5},        {EXDEV, 5},   {ENXIO, 5},  {ENODEV, 5}, {EAGAIN, 5},
        {ENOSPC, 101},    {EDQUOT, 101},     {EFBIG, 101}, {EIO, 1117},  // not 5, which would read "File
                                                                         // access denied"
        // Nothing closer: the device I/O error, never the system's own number, which may be
        // one of the layer's (EINTR would read "Too many open files", ENETDOWN "Read beyond
        // end of file", ENETUNREACH "Disk full").
        {ENOMEM, 1117},   {EINTR, 1117},     {ENETDOWN, 1117}, {ENETUNREACH, 1117}, {ECONNRESET, 1117},
    };
    for (const auto& [err, code] : cases)
        EXPECT_EQ(core::ioErrorForErrno(err, path("x.dat")), code) << "errno " << err;
    EXPECT_EQ(core::ioErrorForErrno(ENOENT, path("sub/x.dat")), 2);
    EXPECT_EQ(core::ioErrorForErrno(ENOENT, path("gone/x.dat")), 3);
    EXPECT_EQ(core::ioErrorForErrno(ENOENT, "relative-in-current-folder.dat"), 2);
}

// Too many open files, made for real in a child process with a low limit.
TEST_F(RecordFileTest, TooManyOpenFilesIsError4)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' own checks open a pipe to probe memory; with no descriptor left they
    // report a false fault. The mapping itself is checked in ErrorNumbersOfSystemErrors.
    GTEST_SKIP() << "needs free descriptors under the sanitizers";
#endif
    writeFile(path("in.dat"), patterned(80, 'f'));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit{32, 32};
        ::setrlimit(RLIMIT_NOFILE, &limit);
        while (::open("/dev/null", O_RDONLY) >= 0) {
        }
        int code = 0;
        try {
            RecordFile file;
            file.assign(path("in.dat"));
            file.reset();
        } catch (const EInOutError& e) {
            code = e.errorCode();
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
}

TEST_F(RecordFileTest, ReadsWholeRecordsUntilTheEnd)
{
    for (std::size_t size : {0, 79, 80, 170, 240}) {
        const std::string bytes = patterned(size, static_cast<char>(size));
        writeFile(path("in.dat"), bytes);
        RecordFile file;
        file.assign(path("in.dat"));
        file.reset();
        std::size_t records = 0;
        while (!file.eof()) {
            TProduct record;
            file.read(record);
            EXPECT_EQ(bytesOf(record), bytes.substr(records * 80, 80))
                << size << " bytes, record " << records;
            ++records;
        }
        EXPECT_EQ(records, size / 80) << size << " bytes";
        file.close();
        EXPECT_EQ(readFile(path("in.dat")), bytes) << "reading changed the file";
    }
}

TEST_F(RecordFileTest, ReadingPastTheEndIsError100)
{
    writeFile(path("in.dat"), patterned(170, 'x'));
    RecordFile file;
    file.assign(path("in.dat"));
    file.reset();
    TProduct record;
    file.read(record);
    file.read(record);
    EXPECT_TRUE(file.eof());
    try {
        file.read(record);
        FAIL() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.errorCode(), 100);
        EXPECT_STREQ(e.what(), "Read beyond end of file");
    }
}

TEST_F(RecordFileTest, OperationsOnAFileNotOpenAreError103)
{
    RecordFile file;
    file.assign(path("x.dat"));
    TProduct record;
    const std::function<void()> calls[] = {
        [&] { (void)file.eof(); },
        [&] { file.read(record); },
        [&] { file.write(record); },
        [&] { file.close(); },
    };
    for (const auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.errorCode(), 103);
        }
    }
    EXPECT_FALSE(fs::exists(path("x.dat")));
}

TEST_F(RecordFileTest, WrittenRecordsReadBackAndReplaceTheOldFile)
{
    writeFile(path("data.dat"), patterned(5 * 80 + 13, 'o'));
    ::chmod(path("data.dat").c_str(), 0640);

    RecordFile file;
    file.assign(path("data.dat"));
    file.rewrite();
    file.write(recordNumber(1));
    file.write(recordNumber(2));
    EXPECT_EQ(readFile(path("data.dat")), patterned(5 * 80 + 13, 'o')) << "target changed before close";
    file.close();
    EXPECT_FALSE(file.isOpen());

    EXPECT_EQ(readFile(path("data.dat")), bytesOf(recordNumber(1)) + bytesOf(recordNumber(2)));
    EXPECT_EQ(mode(path("data.dat")), 0640u) << "the replaced file keeps its permissions";
    EXPECT_EQ(snapshot().size(), 1u) << "a temporary file was left behind";

    file.reset();
    for (int n : {1, 2}) {
        ASSERT_FALSE(file.eof());
        TProduct record;
        file.read(record);
        EXPECT_EQ(record.bytes, recordNumber(n).bytes);
    }
    EXPECT_TRUE(file.eof());
    file.close();
}

// Records pass through the layer in batches; many records cross their boundaries.
TEST_F(RecordFileTest, ThousandsOfRecordsRoundTrip)
{
    constexpr int kRecords = 2'500;
    RecordFile file;
    file.assign(path("many.dat"));
    file.rewrite();
    std::string expected;
    for (int n = 0; n < kRecords; ++n) {
        file.write(recordNumber(n));
        expected += bytesOf(recordNumber(n));
    }
    file.close();
    ASSERT_EQ(readFile(path("many.dat")), expected);

    writeFile(path("many.dat"), expected + "tail");
    file.reset();
    int n = 0;
    for (; !file.eof(); ++n) {
        TProduct record;
        file.read(record);
        ASSERT_EQ(record.bytes, recordNumber(n).bytes) << "record " << n;
    }
    EXPECT_EQ(n, kRecords);
    file.close();
}

// What another program adds while the file is open is not read: a file that keeps growing
// would make reading endless. Records we write ourselves past the end do count.
TEST_F(RecordFileTest, ReadsNoMoreThanTheFileHeldWhenOpened)
{
    writeFile(path("grow.dat"), recordsBytes(1, 3));
    RecordFile file;
    file.assign(path("grow.dat"));
    file.reset();
    TProduct record;
    file.read(record);
    file.write(recordNumber(9));  // over record 2, at the position
    {
        std::ofstream append(path("grow.dat"), std::ios::binary | std::ios::app);
        append << recordsBytes(100, 5000);
    }  // another program adds records
    file.read(record);
    EXPECT_EQ(record.bytes, recordNumber(3).bytes);
    EXPECT_TRUE(file.eof());
    file.write(recordNumber(4));  // over the first record added
    EXPECT_TRUE(file.eof());
    file.close();
    EXPECT_EQ(readFile(path("grow.dat")), bytesOf(recordNumber(1)) + bytesOf(recordNumber(9)) +
                                              bytesOf(recordNumber(3)) + bytesOf(recordNumber(4)) +
                                              recordsBytes(101, 4999));

    // A file that shrinks meanwhile ends early, without reading past its end.
    file.reset();
    ASSERT_EQ(::truncate(path("grow.dat").c_str(), 2 * 80), 0);
    int n = 0;
    for (; !file.eof(); ++n)
        file.read(record);
    EXPECT_EQ(n, 2);
    file.close();
}

// Reading a file into a table tells whether the file held more than the table keeps of it:
// bytes past its last whole record, also those another program added while it was read, or a
// length byte past its field's capacity.
TEST_F(RecordFileTest, ReadingTellsWhetherTheFileHeldMoreThanItsRecords)
{
    const auto records = [](int count) {
        std::string bytes;
        for (int n = 0; n < count; ++n) {
            TProduct record;
            const std::string name = "record " + std::to_string(n);
            core::encodeProduct(record, {name, "1", "2,5", "", "x"});
            bytes += bytesOf(record);
        }
        return bytes;
    };
    std::string pastCapacity = records(3);
    pastCapacity[80 + 43] = 16;  // the second record's shelf life: its field holds 15
    struct Case {
        const char* name;
        std::string bytes;
        std::string addedWhileRead;
        core::FileContent content;
    };
    const Case cases[] = {
        {"whole records", records(3), "", core::FileContent::Records},
        {"no record at all", "", "", core::FileContent::Records},
        {"a remainder", records(3) + "x", "", core::FileContent::MoreThanRecords},
        {"a length byte past its field", pastCapacity, "", core::FileContent::MoreThanRecords},
        {"records added while it was read", records(3), records(2), core::FileContent::MoreThanRecords},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path("read.dat"), c.bytes);
        RecordFile file;
        file.assign(path("read.dat"));
        file.reset();
        core::ProductTable table;
        TProduct buffer;
        int count = 0;
        core::FileContent content = core::FileContent::Unknown;
        ASSERT_TRUE(core::readRecords(file, buffer, table, count, content, 1, [&](std::uint64_t) {
            std::ofstream(path("read.dat"), std::ios::binary | std::ios::app) << c.addedWhileRead;
            return true;
        }));
        EXPECT_EQ(count, int(c.bytes.size() / 80));
        EXPECT_EQ(content, c.content);
    }
}

TEST_F(RecordFileTest, ANewFileGetsTheUsualPermissionsAndMayBeEmpty)
{
    const mode_t oldMask = ::umask(027);
    RecordFile file;
    file.assign(path("new.dat"));
    file.rewrite();
    file.close();
    ::umask(oldMask);
    EXPECT_EQ(readFile(path("new.dat")), "");
    EXPECT_EQ(mode(path("new.dat")), 0640u);
}

// No one but the owner may read the new records before they are complete: the temporary
// file is owner-only while it is written, and gets its final mode only just before the
// rename.
TEST_F(RecordFileTest, TheNewFileIsOwnerOnlyUntilItIsComplete)
{
    const mode_t oldMask = ::umask(022);
    struct Case {
        const char* name;
        int targetMode;  // -1: no target yet
        unsigned finalMode;
    };
    const Case cases[] = {{"new file", -1, 0644}, {"readable by all", 0644, 0644}, {"group", 0660, 0660}};
    for (const Case& c : cases) {
        const std::string target = path("perm.dat");
        fs::remove(target);
        if (c.targetMode >= 0) {
            writeFile(target, "old");
            ::chmod(target.c_str(), static_cast<mode_t>(c.targetMode));
        }
        RecordFile file;
        file.assign(target);
        file.rewrite();
        file.write(recordNumber(1));
        const auto temps = temporaries();
        ASSERT_EQ(temps.size(), 1u) << c.name;
        EXPECT_EQ(mode(temps[0]), 0600u) << c.name << ": just made";
        for (int n = 2; n < 3000; ++n)
            file.write(recordNumber(n));
        EXPECT_EQ(mode(temps[0]), 0600u) << c.name << ": being written";
        file.close();
        EXPECT_EQ(mode(target), c.finalMode) << c.name;
    }
    ::umask(oldMask);
}

// The same, seen from outside as another user would: a watcher looks at each temporary file
// the moment it appears, while saves of an owner-only file run one after another.
TEST_F(RecordFileTest, ATemporaryFileIsOwnerOnlyWhenItAppears)
{
    const mode_t oldMask = ::umask(022);
    const std::string target = path("secret.dat");
    save(target, 0, 1);
    ::chmod(target.c_str(), 0600);

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir_.c_str(), IN_CREATE), 0);
    const int folder = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    std::atomic<bool> stop{false};
    std::map<unsigned, int> seen;  // mode -> times
    std::thread watcher([&] {
        alignas(inotify_event) char events[8192];
        for (;;) {
            pollfd p{watch, POLLIN, 0};
            const int ready = ::poll(&p, 1, 20);
            if (ready <= 0) {
                if (stop)
                    return;
                continue;
            }
            const ssize_t n = ::read(watch, events, sizeof events);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                struct stat st {};
                if (event->len > 0 && event->name[0] == '.' &&
                    ::fstatat(folder, event->name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                    ++seen[st.st_mode & 07777];
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    });
    for (int i = 0; i < 120; ++i)
        save(target, i, 20);
    stop = true;
    watcher.join();
    ::close(folder);
    ::close(watch);
    ::umask(oldMask);

    int looks = 0;
    for (const auto& [m, times] : seen)
        looks += times;
    EXPECT_GT(looks, 0) << "the watcher saw no temporary file";
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.count(0600), 1u) << "a temporary file was readable by others when it appeared";
    std::cout << "[ figures  ] temporary file seen " << looks << " times at creation, modes:";
    for (const auto& [m, times] : seen)
        std::cout << " 0" << std::oct << m << std::dec << " x" << times;
    std::cout << '\n';
    EXPECT_EQ(mode(target), 0600u);
}

// The next save of a target removes what a killed save left behind, but never the file of
// a save that is still running in another process. That save, finding the file replaced since
// it started, does not replace the other save's file in turn: "File access denied".
TEST_F(RecordFileTest, ALiveWritersTemporaryFileIsKept)
{
    const std::string target = path("shared.dat");
    save(target, 0, 2);
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    support::Child child;
    ASSERT_GE(child.pid(), 0);
    if (child.pid() == 0) {
        ::close(ready[0]);
        ::close(go[1]);  // a test that fails before its word to go ends the wait: no writer is left
        int code = 0;
        try {
            RecordFile file;
            file.assign(target);
            file.rewrite();
            file.write(recordNumber(70));
            char c = 1;
            (void)!::write(ready[1], &c, 1);
            (void)!::read(go[0], &c, 1);
            file.write(recordNumber(71));
            file.close();
        } catch (const EInOutError& e) {
            code = e.errorCode();
        } catch (...) {
            code = 255;
        }
        ::_exit(code);
    }
    ::close(ready[1]);  // so that a child that fails is an end of the pipe, not a wait
    ready[1] = -1;
    ::close(go[0]);
    go[0] = -1;
    struct Pipes {
        int (&ready)[2];
        int (&go)[2];
        ~Pipes()
        {
            support::closePipe(ready);
            support::closePipe(go);
        }
    } pipes{ready, go};
    char c = 0;
    ASSERT_TRUE(support::readWithin(ready[0], &c, 1)) << "the other save did not begin";
    ASSERT_EQ(temporaries().size(), 1u);
    save(target, 10, 3);  // meanwhile, this process saves the same file
    EXPECT_EQ(readFile(target), recordsBytes(10, 3));
    EXPECT_EQ(temporaries().size(), 1u) << "the running save's file was removed";
    (void)!::write(go[1], &c, 1);
    const std::optional<int> status = child.wait();
    ASSERT_TRUE(status) << "the other save hung";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 5);
    EXPECT_EQ(readFile(target), recordsBytes(10, 3));
    EXPECT_TRUE(temporaries().empty());
}

// A child process saves a large table over the target and is killed at a random moment.
// The target is always exactly the old or exactly the new records, and the next save
// removes the temporary file the killed one left.
TEST_F(RecordFileTest, ASaveKilledAtRandomLeavesOldOrNewAndNoLeftover)
{
    constexpr int kOld = 7;
    constexpr int kNew = 25'000;  // 2 MB
    const std::string target = path("big.dat");
    const std::string oldBytes = recordsBytes(0, kOld);
    const std::string newBytes = recordsBytes(1000, kNew);
    const auto startSave = [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            try {
                save(target, 1000, kNew);
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        return child;
    };

    // How long one whole save takes here, to spread the kills over it.
    save(target, 0, kOld);
    const auto begin = std::chrono::steady_clock::now();
    pid_t child = startSave();
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const auto whole = std::chrono::steady_clock::now() - begin;
    ASSERT_EQ(readFile(target), newBytes);

    std::mt19937 random(test_seed::drawn("delays of the kills"));
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(whole).count();
    std::uniform_int_distribution<long long> delay(0, span + span / 5);
    int olds = 0, news = 0, mixed = 0, leftBehind = 0, leftAfterNextSave = 0;
    constexpr int kTrials = 24;
    for (int trial = 0; trial < kTrials; ++trial) {
        save(target, 0, kOld);  // the next save: removes what the last kill left
        leftAfterNextSave += static_cast<int>(temporaries().size());
        ASSERT_EQ(readFile(target), oldBytes);

        child = startSave();
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(child, SIGKILL);
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        const std::string now = readFile(target);
        if (now == oldBytes)
            ++olds;
        else if (now == newBytes)
            ++news;
        else
            ++mixed;
        leftBehind += static_cast<int>(temporaries().size());
    }
    save(target, 0, kOld);
    leftAfterNextSave += static_cast<int>(temporaries().size());

    std::cout << "[ figures  ] " << kTrials << " kills over a save of " << span / 1000.0 << " ms: old "
              << olds << ", new " << news << ", mixed " << mixed << "; temporary files left by the kill "
              << leftBehind << ", left after the next save " << leftAfterNextSave << '\n';
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(olds + news, kTrials);
    EXPECT_EQ(leftAfterNextSave, 0);
    EXPECT_GT(leftBehind, 0) << "no kill landed inside a save: the trials proved nothing";
}

TEST_F(RecordFileTest, AnUnfinishedNewFileIsDroppedAndTheTargetKept)
{
    const std::string old = patterned(240, 'k');
    writeFile(path("keep.dat"), old);
    const auto before = snapshot();

    {
        RecordFile file;
        file.assign(path("keep.dat"));
        file.rewrite();
        file.write(recordNumber(1));
        EXPECT_EQ(snapshot().size(), 2u) << "the new file is written beside the target";
    }  // destroyed without close
    EXPECT_EQ(snapshot(), before);

    RecordFile file;
    file.assign(path("keep.dat"));
    file.rewrite();
    file.write(recordNumber(1));
    file.assign(path("other.dat"));  // binding anew forgets the unfinished file
    EXPECT_EQ(snapshot(), before);
}

// A write that fails part way (here the process's file-size limit, as a full disk would)
// is "Disk full"; the old file stays whole and the partial new one is removed.
TEST_F(RecordFileTest, AFailedWriteKeepsTheOldFile)
{
    const std::string old = patterned(400, 'w');
    writeFile(path("full.dat"), old);
    const auto before = snapshot();

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{200, 200};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        int code = 0;
        try {
            RecordFile file;
            file.assign(path("full.dat"));
            file.rewrite();
            for (int n = 0; n < 5; ++n)
                file.write(recordNumber(n));
            file.close();
        } catch (const EInOutError& e) {
            code = e.errorCode();
        } catch (...) {
            code = 255;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the writer died";
    EXPECT_EQ(WEXITSTATUS(status), 101);
    EXPECT_EQ(snapshot(), before);
}

}  // namespace
