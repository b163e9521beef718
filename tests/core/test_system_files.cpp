// The record file on the system's own files, the same tests on Linux and on Windows (there
// with the real Win32 calls under Wine): the errors the system gives are the layer's (a
// device's name among them), a full disk or a failed flush fails a save and keeps the old file,
// a file another program holds without sharing it is refused, a save through a symbolic link
// writes the file it names, and a name with characters beyond Windows-1251 opens and saves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/file_calls.h"
#include "core/file_identity.h"
#include "core/record_file.h"
#include "support/numbered_records.h"
#include "support/system_files.h"

namespace {

namespace fs = std::filesystem;
using core::EInOutError;
using core::RecordFile;
using support::pathOf;
using support::readRecords;

using support::recordNumber;
using support::recordsBytes;

// The layer's error of `action`, 0 when it raised none.
int errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const EInOutError& e) {
        return e.errorCode();
    }
    return 0;
}

class SystemFiles : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return dir_ / name; }

    static void writeFile(const std::string& path, const std::string& bytes)
    {
        std::ofstream out(pathOf(path), std::ios::binary | std::ios::trunc);
        out << bytes;
        ASSERT_TRUE(out.good()) << path;
    }

    static std::string readFile(const std::string& path)
    {
        std::ifstream in(pathOf(path), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Every entry in the folder with its bytes, where it is a file: a failed save must leave it
    // as it was.
    std::map<std::string, std::string> listing() const
    {
        std::map<std::string, std::string> entries;
        for (const auto& entry : fs::directory_iterator(pathOf(dir_.path())))
            entries[support::utf8(entry.path().filename())] =
                entry.is_regular_file() ? readFile(support::utf8(entry.path())) : "<no file>";
        return entries;
    }

    static void save(const std::string& target, int first, int count,
                     const core::FileCalls& calls = core::FileCalls::system())
    {
        RecordFile file(calls);
        file.assign(target);
        file.rewrite();
        for (int n = first; n < first + count; ++n)
            file.write(recordNumber(n));
        file.close();
    }

    support::TempFolder dir_{"snedar-system-"};
};

TEST_F(SystemFiles, TheSystemsErrorsAreTheLayers)
{
    fs::create_directory(pathOf(path("folder")));
    writeFile(path("readonly.dat"), recordsBytes(1, 2));
    fs::permissions(pathOf(path("readonly.dat")), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    struct Case {
        const char* name;
        std::string path;
        int open;  // reset()
        int save;  // rewrite(), a record, close()
    };
    std::vector<Case> cases = {
        {"no such file", path("missing.dat"), 2, 0},
        {"no such folder", path("nowhere") + core::file_calls::separator() + "x.dat", 3, 3},
        {"a folder", path("folder"), 5, 5},
        {"a read-only file", path("readonly.dat"), 5, 5},
    };
    // A device's name in a folder is no file to open or replace.
    for (const std::string& name : support::reservedNames())
        cases.push_back({"a device's name", path(name), 5, 5});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SCOPED_TRACE(c.name);
        RecordFile file;
        file.assign(c.path);
        EXPECT_EQ(errorOf([&] { file.reset(); }), c.open);
        EXPECT_EQ(errorOf([&] {
                      file.rewrite();
                      file.write(recordNumber(1));
                      file.close();
                  }),
                  c.save);
    }
    EXPECT_EQ(readFile(path("readonly.dat")), recordsBytes(1, 2));
}

// A call of the save fails as the system's would; the save fails with the layer's error, and
// the folder holds what it held: the old file whole, no temporary file.
TEST_F(SystemFiles, AFullDiskOrAFailedFlushFailsTheSaveAndKeepsTheOldFile)
{
    struct Case {
        const char* name;
        std::function<void(core::FileCalls&)> fault;
        int expected;
    };
    const core::FileCalls& system = core::FileCalls::system();
    const Case cases[] = {
        {"no space for a write",
         [&](core::FileCalls& c) {
             c.pwrite = [&](int fd, const void* data, std::size_t size, off_t offset) -> ssize_t {
                 if (offset >= 80 * 2) {
                     errno = ENOSPC;
                     return -1;
                 }
                 return system.pwrite(fd, data, std::min<std::size_t>(size, 80 * 2 - offset), offset);
             };
         },
         101},
        {"a write that takes nothing",
         [](core::FileCalls& c) {
             c.pwrite = [](int, const void*, std::size_t, off_t) -> ssize_t { return 0; };
         },
         101},
        {"a flush that fails",
         [](core::FileCalls& c) {
             c.fsync = [](int) {
                 errno = EIO;
                 return -1;
             };
         },
         1117},
        {"a flush that finds the disk full",
         [](core::FileCalls& c) {
             c.fsync = [](int) {
                 errno = ENOSPC;
                 return -1;
             };
         },
         101},
        {"a rename refused",
         [](core::FileCalls& c) {
             c.rename = [](const char*, const char*) {
                 errno = EACCES;
                 return -1;
             };
         },
         5},
    };
    const std::string target = path("stock.dat");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        save(target, 1, 3);
        const auto before = listing();
        core::FileCalls calls;
        c.fault(calls);
        EXPECT_EQ(errorOf([&] { save(target, 10, 5, calls); }), c.expected);
        EXPECT_EQ(listing(), before);
        EXPECT_EQ(readRecords(target), recordsBytes(1, 3));
    }
    // And with every call the system's own, the save goes through.
    save(target, 10, 5);
    EXPECT_EQ(readRecords(target), recordsBytes(10, 5));
    EXPECT_EQ(listing().size(), 1u);
}

