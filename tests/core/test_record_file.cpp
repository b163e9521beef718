// The record-file layer on real files in a temporary folder.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include "core/errors.h"
#include "core/record_file.h"

namespace {

namespace fs = std::filesystem;
using core::EInOutError;
using core::RecordFile;
using core::TProduct;

TProduct recordNumber(int n)
{
    TProduct record;
    for (std::size_t i = 0; i < record.bytes.size(); ++i)
        record.bytes[i] = static_cast<unsigned char>(n * 37 + i * 11);
    for (std::size_t i = 0; i < 4; ++i)  // every record its own
        record.bytes[i] = static_cast<unsigned char>(n >> (8 * i));
    return record;
}

std::string bytesOf(const TProduct& record)
{
    return std::string(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
}

std::string patterned(std::size_t size, char seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 7);
    return bytes;
}

class RecordFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "snedar-records-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }

    void TearDown() override
    {
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(dir_, ignored))
            if (entry.is_directory(ignored))
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(dir_, ignored);
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    static void writeFile(const std::string& path, const std::string& bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        ASSERT_TRUE(out.good()) << path;
    }

    static std::string readFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static unsigned mode(const std::string& path)
    {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }

    // Every entry under the folder with its bytes: a failed command must leave it as it was.
    std::map<std::string, std::string> snapshot() const
    {
        std::map<std::string, std::string> entries;
        for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
            const std::string name = fs::relative(entry.path(), dir_).string();
            entries[name] = entry.is_regular_file() ? readFile(entry.path().string()) : "<folder>";
        }
        return entries;
    }

    fs::path dir_;
};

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

TEST_F(RecordFileTest, ErrorNumbersOfSystemErrors)
{
    fs::create_directory(path("sub"));
    const std::pair<int, int> cases[] = {
        {ENOTDIR, 3},   {ENAMETOOLONG, 3}, {EMFILE, 4},  {ENFILE, 4},   {EACCES, 5},   {EPERM, 5},
        {EROFS, 5},     {EISDIR, 5},       {ETXTBSY, 5}, {ENOSPC, 101}, {EDQUOT, 101}, {EFBIG, 101},
        {EXDEV, EXDEV}, {ELOOP, ELOOP},    {EIO, 1117},  // not 5, which would read "File access denied"
    };
    for (const auto& [err, code] : cases)
        EXPECT_EQ(core::ioErrorForErrno(err, path("x.dat")), code) << "errno " << err;
    EXPECT_EQ(core::ioErrorForErrno(ENOENT, path("sub/x.dat")), 2);
    EXPECT_EQ(core::ioErrorForErrno(ENOENT, path("gone/x.dat")), 3);
    EXPECT_EQ(core::ioErrorForErrno(ENOENT, "relative-in-current-folder.dat"), 2);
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

TEST_F(RecordFileTest, TheEndFollowsTheFileWhileItIsOpen)
{
    writeFile(path("grow.dat"),
              bytesOf(recordNumber(1)) + bytesOf(recordNumber(2)) + bytesOf(recordNumber(3)));
    RecordFile file;
    file.assign(path("grow.dat"));
    file.reset();
    TProduct record;
    file.read(record);
    file.write(recordNumber(9));  // over record 2, at the position
    file.read(record);
    EXPECT_EQ(record.bytes, recordNumber(3).bytes);
    EXPECT_TRUE(file.eof());

    {
        std::ofstream append(path("grow.dat"), std::ios::binary | std::ios::app);
        append << bytesOf(recordNumber(4));
    }  // another program adds a record
    ASSERT_FALSE(file.eof());
    file.read(record);
    EXPECT_EQ(record.bytes, recordNumber(4).bytes);
    EXPECT_TRUE(file.eof());
    file.close();
    EXPECT_EQ(readFile(path("grow.dat")), bytesOf(recordNumber(1)) + bytesOf(recordNumber(9)) +
                                              bytesOf(recordNumber(3)) + bytesOf(recordNumber(4)));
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

TEST_F(RecordFileTest, ThroughALinkTheLinkedFileIsReplaced)
{
    writeFile(path("real.dat"), "old");
    fs::create_symlink("real.dat", path("link.dat"));
    RecordFile file;
    file.assign(path("link.dat"));
    file.rewrite();
    file.write(recordNumber(7));
    file.close();
    EXPECT_TRUE(fs::is_symlink(path("link.dat")));
    EXPECT_EQ(readFile(path("real.dat")), bytesOf(recordNumber(7)));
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
