// The journal's files in their folder: journals the previous release left still recover to what
// it saved; leftovers of work cut short are cleared, never a live writer's; a journal that ended
// (saved, discarded, set aside) stays gone after a power cut.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/journal_steps.h"
#include "core/errors.h"
#include "core/journal.h"
#include "core/product_record.h"
#include "power_cut_disk.h"

namespace {

namespace fs = std::filesystem;
using core::JournalState;

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

std::set<std::string> namesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// The bytes Save As writes of a recovered table: its records, then the rows below them as long
// as a name was typed in them.
std::string saveAsBytes(const core::Recovered& r)
{
    std::string bytes;
    for (int row = 1; row <= r.recordCount || !r.table.cell(0, row).empty(); ++row) {
        core::TProduct record;
        core::encodeProduct(record, {r.table.cell(0, row), r.table.cell(1, row), r.table.cell(2, row),
                                     r.table.cell(3, row), r.table.cell(4, row)});
        bytes.append(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
    }
    return bytes;
}

class JournalFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "snedar-journal-files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

// ---- Journals of the previous format ----

class FormerJournals : public JournalFiles, public ::testing::WithParamInterface<const char*> {};

TEST_P(FormerJournals, RecoverToWhatTheReleaseSaved)
{
    const fs::path data = fs::path(SNEDAR_TEST_DATA_DIR) / "journals-v1" / GetParam();
    const std::string folder = path("state");
    fs::create_directory(folder);
    for (const auto& e : fs::directory_iterator(data))
        if (e.path().filename().string().find(".journal") != std::string::npos)
            fs::copy_file(e.path(), folder / e.path().filename());

    const auto listed = core::abandonedJournals(folder);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].state, JournalState::Restorable);
    const core::Recovered r = core::recover(listed[0].path);
    ASSERT_EQ(r.state, JournalState::Restorable);
    EXPECT_FALSE(r.tailCut);
    EXPECT_EQ(saveAsBytes(r), readFile((data / "expected-save-as.bin").string()));
    EXPECT_EQ(r.currentFileName, readFile((data / "expected-name.txt").string()));
    EXPECT_EQ(listed[0].currentFileName, r.currentFileName);
}

INSTANTIATE_TEST_SUITE_P(Release1, FormerJournals, ::testing::Values("unnamed-adds", "file-sorted-deleted", "compacted"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// ---- Leftovers ----

// A journal being made whose maker is gone (its lock free) and a snapshot whose journal is gone
// are removed by the listing; a journal being made under a live lock, a snapshot of a journal
// that is there, and a journal set aside stay.
TEST_F(JournalFiles, LeftoversOfWorkCutShortAreRemoved)
{
    struct Entry {
        const char* name;
        bool locked;  // a live writer holds its lock
        bool kept;
    };
    const Entry entries[] = {
        {"1-free.journal.new", false, false},
        {"2-held.journal.new", true, true},
        {"3-gone.journal.3.snapshot", false, false},
        {"3-gone.journal.4.snapshot.part", false, false},
        {"4-here.journal", false, true},
        {"4-here.journal.3.snapshot", false, true},
        {"5-old.journal.broken", false, true},
    };
    const std::string folder = path("state");
    fs::create_directory(folder);
    std::vector<int> held;
    for (const Entry& e : entries) {
        const std::string file = folder + "/" + e.name;
        writeFile(file, "bytes of a journal's file");
        if (e.locked) {
            const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
            held.push_back(fd);
        }
    }
    (void)core::abandonedJournals(folder);
    for (const Entry& e : entries)
        EXPECT_EQ(fs::exists(folder + "/" + e.name), e.kept) << e.name;
    for (const int fd : held)
        ::close(fd);
}

// ---- After a power cut ----

// A journal that ended is gone for good once the call that ended it returned: a power cut right
// then never brings it back (nor a snapshot of it), whether or not it was synced.
TEST_F(JournalFiles, AnEndedJournalStaysGoneAfterAPowerCut)
{
    enum class End { Save, SyncThenSave, SetAside };
    struct Case {
        const char* name;
        End end;
        std::set<std::string> suffixesLeft;  // of the names in the folder after the cut
    };
    const Case cases[] = {
        {"saved after the copy aside", End::Save, {}},
        {"saved after a sync", End::SyncThenSave, {}},
        {"broken, set aside", End::SetAside, {".journal.broken"}},
    };
    const std::string file = path("base.dat");
    std::string records;
    for (int i = 0; i < 30; ++i) {
        core::TProduct record;
        core::encodeProduct(record, {"item" + std::to_string(i), "1", "2.5", "10", "maker"});
        records.append(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
    }
    writeFile(file, records);
    const core::FileIdentity identity = core::identify(file, false);
    const core::JournalBase base{file, file, identity, 30, core::NotedFile{file, identity, false}};

    const auto suffixes = [](const std::string& folder) {
        std::set<std::string> found;
        for (const std::string& name : namesIn(folder))
            found.insert(name.substr(name.find(".journal")));
        return found;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = path("state-" + std::to_string(&c - cases));
        const std::string after = folder + "-after";
        power_cut::Disk disk(folder);
        {
            core::Journal j(folder, disk.calls());
            j.restart(base);
            journal_steps::setCell(j, 0, 3, "changed");
            j.wait();  // the base's copy is written aside, and the folder synced
            if (c.end == End::SyncThenSave)
                j.sync();
            if (c.end != End::SetAside) {
                disk.cut(after);
                EXPECT_EQ(suffixes(after), (std::set<std::string>{".journal", ".journal.1.snapshot"}))
                    << "before the save, the journal and its copy were not on the disk";
                j.restart(base);  // a Save: the changes are in the file now
            }
        }
        if (c.end == End::SetAside) {
            const auto journals = core::abandonedJournals(folder);
            ASSERT_EQ(journals.size(), 1u);
            writeFile(journals[0].path, readFile(journals[0].path).substr(0, 10));  // its beginning damaged
            disk.settle();
            ASSERT_EQ(core::abandonedJournals(folder).at(0).state, JournalState::Broken);
            ASSERT_EQ(suffixes(folder), (std::set<std::string>{".journal", ".journal.1.snapshot"}));
            core::setAside(journals[0].path, disk.calls());
        }
        disk.cut(after);
        EXPECT_EQ(suffixes(after), c.suffixesLeft);
    }
}

}  // namespace