TEST_F(SystemFiles, AFileAnotherProgramHoldsWithoutSharingIsRefused)
{
    const std::string target = path("held.dat");
    writeFile(target, recordsBytes(1, 2));
    const support::ExclusiveHold hold(target);
    if (!hold.held())
        GTEST_SKIP() << "this system keeps no file from another who may open it (no share modes)";
    RecordFile file;
    file.assign(target);
    EXPECT_EQ(errorOf([&] { file.reset(); }), 5) << "Open";
    EXPECT_EQ(errorOf([&] {
                  file.rewrite();
                  file.write(recordNumber(7));
                  file.close();
              }),
              5)
        << "Save";
    EXPECT_EQ(listing().size(), 1u) << "a temporary file was left";
}

// This user's file with one name is replaced by the new file, renamed over it: the file under
// the name afterwards is another. One with two names is written in place, both names showing
// the new records.
TEST_F(SystemFiles, AFileOfOneNameIsReplacedAndOneOfTwoNamesWrittenInPlace)
{
    struct Case {
        const char* name;
        bool secondName;
    };
    for (const Case c : {Case{"one name", false}, Case{"two names", true}}) {
        SCOPED_TRACE(c.name);
        const std::string target = path(c.secondName ? "linked.dat" : "single.dat");
        const std::string second = path("second.dat");
        writeFile(target, recordsBytes(1, 3));
        if (c.secondName)
            fs::create_hard_link(pathOf(target), pathOf(second));
        core::file_calls::Status before, after;
        ASSERT_EQ(core::file_calls::statusOf(target, before), 0);

        RecordFile file;
        file.assign(target);
        file.rewrite();
        EXPECT_EQ(file.writesInPlace(), c.secondName);
        for (int n = 20; n < 24; ++n)
            file.write(recordNumber(n));
        file.close();

        ASSERT_EQ(core::file_calls::statusOf(target, after), 0);
        EXPECT_EQ(after.inode == before.inode, c.secondName);
        EXPECT_EQ(readFile(target), recordsBytes(20, 4));
        if (c.secondName) {
            EXPECT_EQ(readFile(second), recordsBytes(20, 4));
        }
        EXPECT_EQ(listing().size(), c.secondName ? 3u : 1u) << "a temporary file or a copy was left";
    }
}

// Through a symbolic link a save writes the file the link names, also one not there yet, and
// the link stays: a relative link is read from the link's own folder, an absolute one as it
// is, a link to a link to its end. Open reads the file named. A link into a folder that is not
// there gives that folder's error, and nothing changes.
TEST_F(SystemFiles, ASaveThroughALinkWritesTheFileItNames)
{
    const auto native = [](std::string path) {
        std::replace(path.begin(), path.end(), '/', core::file_calls::separator());
        return path;
    };
    fs::create_directory(pathOf(path("links")));
    fs::create_directory(pathOf(path("data")));
    writeFile(path("real.dat"), recordsBytes(1, 3));
    const std::pair<std::string, std::string> links[] = {
        {"real.dat", "relative.dat"},
        {path("real.dat"), "absolute.dat"},
        {path("new1.dat"), "absolute-to-none"},
        {"../data/new2.dat", "links/relative-to-none"},
        {"second", "links/first"},
        {"../data/new3.dat", "links/second"},
        {"nowhere/x.dat", "astray"},
    };
    for (const auto& [target, link] : links)
        if (!support::makeSymlink(native(target), path(native(link))))
            GTEST_SKIP() << "this system makes no symbolic link for this user";
    struct Case {
        const char* name;
        std::string link;
        std::string named;
    };
    const Case cases[] = {
        {"relative", "relative.dat", "real.dat"},
        {"absolute", "absolute.dat", "real.dat"},
        {"absolute, to no file yet", "absolute-to-none", "new1.dat"},
        {"relative from the link's folder, to no file yet", "links/relative-to-none", "data/new2.dat"},
        {"a link to a link", "links/first", "data/new3.dat"},
    };
    int first = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string link = path(native(c.link));
        save(link, first, 2);
        EXPECT_TRUE(support::isSymlink(link));
        EXPECT_EQ(readFile(path(native(c.named))), recordsBytes(first, 2));
        EXPECT_EQ(readRecords(link), recordsBytes(first, 2));
        first += 2;
    }

    const auto before = listing();
    EXPECT_EQ(errorOf([&] { save(path("astray"), 1, 1); }), 3);
    EXPECT_TRUE(support::isSymlink(path("astray")));
    EXPECT_EQ(listing(), before);
}

