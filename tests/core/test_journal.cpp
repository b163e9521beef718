// The journal of unsaved changes: random edits replayed against a plain model, writers killed
// at random moments, power cut (all that was not synced dropped), damaged files, other users'
// and live journals, and failing writes made to happen through the file calls the journal is
// given.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <future>
#include <atomic>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/children.h"
#include "support/journal_steps.h"
#include "core/content_hash.h"
#include "core/errors.h"
#include "core/journal.h"
#include "core/product_record.h"
#include "power_cut_disk.h"
#include "test_seed.h"

namespace {

namespace fs = std::filesystem;
using core::EInOutError;
using core::FirstLetterOrder;
using core::Journal;
using core::JournalState;

// ---- A plain model of the window's table ----

using Row = std::array<std::string, 5>;

struct Model {
    std::vector<Row> rows{Row{}};  // rows[0] unused
    int recordCount = 0;
    std::string fileName;
    std::int64_t lastMs = 0;

    Row& at(int r)
    {
        if (static_cast<int>(rows.size()) <= r)
            rows.resize(static_cast<std::size_t>(r) + 1);
        return rows[static_cast<std::size_t>(r)];
    }
    // Rows without trailing empty ones, for comparing.
    std::vector<Row> trimmed() const
    {
        std::vector<Row> t(rows.begin() + 1, rows.end());
        while (!t.empty() && t.back() == Row{})
            t.pop_back();
        return t;
    }
};

struct Op {
    enum Kind { SetCell, SetRow, Add, Remove, Sort, SetFileName } kind;
    int column = 0;
    int row = 0;
    Row texts;
    FirstLetterOrder order = FirstLetterOrder::Ascending;
};

std::string randomText(std::mt19937& rng)
{
    static const std::string letters = "abcXYZ \xC0\xE1\xF0\xFF" "09";
    const int pick = static_cast<int>(rng() % 10);
    std::size_t n = pick == 0 ? 0 : pick == 1 ? 100 + rng() % 200 : rng() % 12;  // now and then a long one
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s.push_back(letters[rng() % letters.size()]);
    return s;
}

Op randomOp(std::mt19937& rng, const Model& m)
{
    Op op{};
    const int k = static_cast<int>(rng() % 20);
    if (k < 8) {
        op.kind = Op::SetCell;
        op.column = static_cast<int>(rng() % 5);
        op.row = 1 + static_cast<int>(rng() % static_cast<unsigned>(m.recordCount + 5));  // past the records too
        op.texts[0] = randomText(rng);
    } else if (k < 11) {
        op.kind = Op::SetRow;
        op.row = 1 + static_cast<int>(rng() % static_cast<unsigned>(m.recordCount + 2));
        for (auto& t : op.texts)
            t = randomText(rng);
    } else if (k < 15) {
        op.kind = Op::Add;
        for (auto& t : op.texts)
            t = randomText(rng);
    } else if (k < 17 && m.recordCount > 0) {
        op.kind = Op::Remove;
        op.row = 1 + static_cast<int>(rng() % static_cast<unsigned>(m.recordCount));
    } else if (k < 19) {
        op.kind = Op::Sort;
        op.order = rng() % 2 ? FirstLetterOrder::Ascending : FirstLetterOrder::Descending;
    } else {
        op.kind = Op::SetFileName;
        op.texts[0] = "/files/" + randomText(rng) + ".dat";
    }
    return op;
}

// The model's own meaning of each command, written without the table's operations.
void applyToModel(Model& m, const Op& op)
{
    switch (op.kind) {
    case Op::SetCell:
        m.at(op.row)[static_cast<std::size_t>(op.column)] = op.texts[0];
        break;
    case Op::SetRow:
        m.at(op.row) = op.texts;
        break;
    case Op::Add:
        m.at(++m.recordCount) = op.texts;
        break;
    case Op::Remove:
        m.at(m.recordCount);
        for (int r = op.row; r < m.recordCount; ++r)
            m.rows[static_cast<std::size_t>(r)] = m.rows[static_cast<std::size_t>(r) + 1];
        m.rows[static_cast<std::size_t>(m.recordCount)] = Row{};
        --m.recordCount;
        break;
    case Op::Sort: {
        m.at(m.recordCount);
        auto key = [](const Row& r) { return r[0].empty() ? 0 : 1 + static_cast<unsigned char>(r[0][0]); };
        const auto first = m.rows.begin() + 1, last = m.rows.begin() + 1 + m.recordCount;
        if (op.order == FirstLetterOrder::Ascending)
            std::stable_sort(first, last, [&](const Row& a, const Row& b) { return key(a) < key(b); });
        else
            std::stable_sort(first, last, [&](const Row& a, const Row& b) { return key(a) > key(b); });
        break;
    }
    case Op::SetFileName:
        m.fileName = op.texts[0];
        break;
    }
}

core::ProductTextViews views(const Row& r)
{
    return {r[0], r[1], r[2], r[3], r[4]};
}

// The window's side: the journal first, then its own table, then a compaction when due.
// True when a compaction was started.
bool applyToWindow(Journal& j, core::ProductTable& table, int& recordCount, const Op& op)
{
    switch (op.kind) {
    case Op::SetCell:
        journal_steps::setCell(j, op.column, op.row, op.texts[0]);
        table.setCell(op.column, op.row, op.texts[0]);
        break;
    case Op::SetRow:
    case Op::Add:
        if (op.kind == Op::Add)
            journal_steps::add(j, views(op.texts));
        else
            journal_steps::setRow(j, op.row, views(op.texts));
        {
            const int row = op.kind == Op::Add ? ++recordCount : op.row;
            for (int c = 0; c < 5; ++c)
                table.setCell(c, row, op.texts[static_cast<std::size_t>(c)]);
        }
        break;
    case Op::Remove:
        journal_steps::remove(j, op.row);
        table.clearRow(op.row);
        table.moveRowsUp(op.row, recordCount);
        table.clearRow(recordCount);
        --recordCount;
        break;
    case Op::Sort:
        journal_steps::sort(j, op.order);
        core::sortByFirstLetter(table, recordCount, op.order);
        break;
    case Op::SetFileName:
        j.setFileName(op.texts[0]);
        break;
    }
    if (j.wantsCompaction()) {
        j.compact(table, recordCount);
        return true;
    }
    return false;
}

Model modelOfRecords(const std::string& bytes, const std::string& fileName)
{
    Model m;
    m.fileName = fileName;
    for (std::size_t i = 0; i + core::TProduct::kSize <= bytes.size(); i += core::TProduct::kSize) {
        core::TProduct record;
        std::memcpy(record.bytes.data(), bytes.data() + i, core::TProduct::kSize);
        const core::ProductTexts texts = core::decodeProduct(record);
        m.at(++m.recordCount) = {texts[0], texts[1], texts[2], texts[3], texts[4]};
    }
    return m;
}

// Empty when the recovered table is the model's; else what differs first.
std::string differences(const core::Recovered& r, const Model& m)
{
    if (r.state != JournalState::Restorable)
        return "not restorable";
    if (r.recordCount != m.recordCount)
        return "RecordCount " + std::to_string(r.recordCount) + " for " + std::to_string(m.recordCount);
    if (r.currentFileName != m.fileName)
        return "file name '" + r.currentFileName + "' for '" + m.fileName + "'";
    if (r.lastChangeMs != m.lastMs)
        return "last change " + std::to_string(r.lastChangeMs) + " for " + std::to_string(m.lastMs);
    const std::vector<Row> want = m.trimmed();
    const int rows = std::max(static_cast<int>(want.size()), r.table.storedRows());
    for (int row = 1; row <= rows; ++row)
        for (int c = 0; c < 5; ++c) {
            const std::string expected =
                row <= static_cast<int>(want.size()) ? want[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(c)] : "";
            if (r.table.cell(c, row) != expected)
                return "cell " + std::to_string(c) + "," + std::to_string(row) + " '" + std::string(r.table.cell(c, row)) +
                       "' for '" + expected + "'";
        }
    return "";
}

std::string recordBytes(int count, char seed)
{
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        core::TProduct record;
        const std::string name = std::string(1, static_cast<char>('A' + (seed + i * 7) % 26)) + "item" + std::to_string(i);
        core::encodeProduct(record, {name, std::to_string(i), "1.5", "10", std::string(1, seed)});
        bytes.append(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
    }
    return bytes;
}

class JournalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "snedar-journal-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        folder_ = (dir_ / "state").string();
    }
    void TearDown() override
    {
        std::error_code ignored;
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
    std::vector<std::string> journalsIn(const std::string& folder) const
    {
        std::vector<std::string> found;
        std::error_code ignored;
        for (const auto& e : fs::directory_iterator(folder, ignored))
            if (e.path().extension() == ".journal")
                found.push_back(e.path().string());
        return found;
    }

    // A base file of `records` records and the model of the table Open makes of it.
    core::JournalBase fileBase(const std::string& file, int records, bool withHash, Model& model)
    {
        const std::string bytes = recordBytes(records, 'k') + "tail";  // a remainder that Open ignores
        writeFile(file, bytes);
        model = modelOfRecords(bytes, file);
        const core::FileIdentity identity = core::identify(file, withHash);
        return {file, file, identity, model.recordCount, core::NotedFile{file, identity, false}};
    }

    fs::path dir_;
    std::string folder_;
};

