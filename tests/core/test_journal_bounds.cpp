// What reading a journal may cost: its bytes on disk, not the lengths and counts they claim.
// The program's allocations are counted here and refused past a budget, as on a machine with
// little memory: a sparse journal of gigabytes that holds a few kilobytes, a tiny journal whose
// base claims millions of records, and journals that cannot be read at all (memory runs out,
// a read fails) must neither take the memory they claim nor keep another journal from the
// question at the start.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/content_hash.h"
#include "core/journal.h"
#include "core/journal_format.h"
#include "core/product_record.h"
#include "core/recovery_offer.h"

namespace {

// Bytes the program holds through operator new, and the most it may hold while a Budget lives.
std::atomic<long long> live{0};
std::atomic<long long> allowed{LLONG_MAX};

}  // namespace

// This program's own operator new and delete are one pair over malloc and free; GCC, seeing
// them inlined into a sanitized build, takes the pair for mismatched.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size)
{
    // Refused before it is asked of malloc: an allocation of gigabytes is never made.
    if (static_cast<long long>(size) > allowed - live)
        throw std::bad_alloc();
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    live += static_cast<long long>(::malloc_usable_size(p));
    return p;
}
void operator delete(void* p) noexcept
{
    if (p)
        live -= static_cast<long long>(::malloc_usable_size(p));
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    operator delete(p);
}
// The other forms the library may call (a stable sort's buffer is asked for without throwing),
// over the same pair.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept
{
    return operator new(size, nothrow);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    operator delete(p);
}
void operator delete[](void* p) noexcept
{
    operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    operator delete(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    operator delete(p);
}

namespace {

namespace fs = std::filesystem;
namespace fmt = core::journal_format;
using core::JournalState;

constexpr long long kMiB = 1 << 20;

// While it lives, the program may hold `bytes` more than it did when it was made.
class Budget {
public:
    explicit Budget(long long bytes) { allowed = live + bytes; }
    ~Budget() { allowed = LLONG_MAX; }
    Budget(const Budget&) = delete;
    Budget& operator=(const Budget&) = delete;
};

std::string recordBytes(int count)
{
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        core::TProduct record;
        core::encodeProduct(record, {"item" + std::to_string(i), std::to_string(i), "1.5", "10", "kg"});
        bytes.append(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
    }
    return bytes;
}

// A journal's bytes: its header, the base frame and a frame of each change.
std::string journalOf(const std::string& base, const std::vector<std::string>& changes = {})
{
    std::string bytes = fmt::journalHeader() + fmt::frame(base);
    for (const std::string& change : changes)
        bytes += fmt::frame(change);
    return bytes;
}

std::string emptyBase(std::int64_t ms)
{
    fmt::BaseFields base;
    base.ms = ms;
    base.currentFileName = "/files/stock.txt";
    return fmt::basePayload(base);
}

// `rows` records added to an empty base, from `ms` on.
std::vector<std::string> adds(int rows, std::int64_t ms)
{
    std::vector<std::string> changes;
    for (int i = 0; i < rows; ++i)
        changes.push_back(fmt::addPayload(ms + i, {"row" + std::to_string(i), "1", "2", "3", ""}));
    return changes;
}

class JournalBounds : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "snedar-journal-bounds-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    std::string path(const std::string& name) const { return (folder_ / name).string(); }

    static void writeFile(const std::string& path, const std::string& bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        ASSERT_TRUE(out.good()) << path;
    }
    // The bytes, then a hole up to `size`: a file of that length that holds only the bytes.
    static void writeSparse(const std::string& path, const std::string& bytes, off_t size)
    {
        writeFile(path, bytes);
        ASSERT_EQ(::truncate(path.c_str(), size), 0) << path;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        ASSERT_LT(st.st_blocks * 512, static_cast<off_t>(bytes.size()) + (1 << 20))
            << "the file system filled the hole";
    }

    fs::path folder_;
};

// A sparse journal of 3 GiB beside one of a few frames, listed and recovered on 64 MiB: the
// hole reads as zeros, which are a damaged frame, so the sparse journal costs what it holds.
// Damaged from its base on, it is set aside and the other is offered; with a whole beginning,
// that beginning is what it holds and recovers.
TEST_F(JournalBounds, ASparseJournalCostsWhatItHolds)
{
    struct Case {
        const char* name;
        std::string bytes;  // then the hole
        JournalState state;
        int rows;  // recovered
    };
    std::string claimsAGigabyte = fmt::journalHeader();  // a base frame of 1 GiB, all of it in the hole
    for (const std::uint32_t field : {fmt::kMaxFrame, 0x1234567u})
        for (int i = 0; i < 4; ++i)
            claimsAGigabyte.push_back(static_cast<char>(field >> (8 * i)));
    const Case cases[] = {
        {"the hole after the header", fmt::journalHeader(), JournalState::Broken, 0},
        {"the hole in a base of 1 GiB", claimsAGigabyte, JournalState::Broken, 0},
        {"the hole after 100 changes", journalOf(emptyBase(2000), adds(100, 2001)), JournalState::Restorable,
         100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        const std::string valid = path("1-valid.journal"), sparse = path("2-sparse.journal");
        writeFile(valid, journalOf(emptyBase(1000), adds(3, 1001)));
        writeSparse(sparse, c.bytes, off_t{3} << 30);

        std::vector<core::JournalInfo> infos;
        {
            const Budget budget(64 * kMiB);
            ASSERT_NO_THROW(infos = core::abandonedJournals(folder_.string()));
        }
        ASSERT_EQ(infos.size(), 2u);
        const auto listed = [&](const std::string& p) {
            return *std::find_if(infos.begin(), infos.end(),
                                 [&](const core::JournalInfo& i) { return i.path == p; });
        };
        EXPECT_EQ(listed(valid).state, JournalState::Restorable);
        EXPECT_EQ(listed(sparse).state, c.state);
        const core::RecoveryOffer offer = core::recoveryOffer(infos);
        ASSERT_TRUE(offer.offered.has_value());
        EXPECT_EQ(offer.offered->path, c.state == JournalState::Broken ? valid : sparse);
        if (c.state == JournalState::Broken) {
            ASSERT_EQ(offer.broken.size(), 1u);
            EXPECT_EQ(offer.broken[0].path, sparse);
        }

        core::Recovered r;
        {
            const Budget budget(64 * kMiB);
            ASSERT_NO_THROW(r = core::recover(sparse));
        }
        EXPECT_EQ(r.state, c.state);
        if (c.state == JournalState::Restorable) {
            EXPECT_TRUE(r.tailCut);
            EXPECT_EQ(r.recordCount, c.rows);
            EXPECT_EQ(r.table.cell(0, c.rows), "row" + std::to_string(c.rows - 1));
            EXPECT_EQ(r.lastChangeMs, 2000 + c.rows);
        }
    }
}

// A tiny journal whose base claims 30,000,000 records, and a change in the last of them: the
// claim is checked against the file or snapshot the base names before anything is made of it,
// so that neither the listing nor recovery, on 64 MiB, builds a table of those rows.
TEST_F(JournalBounds, ABasesClaimedRecordsAreCheckedAgainstItsFile)
{
    constexpr std::uint32_t kClaimed = 30'000'000;
    const std::string file = path("stock.dat");
    const std::string records = recordBytes(2);
    struct Case {
        const char* name;
        std::uint32_t claimed;
        std::uint64_t notedSize;  // the base file's size as the base notes it; 0: as it is
        bool copy;                // a whole copy of the file beside the journal
        int row;                  // of the change
        JournalState state;
    };
    const Case cases[] = {
        // The same journal as the others, with a claim the file bears out.
        {"a claim the file holds", 2, 0, false, 3, JournalState::Restorable},
        {"the file as noted holds 2", kClaimed, 0, false, kClaimed, JournalState::Broken},
        // The noted size bears the claim out, the file is not that one, and its copy holds 2.
        {"the copy holds 2", kClaimed, std::uint64_t{kClaimed} * core::TProduct::kSize, true, kClaimed,
         JournalState::NotRestorable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        writeFile(file, records);
        fmt::BaseFields base;
        base.ms = 1;
        base.currentFileName = base.source = file;
        base.kind = fmt::kFileBase;
        base.identity = core::identify(file, true);
        if (c.notedSize != 0)
            base.identity.size = c.notedSize;
        base.recordCount = c.claimed;
        const std::string journal = path("1-claims.journal");
        const std::string bytes = journalOf(fmt::basePayload(base), {fmt::setCellPayload(2, 0, c.row, "x")});
        ASSERT_LT(bytes.size(), 400u);
        writeFile(journal, bytes);
        if (c.copy)
            writeFile(core::journal_files::snapshotPath(journal, base.gen),
                      fmt::snapshot(fmt::kRecordsSnapshot, records));

        std::vector<core::JournalInfo> infos;
        core::Recovered r;
        {
            const Budget budget(64 * kMiB);
            ASSERT_NO_THROW(infos = core::abandonedJournals(folder_.string()));
            ASSERT_NO_THROW(r = core::recover(journal));
        }
        ASSERT_EQ(infos.size(), 1u);
        EXPECT_EQ(infos[0].state, c.state);
        EXPECT_EQ(r.state, c.state);
        EXPECT_LE(r.table.storedRows(), 4);
        if (c.state == JournalState::Restorable) {
            EXPECT_FALSE(r.tailCut);
            EXPECT_EQ(r.recordCount, 2);
            EXPECT_EQ(r.table.cell(0, 2), "item1");
            EXPECT_EQ(r.table.cell(0, c.row), "x");
        }
    }
}

// A snapshot of the table whose rows and RecordCount claim millions, its hash made to match:
// broken, on 64 MiB, with no table made of the claim.
TEST_F(JournalBounds, ASnapshotsClaimedRowsAreCheckedAgainstItsBytes)
{
    fmt::BaseFields base;
    base.ms = 1;
    base.kind = fmt::kSnapshotBase;
    base.gen = 4;
    const std::string journal = path("1-snapshot.journal");
    writeFile(journal, journalOf(fmt::basePayload(base), {fmt::setCellPayload(2, 0, 29'000'000, "x")}));
    std::string table;
    for (const std::uint32_t field : {29'000'000u, 30'000'000u})
        for (int i = 0; i < 4; ++i)
            table.push_back(static_cast<char>(field >> (8 * i)));
    table += std::string(5 * 4, '\0');  // one row of five empty texts
    writeFile(core::journal_files::snapshotPath(journal, base.gen),
              fmt::snapshot(fmt::kTableSnapshot, table));

    std::vector<core::JournalInfo> infos;
    core::Recovered r;
    {
        const Budget budget(64 * kMiB);
        ASSERT_NO_THROW(infos = core::abandonedJournals(folder_.string()));
        ASSERT_NO_THROW(r = core::recover(journal));
    }
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].state, JournalState::Broken);
    EXPECT_EQ(r.state, JournalState::Broken);
    EXPECT_LE(r.table.storedRows(), 1);
}

// A journal of 3 MiB (its base a table, a frame longer than a scan's piece) beside a small
// one, all its bytes on disk or a hole after them (when the scan checks that frame's checksum
// a piece at a time before it holds it): recovered whole; with its base damaged, broken.
// Where it cannot be read, on 2 MiB or with a read that fails, it is broken too, and the
// small one is still offered.
TEST_F(JournalBounds, AJournalThatCannotBeReadHidesNoOther)
{
    core::ProductTable table;
    constexpr int kRows = 30'000;
    for (int r = 1; r <= kRows; ++r)
        for (int c = 0; c < core::ProductTable::kColumns; ++c)
            table.setCell(c, r, "cell " + std::to_string(c) + " of row " + std::to_string(r));
    fmt::BaseFields fields;
    fields.ms = 2000;
    fields.kind = fmt::kTableBase;
    std::string base = fmt::basePayload(fields);
    fmt::appendTable(base, table, kRows);
    const std::string big = journalOf(base, {fmt::setCellPayload(2001, 1, 7, "after")});
    ASSERT_GT(big.size(), 2 * fmt::kPiece);
    const std::string small = path("1-small.journal"), large = path("2-large.journal");

    // The large journal's reads fail once it has been opened.
    std::string largeFile;
    core::FileCalls failing;
    failing.pread = [&](int fd, void* buffer, std::size_t size, off_t offset) -> ssize_t {
        char link[PATH_MAX] = {};
        const std::string proc = "/proc/self/fd/" + std::to_string(fd);
        if (::readlink(proc.c_str(), link, sizeof link - 1) > 0 && largeFile == link) {
            errno = EIO;
            return -1;
        }
        return ::pread(fd, buffer, size, offset);
    };
    struct Case {
        const char* name;
        bool damaged;  // the last byte of its base
        long long budget;
        const core::FileCalls* calls;
        JournalState state;
    };
    const Case cases[] = {
        {"whole", false, 64 * kMiB, &core::FileCalls::system(), JournalState::Restorable},
        {"its base damaged", true, 64 * kMiB, &core::FileCalls::system(), JournalState::Broken},
        {"memory runs out", false, 2 * kMiB, &core::FileCalls::system(), JournalState::Broken},
        {"its reads fail", false, 64 * kMiB, &failing, JournalState::Broken},
    };
    for (const bool hole : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (hole ? ", a hole after it" : ""));
            fs::remove_all(folder_);
            fs::create_directories(folder_);
            writeFile(small, journalOf(emptyBase(1000), adds(3, 1001)));
            std::string bytes = big;
            if (c.damaged)
                bytes[fmt::kHeaderSize + fmt::kFrameHead + base.size() - 1] ^= 1;
            if (hole)
                writeSparse(large, bytes, static_cast<off_t>(bytes.size()) + 4 * kMiB);
            else
                writeFile(large, bytes);
            largeFile = fs::canonical(large).string();

            std::vector<core::JournalInfo> infos;
            core::Recovered r;
            {
                const Budget budget(c.budget);
                ASSERT_NO_THROW(infos = core::abandonedJournals(folder_.string(), *c.calls));
                ASSERT_NO_THROW(r = core::recover(large, {}, *c.calls));
            }
            ASSERT_EQ(infos.size(), 2u);
            EXPECT_EQ(infos[0].path, c.state == JournalState::Broken ? small : large);
            EXPECT_EQ(infos[0].state, JournalState::Restorable);
            const core::RecoveryOffer offer = core::recoveryOffer(infos);
            ASSERT_TRUE(offer.offered.has_value());
            EXPECT_EQ(offer.offered->path, c.state == JournalState::Broken ? small : large);
            EXPECT_EQ(offer.broken.size(), c.state == JournalState::Broken ? 1u : 0u);
            EXPECT_EQ(r.state, c.state);
            if (c.state == JournalState::Restorable) {
                EXPECT_EQ(r.tailCut, hole);
                EXPECT_EQ(r.recordCount, kRows);
                EXPECT_EQ(r.table.cell(4, kRows), "cell 4 of row " + std::to_string(kRows));
                EXPECT_EQ(r.table.cell(1, 7), "after");
            }
        }
}

}  // namespace