// Another program writes the target in place while a save makes its new file: the save, whether
// it renames over the target or writes into it, fails as for a target replaced meanwhile and
// leaves the other program's bytes, for the next Save to ask about. Its size told, or only its
// time (a record overwritten); late enough, in the write in place, that the copy of the old
// file is already made.
TEST_F(SystemFiles, ATargetChangedDuringTheSaveIsNotOverwritten)
{
    enum class When { BeforeClose, WhileItsCopyIsMade };
    struct Case {
        const char* name;
        bool secondName;
        When when;
    };
    const Case cases[] = {
        {"one name, renamed over", false, When::BeforeClose},
        {"two names, written in place", true, When::BeforeClose},
        {"two names, changed once the copy is made", true, When::WhileItsCopyIsMade},
    };
    const std::string target = path("stock.dat");
    const std::string second = path("second.dat");
    for (const Case& c : cases)
        for (const bool grows : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (grows ? ", a record added" : ", a record overwritten"));
            std::error_code ignored;
            fs::remove(pathOf(second), ignored);
            writeFile(target, recordsBytes(1, 3));
            // Written a while ago: a change now has a time of its own.
            fs::last_write_time(pathOf(target), fs::file_time_type::clock::now() - std::chrono::hours(1));
            if (c.secondName)
                fs::create_hard_link(pathOf(target), pathOf(second));
            const std::string theirs =
                grows ? recordsBytes(1, 3) + recordsBytes(99, 1) : recordsBytes(1, 1) + recordsBytes(99, 1) + recordsBytes(3, 1);
            const auto otherProgramWrites = [&] {
                std::fstream out(pathOf(target), std::ios::binary | std::ios::in | std::ios::out);
                out.seekp(grows ? 80 * 3 : 80);
                out << recordsBytes(99, 1);
                out.close();
                ASSERT_FALSE(out.fail());
            };
            core::FileCalls calls;
            calls.rename = [&](const char* from, const char* to) {
                const int done = core::FileCalls::system().rename(from, to);
                if (done == 0 && c.when == When::WhileItsCopyIsMade && std::string(to).find(".backup-") != std::string::npos)
                    otherProgramWrites();
                return done;
            };
            RecordFile file(calls);
            file.assign(target);
            file.rewrite();
            EXPECT_EQ(file.writesInPlace(), c.secondName);
            for (int n = 20; n < 24; ++n)
                file.write(recordNumber(n));
            file.sync();
            if (c.when == When::BeforeClose)
                otherProgramWrites();
            EXPECT_EQ(errorOf([&] { file.close(); }), 5);
            EXPECT_EQ(readFile(target), theirs);
            EXPECT_EQ(listing().size(), c.secondName ? 2u : 1u) << "a temporary file or a copy was left";
            EXPECT_EQ(readRecords(target), theirs) << "the next open put something back";
        }
}

TEST_F(SystemFiles, ANameBeyondTheCodePageOpensAndSaves)
{
    // Greek, Chinese and Cyrillic in the folder's name and the file's: Windows-1251 holds only
    // the last, so only wide calls reach these files there.
    const std::string folder = path("данные Ωmega 数据");
    fs::create_directory(pathOf(folder));
    for (const std::string name : {"Ωmega.txt", "汉字.dat", "Ёлка и ель.txt"}) {
        SCOPED_TRACE(name);
        const std::string target = support::utf8(pathOf(folder) / pathOf(name));
        save(target, 1, 4);
        EXPECT_TRUE(fs::exists(pathOf(target)));
        EXPECT_EQ(readFile(target), recordsBytes(1, 4));
        EXPECT_EQ(readRecords(target), recordsBytes(1, 4));
        const core::FileIdentity noted = core::identify(target, true);
        EXPECT_TRUE(noted.exists && noted.hasHash);
        save(target, 5, 2);  // over the file there
        EXPECT_EQ(readRecords(target), recordsBytes(5, 2));
        EXPECT_FALSE(core::unchangedSince(noted, target));
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(pathOf(folder)))
        names.push_back(support::utf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Ωmega.txt", "Ёлка и ель.txt", "汉字.dat"}));
}

}  // namespace