// Random edits of every kind, compactions among them: recovery gives the model's table.
TEST_F(JournalTest, RandomEditsRecoverExactly)
{
    int compactions = 0;
    test_seed::fixed(1, "one run for each of the seeds 1 to 6");
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed);
        Model model;
        core::JournalBase base;
        if (seed % 2 == 0)
            base = fileBase(path("base" + std::to_string(seed) + ".dat"), 30, seed % 4 == 0, model);
        auto owner = std::make_unique<Journal>(folder_);
        Journal& j = *owner;
        j.restart(base);
        core::ProductTable table;
        int recordCount = 0;
        if (seed % 2 == 0)
            for (int r = 1; r <= model.recordCount; ++r)
                for (int c = 0; c < 5; ++c)
                    table.setCell(c, r, model.rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]);
        recordCount = model.recordCount;
        for (int i = 0; i < 600; ++i) {
            const Op op = randomOp(rng, model);
            applyToModel(model, op);
            compactions += applyToWindow(j, table, recordCount, op);
            model.lastMs = j.lastChangeMs();
            if (i % 97 == 0)
                j.wait();  // let compactions finish now and then
        }
        j.wait();
        const std::string journal = j.path();
        ASSERT_FALSE(journal.empty());
        owner.reset();  // the window is gone
        const core::Recovered r = core::recover(journal);
        EXPECT_EQ(differences(r, model), "") << "seed " << seed;
        EXPECT_FALSE(r.tailCut);
    }
    EXPECT_GT(compactions, 6);
    std::cout << "[ figures  ] 6 runs of 600 edits: " << compactions << " compactions\n";
}

// The model after each of `count` random ops from `seed` on `start` (index 0: none yet).
std::vector<Model> modelHistory(unsigned seed, const Model& start, int count)
{
    std::mt19937 rng(seed);
    std::vector<Model> history{start};
    for (int i = 0; i < count; ++i) {
        Model next = history.back();
        applyToModel(next, randomOp(rng, next));
        history.push_back(std::move(next));
    }
    return history;
}

core::ProductTable tableOf(const Model& m)
{
    core::ProductTable table;
    for (std::size_t r = 1; r < m.rows.size(); ++r)
        for (int c = 0; c < 5; ++c)
            table.setCell(c, static_cast<int>(r), m.rows[r][static_cast<std::size_t>(c)]);
    return table;
}

