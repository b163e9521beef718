// The journal of unsaved changes: random edits replayed against a plain model, writers killed
// at random moments, power cut (all that was not synced dropped), damaged files, other users'
// and live journals, and failing writes made to happen through the journal's seam.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/journal.h"
#include "core/product_record.h"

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
        j.setCell(op.column, op.row, op.texts[0]);
        table.setCell(op.column, op.row, op.texts[0]);
        break;
    case Op::SetRow:
    case Op::Add:
        if (op.kind == Op::Add)
            j.add(views(op.texts));
        else
            j.setRow(op.row, views(op.texts));
        {
            const int row = op.kind == Op::Add ? ++recordCount : op.row;
            for (int c = 0; c < 5; ++c)
                table.setCell(c, row, op.texts[static_cast<std::size_t>(c)]);
        }
        break;
    case Op::Remove:
        j.remove(op.row);
        table.clearRow(op.row);
        table.moveRowsUp(op.row, recordCount);
        table.clearRow(recordCount);
        --recordCount;
        break;
    case Op::Sort:
        j.sort(op.order);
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
        core::journal_seam::clear();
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
        return {file, file, core::identify(file, withHash), model.recordCount};
    }

    fs::path dir_;
    std::string folder_;
};

// Random edits of every kind, compactions among them: recovery gives the model's table.
TEST_F(JournalTest, RandomEditsRecoverExactly)
{
    int compactions = 0;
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

}  // namespace