// A writer killed at a random moment: every op acknowledged before the kill is recovered,
// the one in flight may be. Now and then the base file is changed after the kill, when only
// its copy beside the journal can restore the table.
TEST_F(JournalTest, KilledWriterLosesNothingAcknowledged)
{
    constexpr int kTrials = 24;
    constexpr int kOps = 4000;
    std::mt19937 trialRng(test_seed::fixed(20240611, "delays of the kills; the edits of trial t: seed 1000+t"));
    int inFlightFound = 0, fromCopy = 0, baseChanged = 0, notRestorable = 0;
    std::vector<int> acknowledged;
    for (int trial = 0; trial < kTrials; ++trial) {
        const std::string folder = folder_ + std::to_string(trial);
        const unsigned seed = 1000 + static_cast<unsigned>(trial);
        Model start;
        core::JournalBase base;
        const bool fromFile = trial % 2 == 1;
        const std::string file = path("base" + std::to_string(trial) + ".dat");
        if (fromFile)
            base = fileBase(file, 200 + trial * 50, trial % 4 == 1, start);
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        support::Child child;
        ASSERT_GE(child.pid(), 0);
        if (child.pid() == 0) {
            ::close(pipeFds[0]);
            try {
                Journal j(folder);
                j.restart(base);
                core::ProductTable table = tableOf(start);
                int recordCount = start.recordCount;
                std::mt19937 rng(seed);
                Model model = start;
                for (int i = 0; i < kOps; ++i) {
                    const Op op = randomOp(rng, model);
                    applyToModel(model, op);
                    applyToWindow(j, table, recordCount, op);
                    const std::int64_t ms = j.lastChangeMs();
                    if (::write(pipeFds[1], &ms, sizeof ms) != sizeof ms)
                        ::_exit(3);
                }
                j.wait();
            } catch (...) {
                ::_exit(2);
            }
            ::pause();
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        std::int64_t first = 0;  // wait for the first op, then kill a little later
        const bool started = support::readWithin(pipeFds[0], &first, sizeof first);
        if (!started)
            ::close(pipeFds[0]);
        ASSERT_TRUE(started) << "the writer never made its first change";
        ::usleep(static_cast<useconds_t>(trialRng() % 60000));
        const int status = child.kill();
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own: " << status;
        std::vector<std::int64_t> times{0, first};
        std::int64_t ms;
        while (::read(pipeFds[0], &ms, sizeof ms) == static_cast<ssize_t>(sizeof ms))
            times.push_back(ms);
        ::close(pipeFds[0]);
        const int acked = static_cast<int>(times.size()) - 1;
        acknowledged.push_back(acked);

        const bool change = fromFile && trial % 3 == 0;
        if (change) {  // another program rewrites the base file
            writeFile(file, recordBytes(start.recordCount, 'z'));
            ++baseChanged;
        }
        const auto journals = journalsIn(folder);
        ASSERT_EQ(journals.size(), 1u) << "trial " << trial;
        const core::Recovered r = core::recover(journals[0]);
        if (change && r.state == JournalState::NotRestorable) {
            ++notRestorable;  // killed before the copy was complete
            continue;
        }
        fromCopy += change;
        std::vector<Model> history = modelHistory(seed, start, std::min(acked + 1, kOps));
        for (std::size_t i = 1; i < history.size(); ++i)
            history[i].lastMs = i < times.size() ? times[i] : r.lastChangeMs;  // the one in flight: its own time
        const std::string asAcked = differences(r, history[static_cast<std::size_t>(acked)]);
        if (!asAcked.empty()) {
            ASSERT_LT(acked, kOps) << "trial " << trial << ": " << asAcked;
            EXPECT_EQ(differences(r, history[static_cast<std::size_t>(acked) + 1]), "")
                << "trial " << trial << " after " << acked << " ops: " << asAcked;
            ++inFlightFound;
        }
    }
    std::sort(acknowledged.begin(), acknowledged.end());
    std::cout << "[ figures  ] " << kTrials << " kills: acknowledged ops " << acknowledged.front() << " to "
              << acknowledged.back() << " (median " << acknowledged[acknowledged.size() / 2] << "), op in flight found "
              << inFlightFound << " times; base file changed after " << baseChanged << " kills: restored from its copy "
              << fromCopy << ", not restorable " << notRestorable << "\n";
    // The claim about the copy holds only if some kill came after it was complete.
    EXPECT_GT(fromCopy, 0) << "every changed base was killed before its copy was complete: the copy was never used";
}

// Power cut: whatever was not synced is lost. The disk model (power_cut_disk.h) keeps, for every
// file, its content as of its last sync, and the folder's names as of the folder's last sync;
// the cut lays the folder out so and recovers that. Every op before the last sync() must come
// back.
TEST_F(JournalTest, PowerCutKeepsEverythingSynced)
{
    constexpr int kTrials = 60;
    std::mt19937 trialRng(test_seed::fixed(77, "lengths and syncs; the edits of trial t: seed 5000+t"));
    int synced = 0, beyondSync = 0, nothingSynced = 0, emptyName = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        const std::string folder = folder_ + std::to_string(trial);
        const unsigned seed = 5000 + static_cast<unsigned>(trial);
        Model start;
        core::JournalBase base;
        if (trial % 2 == 1)
            base = fileBase(path("base" + std::to_string(trial) + ".dat"), 40, true, start);
        const int ops = 20 + static_cast<int>(trialRng() % 500);
        std::vector<Model> history = modelHistory(seed, start, ops);
        int syncedOps = -1;
        {
            power_cut::Disk power(folder);
            Journal j(folder, power.calls());
            j.restart(base);
            core::ProductTable table = tableOf(start);
            int recordCount = start.recordCount;
            std::mt19937 rng(seed);
            Model model = start;
            for (int i = 1; i <= ops; ++i) {
                const Op op = randomOp(rng, model);
                applyToModel(model, op);
                applyToWindow(j, table, recordCount, op);
                history[static_cast<std::size_t>(i)].lastMs = j.lastChangeMs();
                if (trialRng() % 40 == 0) {
                    j.sync();
                    syncedOps = i;
                }
            }
            power.cut(folder + "-after");
        }
        const auto journals = journalsIn(folder + "-after");
        if (syncedOps < 0) {
            ++nothingSynced;  // nothing promised; whatever is there is a whole prefix
            if (journals.empty())
                continue;
        }
        ASSERT_EQ(journals.size(), 1u) << "trial " << trial;
        const core::Recovered r = core::recover(journals[0]);
        if (syncedOps < 0 && fs::file_size(journals[0]) == 0) {
            // The base's copy synced the folder before the journal's first bytes were: a name
            // with nothing in it, which the listing sets aside as broken.
            EXPECT_EQ(r.state, JournalState::Broken) << "trial " << trial;
            ++emptyName;
            continue;
        }
        int match = -1;
        for (int k = std::max(syncedOps, 0); k <= ops && match < 0; ++k)
            if (differences(r, history[static_cast<std::size_t>(k)]).empty())
                match = k;
        EXPECT_GE(match, 0) << "trial " << trial << ": synced after op " << syncedOps << ", "
                            << differences(r, history[static_cast<std::size_t>(std::max(syncedOps, 0))]);
        synced += syncedOps >= 0;
        beyondSync += match > syncedOps && syncedOps >= 0;
    }
    std::cout << "[ figures  ] " << kTrials << " power cuts: " << synced << " after a sync (" << beyondSync
              << " kept ops past it), " << nothingSynced << " before any (" << emptyName
              << " left an empty journal)\n";
}

// A sync run on another thread counts for the journal's name only once it has succeeded: a
// sync() meanwhile syncs the folder itself rather than trust one that may yet fail.
TEST_F(JournalTest, AFolderSyncAsideCountsOnlyOnceDone)
{
    std::atomic<int> folderSyncsHere{0};
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    const auto here = std::this_thread::get_id();
    core::FileCalls calls;
    calls.fsync = [&](int fd) {  // folders are synced with fsync
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            if (std::this_thread::get_id() != here)
                released.wait_for(std::chrono::seconds(30));  // bounded: a failed check must not hang
            else
                ++folderSyncsHere;
        }
        return ::fsync(fd);
    };
    Journal j(folder_, calls);
    journal_steps::add(j, {"x", "1", "2", "3", ""});
    std::string folder;
    std::uint64_t name = 0;
    const int fd = j.syncHandle(folder, name);
    ASSERT_GE(fd, 0);
    ASSERT_FALSE(folder.empty());
    auto aside =
        std::async(std::launch::async, [&calls, fd, folder] { return Journal::syncDescriptor(calls, fd, folder); });
    j.sync();
    EXPECT_EQ(folderSyncsHere, 1) << "sync() returned with the journal's name not yet durable";
    release.set_value();
    ASSERT_EQ(aside.get(), 0);
    j.folderSynced(name);
    j.sync();
    EXPECT_EQ(folderSyncsHere, 1) << "a folder already synced was synced again";
    j.discard();
}

// The base file and its copy: replayed on the file while it is as noted, on the copy once it
// changed; with neither, the journal is whole but not restorable and still names its file.
TEST_F(JournalTest, BaseComesFromTheFileOrItsCopy)
{
    struct Case {
        const char* name;
        bool withHash;
        bool keepCopy;     // the copy beside the journal stays
        int changeFile;    // 0 as it was, 1 touched, 2 other content of the same size
        JournalState expected;
    };
    const Case cases[] = {
        {"copy, file unchanged", false, true, 0, JournalState::Restorable},
        {"copy, file rewritten", false, true, 2, JournalState::Restorable},
        {"no copy, file unchanged", false, false, 0, JournalState::Restorable},
        {"no copy, file touched, hash known", true, false, 1, JournalState::Restorable},
        {"no copy, file touched, no hash", false, false, 1, JournalState::NotRestorable},
        {"no copy, file rewritten", true, false, 2, JournalState::NotRestorable},
    };
    for (const Case& c : cases) {
        const std::string folder = folder_ + "-" + std::to_string(&c - cases);
        const std::string file = path("base-" + std::to_string(&c - cases) + ".dat");
        Model model;
        const core::JournalBase base = fileBase(file, 25, c.withHash, model);
        {
            Journal j(folder);
            j.restart(base);
            journal_steps::setCell(j, 2, 3, "changed");
            journal_steps::remove(j, 1);
            j.setFileName("/elsewhere.dat");
            j.wait();  // the copy is complete
            model.at(3)[2] = "changed";
            applyToModel(model, Op{Op::Remove, 0, 1, {}, {}});
            model.fileName = "/elsewhere.dat";
            model.lastMs = j.lastChangeMs();
        }
        const std::string journal = journalsIn(folder).at(0);
        if (!c.keepCopy)
            for (const auto& e : fs::directory_iterator(folder))
                if (e.path().string().ends_with(".snapshot"))
                    fs::remove(e.path());
        if (c.changeFile == 1) {
            const struct timespec times[2] = {{1000, 0}, {1000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        } else if (c.changeFile == 2) {
            writeFile(file, recordBytes(25, 'q') + "tail");
        }
        const auto infos = core::abandonedJournals(folder);
        ASSERT_EQ(infos.size(), 1u) << c.name;
        EXPECT_EQ(infos[0].state, c.expected) << c.name;
        EXPECT_EQ(infos[0].currentFileName, "/elsewhere.dat") << c.name;
        EXPECT_EQ(infos[0].lastChangeMs, model.lastMs) << c.name;
        const core::Recovered r = core::recover(journal);
        EXPECT_EQ(r.state, c.expected) << c.name;
        if (c.expected == JournalState::Restorable) {
            EXPECT_EQ(differences(r, model), "") << c.name;
        }
    }
}

// A table recovered from an abandoned journal becomes the base of a journal begun afresh:
// there as soon as restartWithTable() returns (a writer killed right then loses nothing), and
// changes after it, compactions and a discard among them, replay on it.
TEST_F(JournalTest, RestartWithTableIsTheBaseOfLaterChanges)
{
    Model start;
    start.fileName = "/recovered.dat";
    start.recordCount = 4;
    start.at(1) = {"Milk", "1", "2.5", "10", "Dairy"};
    start.at(2) = {"", "empty name", "", "", ""};
    start.at(3) = {"\xC0\xE1", "2", "", "", "x"};
    start.at(4) = {"Zed", "", "", "", ""};
    start.at(7) = {"typed past the records", "", "", "", ""};

    // Killed right after the call: the earlier journal of the window is gone, the new one
    // holds the table.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::string killed = folder_ + "-killed";
    support::Child child;
    ASSERT_GE(child.pid(), 0);
    if (child.pid() == 0) {
        ::close(ready[0]);
        try {
            Journal j(killed);
            journal_steps::setCell(j, 0, 1, "an earlier journal");
            j.restartWithTable(tableOf(start), start.recordCount, start.fileName);
            const std::int64_t ms = j.lastChangeMs();
            if (::write(ready[1], &ms, sizeof ms) != sizeof ms)
                ::_exit(3);
        } catch (...) {
            ::_exit(2);
        }
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);  // so that a child that fails is an end of the pipe, not a wait
    ready[1] = -1;
    std::int64_t ms = 0;
    const bool restarted = support::readWithin(ready[0], &ms, sizeof ms);
    support::closePipe(ready);
    ASSERT_TRUE(restarted) << "the child did not restart its journal";
    child.kill();
    const auto journals = journalsIn(killed);
    ASSERT_EQ(journals.size(), 1u);
    Model atStart = start;
    atStart.lastMs = ms;
    EXPECT_GT(ms, 0);
    EXPECT_EQ(differences(core::recover(journals[0]), atStart), "");
    const auto listed = core::abandonedJournals(killed);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].state, JournalState::Restorable);
    EXPECT_EQ(listed[0].currentFileName, start.fileName);

    // Random edits after it, compactions among them; then the changes discarded and one more
    // made, which begins a journal on the same table again.
    test_seed::fixed(1, "one run for each of the seeds 1 to 3");
    for (unsigned seed = 1; seed <= 3; ++seed) {
        const std::string folder = folder_ + "-" + std::to_string(seed);
        std::mt19937 rng(seed);
        Model model = start;
        auto owner = std::make_unique<Journal>(folder);
        Journal& j = *owner;
        core::ProductTable table = tableOf(start);
        int recordCount = start.recordCount;
        j.restartWithTable(table, recordCount, start.fileName);
        const int ops = seed == 3 ? 20 : 800;
        for (int i = 0; i < ops; ++i) {
            const Op op = randomOp(rng, model);
            applyToModel(model, op);
            applyToWindow(j, table, recordCount, op);
            model.lastMs = j.lastChangeMs();
        }
        j.wait();
        if (seed == 3) {
            j.discard();
            EXPECT_TRUE(journalsIn(folder).empty());
            model = start;
            journal_steps::setCell(j, 3, 9, "after the discard");
            model.at(9)[3] = "after the discard";
            model.lastMs = j.lastChangeMs();
        }
        const std::string journal = j.path();
        owner.reset();
        EXPECT_EQ(journalsIn(folder).size(), 1u) << "seed " << seed;
        const core::Recovered r = core::recover(journal);
        EXPECT_EQ(differences(r, model), "") << "seed " << seed;
        EXPECT_FALSE(r.tailCut) << "seed " << seed;
    }
}

// The writer refuses a row the reader would take for damage (more than 16,384 past the last
// row it knows of); every row it takes reads back, on each kind of base and after a
// compaction whose table ends in emptied rows.
TEST_F(JournalTest, RowsPastTheReadersReachAreRefused)
{
    constexpr int kSlack = 16384;
    struct Case {
        const char* name;
        int base;  // 0 empty, 1 a file of 25 records, 2 a table, 3 empty then compacted
    };
    const Case cases[] = {{"empty base", 0}, {"file base", 1}, {"table base", 2}, {"after a compaction", 3}};
    for (const Case& c : cases) {
        const std::string folder = folder_ + "-" + std::to_string(c.base);
        Model model;
        core::JournalBase base;
        if (c.base == 1)
            base = fileBase(path("rows.dat"), 25, false, model);
        if (c.base == 2) {
            model.fileName = "/t.dat";
            model.recordCount = 3;
            model.at(10)[0] = "row ten";
        }
        auto owner = std::make_unique<Journal>(folder);
        Journal& j = *owner;
        core::ProductTable table = tableOf(model);
        int recordCount = model.recordCount;
        if (c.base == 2)
            j.restartWithTable(table, recordCount, model.fileName);
        else
            j.restart(base);
        auto apply = [&](const Op& op) {
            applyToModel(model, op);
            applyToWindow(j, table, recordCount, op);
            model.lastMs = j.lastChangeMs();
        };
        int known = std::max(10 * (c.base == 2), model.recordCount);  // the last row the reader knows of
        if (c.base == 3) {
            for (int i = 0; i < 3; ++i)
                apply({Op::Add, 0, 0, {"r" + std::to_string(i), "", "", "", ""}, {}});
            apply({Op::SetCell, 2, 8, {"soon emptied"}, {}});
            apply({Op::SetCell, 2, 8, {""}, {}});
            apply({Op::Remove, 0, 1, {}, {}});
            j.compact(table, recordCount);
            j.wait();
            // The rows both readers know, whichever journal is left: the old one's (its empty
            // base and three records added), which the snapshot's rows include.
            known = 3;
        }
        const int limit = known + kSlack;
        for (int step = 0; step < 2; ++step) {  // the farthest row taken does not move the reach on
            const auto before = j.path().empty() ? 0 : fs::file_size(j.path());
            EXPECT_THROW(journal_steps::setCell(j, 1, limit + 1, "too far"), core::EListError) << c.name;
            EXPECT_THROW(journal_steps::setRow(j, limit + 1, views({"too", "far", "", "", ""})), core::EListError) << c.name;
            EXPECT_EQ(j.path().empty() ? 0 : fs::file_size(j.path()), before) << c.name << ": a refused row was written";
            apply(step == 0 ? Op{Op::SetCell, 1, limit, {"farthest"}, {}}
                            : Op{Op::SetRow, 0, limit, {"farthest", "row", "", "", ""}, {}});
        }
        EXPECT_THROW(journal_steps::setCell(j, 0, 0, "header"), core::EListError) << c.name;
        const std::string journal = j.path();
        owner.reset();
        const core::Recovered r = core::recover(journal);
        EXPECT_EQ(differences(r, model), "") << c.name;
        EXPECT_FALSE(r.tailCut) << c.name;
    }
}

// A copy or snapshot beside the journal counts only when whole: cut, altered (even with its
// hash made to match) or gone, the listing judges it as recovery does. A damaged snapshot of
// the table is broken; a damaged copy of a base file leaves the file, while it is as noted.
TEST_F(JournalTest, ListingJudgesDamagedSnapshotsAsRecoveryDoes)
{
    // A compacted journal (its base a snapshot of the table) and one on a file with its copy.
    const std::string compacted = path("compacted"), onFile = path("on-file");
    Model model;
    {
        Journal j(compacted);
        core::ProductTable table;
        int recordCount = 0;
        for (int i = 0; i < 5; ++i)
            applyToWindow(j, table, recordCount, {Op::Add, 0, 0, {"row" + std::to_string(i), "1", "", "", ""}, {}});
        j.compact(table, recordCount);
        j.wait();
        journal_steps::setCell(j, 0, 2, "after");
    }
    const std::string file = path("base.dat");
    {
        Journal j(onFile);
        j.restart(fileBase(file, 25, false, model));
        journal_steps::setCell(j, 0, 2, "after");
        j.wait();  // the copy is complete
    }
    struct Case {
        const char* name;
        const std::string* folder;
        std::function<void(std::string&)> damage;  // of the snapshot's bytes; null: removed
        bool rewriteFile;
        JournalState expected;
    };
    auto flip = [](std::size_t fromEnd) {
        return [fromEnd](std::string& b) { b[b.size() - fromEnd] ^= 0x20; };
    };
    auto cut = [](std::string& b) { b.pop_back(); };
    // A table snapshot's row count made larger than its cells, its hash made to match.
    auto reshaped = [](std::string& b) {
        constexpr std::size_t head = 24, rowsAt = head + 4, tail = 8;
        b[rowsAt] = static_cast<char>(b[rowsAt] + 1);
        const std::uint64_t hash = core::contentHash(b.data() + head, b.size() - head - tail);
        std::memcpy(b.data() + b.size() - tail, &hash, tail);
    };
    const Case cases[] = {
        {"table snapshot whole", &compacted, [](std::string&) {}, false, JournalState::Restorable},
        {"table snapshot cut", &compacted, cut, false, JournalState::Broken},
        {"table snapshot text altered", &compacted, flip(10), false, JournalState::Broken},
        {"table snapshot hash altered", &compacted, flip(1), false, JournalState::Broken},
        {"table snapshot reshaped", &compacted, reshaped, false, JournalState::Broken},
        {"table snapshot gone", &compacted, nullptr, false, JournalState::Broken},
        {"copy altered, file as it was", &onFile, flip(30), false, JournalState::Restorable},  // before any rewrite
        {"copy whole, file rewritten", &onFile, [](std::string&) {}, true, JournalState::Restorable},
        {"copy altered, file rewritten", &onFile, flip(30), true, JournalState::NotRestorable},
        {"copy cut, file rewritten", &onFile, cut, true, JournalState::NotRestorable},
    };
    for (const Case& c : cases) {
        const std::string folder = path("case");
        fs::remove_all(folder);
        fs::copy(*c.folder, folder);
        std::string snapshot;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().string().ends_with(".snapshot"))
                snapshot = e.path().string();
        ASSERT_FALSE(snapshot.empty()) << c.name;
        if (c.damage) {
            std::string bytes = readFile(snapshot);
            c.damage(bytes);
            writeFile(snapshot, bytes);
        } else {
            fs::remove(snapshot);
        }
        if (c.rewriteFile)
            writeFile(file, recordBytes(25, 'q') + "tail");
        const auto infos = core::abandonedJournals(folder);
        ASSERT_EQ(infos.size(), 1u) << c.name;
        EXPECT_EQ(infos[0].state, c.expected) << c.name;
        EXPECT_EQ(core::recover(infos[0].path).state, c.expected) << c.name;
    }
}

// A small journal truncated at every byte and with every byte flipped: a damaged change and
// all after it are cut, everything before is kept; a damaged header or base is broken.
TEST_F(JournalTest, DamagedJournalsKeepTheirWholeBeginning)
{
    std::vector<Model> history{Model{}};
    std::vector<std::uint64_t> ends;  // the journal's size after each change
    std::string journal;
    {
        Journal j(folder_);
        const Op ops[] = {{Op::Add, 0, 0, {"milk", "1", "2", "3", "Dairy"}, {}},
                          {Op::SetCell, 1, 4, {"typed past the records"}, {}},
                          {Op::Sort, 0, 0, {}, FirstLetterOrder::Descending},
                          {Op::SetFileName, 0, 0, {"/a.dat"}, {}}};
        core::ProductTable table;
        int recordCount = 0;
        for (const Op& op : ops) {
            applyToWindow(j, table, recordCount, op);
            history.push_back(history.back());
            applyToModel(history.back(), op);
            history.back().lastMs = j.lastChangeMs();
            journal = j.path();
            ends.push_back(fs::file_size(journal));
        }
    }
    const std::string bytes = readFile(journal);
    const std::string copy = path("damaged.journal");
    auto wholeChanges = [&](std::size_t length) {
        return static_cast<std::size_t>(std::count_if(ends.begin(), ends.end(), [&](std::uint64_t e) { return e <= length; }));
    };
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        writeFile(copy, bytes.substr(0, length));
        const core::Recovered r = core::recover(copy);
        if (length < 16) {
            EXPECT_EQ(r.state, JournalState::Broken) << length;
            continue;
        }
        if (r.state == JournalState::Broken) {
            EXPECT_LT(length, ends[0]) << "a whole base was taken for broken";
            continue;
        }
        EXPECT_EQ(differences(r, history[wholeChanges(length)]), "") << "cut at " << length;
    }
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        std::string damaged = bytes;
        damaged[at] = static_cast<char>(damaged[at] ^ (1 << (at % 8)));
        writeFile(copy, damaged);
        const core::Recovered r = core::recover(copy);
        const std::size_t kept = wholeChanges(at);
        if (r.state == JournalState::Broken) {
            EXPECT_LT(at, ends[0]) << "flipped at " << at;
            continue;
        }
        EXPECT_TRUE(r.tailCut) << at;
        EXPECT_EQ(differences(r, history[kept]), "") << "flipped at " << at;
    }
    // Lengths beyond reason, a change with a huge row, random bytes after a good header.
    struct Bad {
        const char* name;
        std::string bytes;
        JournalState state;
    };
    auto withLength = [&](std::size_t at, std::uint32_t length) {
        std::string b = bytes;
        std::memcpy(b.data() + at, &length, 4);
        return b;
    };
    std::mt19937 rng(test_seed::fixed(9, "noise"));
    std::string noise = bytes.substr(0, 16);
    for (int i = 0; i < 4000; ++i)
        noise.push_back(static_cast<char>(rng()));
    const Bad bad[] = {
        {"base length 4 GB", withLength(16, 0xFFFFFFF0u), JournalState::Broken},
        {"change length 1 GB", withLength(static_cast<std::size_t>(ends[0]), 1u << 30), JournalState::Restorable},
        {"noise after the header", noise, JournalState::Broken},
        {"a later version", bytes.substr(0, 8) + std::string("\x04\0\0\0", 4) + bytes.substr(12), JournalState::Broken},
    };
    for (const Bad& b : bad) {
        writeFile(copy, b.bytes);
        EXPECT_EQ(core::recover(copy).state, b.state) << b.name;
    }
    // Listed as broken, set aside, never offered again.
    fs::remove(journal);
    writeFile(journal, bytes.substr(0, 20));
    auto infos = core::abandonedJournals(folder_);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].state, JournalState::Broken);
    core::setAside(infos[0].path);
    EXPECT_TRUE(core::abandonedJournals(folder_).empty());
    EXPECT_TRUE(fs::exists(journal + ".broken"));
}

// The folder and files are owner-only; a link where a folder or journal was expected is
// refused; a live journal (its lock held) and another user's are never offered.
TEST_F(JournalTest, OnlyThisUsersAbandonedJournalsAreOffered)
{
    const std::string nested = path("state/a/b");
    {
        Journal j(nested);
        journal_steps::setCell(j, 0, 1, "x");
        EXPECT_EQ(fs::status(path("state/a")).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_EQ(fs::status(nested).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_EQ(fs::status(j.path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        // Live: another open file description cannot take its lock.
        EXPECT_TRUE(core::abandonedJournals(nested).empty());
        try {
            core::recover(j.path());
            ADD_FAILURE() << "a live journal was recovered";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.errorCode(), 5);
        }
    }
    ASSERT_EQ(core::abandonedJournals(nested).size(), 1u);
    const std::string journal = core::abandonedJournals(nested)[0].path;

    // A live writer in another process.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::string other = path("other");
    support::Child child;
    ASSERT_GE(child.pid(), 0);
    if (child.pid() == 0) {
        ::close(ready[0]);
        try {
            Journal j(other);
            journal_steps::setCell(j, 0, 1, "live");
            if (::write(ready[1], "r", 1) != 1)
                ::_exit(1);
            ::pause();
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    ::close(ready[1]);  // so that a child that fails is an end of the pipe, not a wait
    ready[1] = -1;
    char r;
    const bool live = support::readWithin(ready[0], &r, 1);
    support::closePipe(ready);
    ASSERT_TRUE(live) << "the other writer did not make its journal";
    EXPECT_TRUE(core::abandonedJournals(other).empty());
    child.kill();
    EXPECT_EQ(core::abandonedJournals(other).size(), 1u);

    // Links: a folder that is a link, a journal that is a link to a journal.
    fs::create_directory_symlink(nested, path("linked"));
    try {
        Journal j(path("linked"));
        journal_steps::setCell(j, 0, 1, "x");
        ADD_FAILURE() << "a journal was made in a linked folder";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.errorCode(), 5);
    }
    fs::create_directory(path("links"));
    fs::create_symlink(journal, path("links/1-0.journal"));
    EXPECT_TRUE(core::abandonedJournals(path("links")).empty());
    EXPECT_THROW(core::recover(path("links/1-0.journal")), EInOutError);

    if (::geteuid() != 0) {
        std::cout << "[ skipped  ] another user's journal: needs root to make one\n";
        return;
    }
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    fs::create_directory(path("bob"));
    ASSERT_EQ(::chown(path("bob").c_str(), 41001, 41001), 0);
    ASSERT_EQ(::chmod(path("bob").c_str(), 0777), 0);  // for the rename out of it below
    support::Child bob;
    ASSERT_GE(bob.pid(), 0);
    if (bob.pid() == 0) {  // another user writes a journal in a folder of theirs
        if (::setgid(41001) != 0 || ::setuid(41001) != 0)
            ::_exit(1);
        try {
            Journal j(path("bob"));
            journal_steps::setCell(j, 0, 1, "bob's");
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    const std::optional<int> status = bob.wait();
    ASSERT_TRUE(status) << "the other user's writer hung";
    ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    const std::string bobs = journalsIn(path("bob")).at(0);
    fs::rename(bobs, nested + "/bob.journal");
    ASSERT_EQ(core::abandonedJournals(nested).size(), 1u) << "another user's journal was offered";
    EXPECT_THROW(core::recover(nested + "/bob.journal"), EInOutError);
}

// A file is the one noted when only its times changed and its content did not; not when
// another writer changed a byte, even with its size and times put back.
TEST_F(JournalTest, UnchangedSinceLooksAtContentWhenMetadataDiffers)
{
    const std::string file = path("noted.dat");
    const std::string bytes = recordBytes(100, 'a');
    struct Case {
        const char* name;
        std::function<void()> change;
        bool withHash;
        bool unchanged;
    };
    const struct timespec old[2] = {{5000, 0}, {5000, 0}};
    const Case cases[] = {
        {"as it was", [] {}, false, true},
        {"touched", [&] { ::utimensat(AT_FDCWD, file.c_str(), old, 0); }, true, true},
        {"touched, no hash noted", [&] { ::utimensat(AT_FDCWD, file.c_str(), old, 0); }, false, false},
        {"one byte changed",
         [&] {
             std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(4000);
             f.put('!');
         },
         true, false},
        {"replaced by rename, same content",
         [&] {
             writeFile(file + ".new", bytes);
             fs::rename(file + ".new", file);
         },
         true, true},
        {"replaced by rename, other content",
         [&] {
             writeFile(file + ".new", recordBytes(100, 'b'));
             fs::rename(file + ".new", file);
         },
         true, false},
        {"removed", [&] { fs::remove(file); }, true, false},
    };
    for (const Case& c : cases) {
        writeFile(file, bytes);
        const core::FileIdentity noted = core::identify(file, c.withHash);
        c.change();
        EXPECT_EQ(core::unchangedSince(noted, file), c.unchanged) << c.name;
    }
    // The hash fed a piece at a time, in records or any pieces, is the hash of the whole.
    std::mt19937 rng(test_seed::fixed(3, "pieces"));
    std::string data(100000, '\0');
    for (char& ch : data)
        ch = static_cast<char>(rng());
    for (std::size_t size : {0u, 5u, 31u, 32u, 33u, 80u, 1000u, 100000u}) {
        core::ContentHasher pieces;
        for (std::size_t at = 0; at < size;) {
            const std::size_t n = std::min<std::size_t>(size - at, rng() % 2 ? 80 : rng() % 70);
            pieces.update(data.data() + at, n);
            at += n;
        }
        EXPECT_EQ(pieces.finish(), core::contentHash(data.data(), size)) << size;
        if (size > 0) {
            std::string flipped = data.substr(0, size);
            flipped[size / 2] ^= 1;
            EXPECT_NE(core::contentHash(flipped.data(), size), core::contentHash(data.data(), size)) << size;
        }
    }
}

// Writes and flushes that fail raise the layer's error; the changes already journaled stay
// recoverable. A failure aside (the base copy) is raised by the next call that waits for it.
TEST_F(JournalTest, FailingWritesRaiseTheLayersError)
{
    struct Case {
        int err;
        bool atSync;  // the journal's flush fails (fdatasync), else its write
        int expected;
    };
    const Case cases[] = {{ENOSPC, false, 101}, {EDQUOT, false, 101}, {EACCES, false, 5}, {EIO, true, 1117}, {ENOSPC, true, 101}};
    for (const Case& c : cases) {
        const std::string folder = folder_ + std::to_string(&c - cases);
        std::string journal;
        Model model;
        std::atomic<bool> failing{false};
        std::atomic<bool> partial{true};  // a write that takes a few bytes, then fails
        core::FileCalls calls;
        const auto fail = [&] {
            errno = c.err;
            return -1;
        };
        if (c.atSync) {
            calls.fdatasync = [&](int fd) { return failing ? fail() : ::fdatasync(fd); };
            calls.fsync = [&](int fd) { return failing ? fail() : ::fsync(fd); };
        } else {
            calls.write = [&](int fd, const void* data, std::size_t size) -> ssize_t {
                if (!failing)
                    return ::write(fd, data, size);
                if (partial.exchange(false))
                    return ::write(fd, data, std::min<std::size_t>(size, 5));
                return fail();
            };
        }
        {
            Journal j(folder, calls);
            journal_steps::add(j, {"bread", "1", "2", "3", "Bakery"});
            applyToModel(model, Op{Op::Add, 0, 0, {"bread", "1", "2", "3", "Bakery"}, {}});
            model.lastMs = j.lastChangeMs();
            journal = j.path();
            const std::string before = readFile(journal);
            failing = true;
            try {
                journal_steps::setCell(j, 0, 1, "rye");
                j.sync();
                ADD_FAILURE() << c.err << ": no error";
            } catch (const EInOutError& e) {
                EXPECT_EQ(e.errorCode(), c.expected) << c.err;
            }
            failing = false;
            if (c.atSync) {
                model.at(1)[0] = "rye";
                model.lastMs = j.lastChangeMs();
            } else {
                EXPECT_EQ(readFile(journal), before) << "a torn change was left in the journal";
            }
        }
        EXPECT_EQ(differences(core::recover(journal), model), "") << c.err;
    }
    // No journal can be made: nothing is left behind.
    core::FileCalls full;
    full.write = [](int, const void*, std::size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    {
        Journal j(folder_ + "-full", full);
        EXPECT_THROW(journal_steps::setCell(j, 0, 1, "x"), EInOutError);
    }
    EXPECT_TRUE(journalsIn(folder_ + "-full").empty());
    EXPECT_TRUE(fs::is_empty(folder_ + "-full")) << "the journal being made was left";
    // The base copy aside fails: the next wait raises it, once.
    Model model;
    const core::JournalBase base = fileBase(path("copied.dat"), 10, false, model);
    std::atomic<int> writes{0};
    core::FileCalls copyFull;  // called by the copy's own thread too
    copyFull.write = [&](int fd, const void* data, std::size_t size) -> ssize_t {
        if (writes++ == 0)
            return ::write(fd, data, size);  // the journal's first write
        errno = ENOSPC;
        return -1;
    };
    Journal j(folder_ + "-copy", copyFull);
    j.restart(base);
    journal_steps::setCell(j, 0, 1, "x");
    try {
        j.wait();
        ADD_FAILURE() << "the failed copy was not reported";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.errorCode(), 101);
    }
    EXPECT_NO_THROW(j.wait());
}

}  // namespace
