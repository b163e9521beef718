// The product table: cells by column and row, row operations, bad indices.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/background_free.h"
#include "core/codepage.h"
#include "core/errors.h"
#include "core/product_table.h"
#include "test_seed.h"

namespace {

using core::ProductTable;
using Model = std::vector<std::array<std::string, 5>>;

void expectSame(const ProductTable& table, const Model& model, const std::string& when)
{
    // Three rows past the model are read as well, since rows beyond the last written one must read
    // empty and not raise an error.
    for (int row = 0; row < static_cast<int>(model.size()) + 3; ++row)
        for (int column = 0; column < 5; ++column) {
            const std::string expected = row < static_cast<int>(model.size()) ? model[row][column] : "";
            // A failed ASSERT leaves only this helper, so the calling test carries on after it.
            ASSERT_EQ(table.cell(column, row), expected) << when << ": cell " << column << "," << row;
        }
}

TEST(ProductTable, NeverWrittenCellsReadEmptyInAnyRow)
{
    ProductTable table;
    for (int row : {0, 1, 99, 100, 5'000'000})
        for (int column = 0; column < 5; ++column) {
            EXPECT_EQ(table.cell(column, row), "") << column << "," << row;
            // Its pointer goes to memcpy as it is: it must not be null even for no text.
            EXPECT_NE(table.cell(column, row).data(), nullptr) << column << "," << row;
        }
    // Reading has no side effect on storage: even a look at row 5,000,000 adds no rows.
    EXPECT_EQ(table.storedRows(), 0);

    // Writing row 120 stores rows 0 to 120, hence the 121 expected below. The neighbours in the
    // same row and column must still read empty.
    table.setCell(4, 120, "far");
    EXPECT_EQ(table.cell(4, 120), "far");
    EXPECT_EQ(table.cell(3, 120), "");
    EXPECT_EQ(table.cell(4, 119), "");
    EXPECT_EQ(table.cell(4, 121), "");

    // Emptying the last written cell does not shrink the table, so the count stays at 121.
    table.setCell(4, 120, "");
    EXPECT_EQ(table.cell(4, 120), "");
    table.setCell(0, 1'000, "");  // the empty text needs no storage
    EXPECT_EQ(table.storedRows(), 121);
}

TEST(ProductTable, CellsOfARowAreIndependentWhateverTheirLengths)
{
    // The cells are written out of column order and then shortened, lengthened and emptied, so
    // each change has filled cells on one side or both that must not shift.
    ProductTable table;
    const std::string cyrillic = core::utf8ToCp1251("Молоко топлёное");
    table.setCell(2, 1, "12,5");
    table.setCell(0, 1, cyrillic);
    table.setCell(4, 1, "Z");
    table.setCell(2, 1, "7");                       // shorter, in the middle
    table.setCell(1, 1, std::string(300, 'q'));     // longer, before others
    table.setCell(0, 1, "");                        // emptied at the front
    // The length is passed explicitly because the text starts with a zero byte, at which a plain
    // literal would end.
    table.setCell(3, 1, std::string("\0\xFF", 2));  // any bytes
    EXPECT_EQ(table.cell(0, 1), "");
    EXPECT_EQ(table.cell(1, 1), std::string(300, 'q'));
    EXPECT_EQ(table.cell(2, 1), "7");
    EXPECT_EQ(table.cell(3, 1), std::string("\0\xFF", 2));
    EXPECT_EQ(table.cell(4, 1), "Z");
}

TEST(ProductTable, BadIndicesRaiseListError)
{
    // The message carries the offending index itself. Where a call takes two indices, the other
    // one is valid, so the number shows which was refused.
    struct Case {
        const char* name;
        std::function<void(ProductTable&)> call;
        const char* message;
    };
    const Case cases[] = {
        {"cell, negative column", [](ProductTable& t) { (void)t.cell(-1, 1); },
         "List index out of bounds (-1)"},
        {"cell, column 5", [](ProductTable& t) { (void)t.cell(5, 1); }, "List index out of bounds (5)"},
        {"cell, negative row", [](ProductTable& t) { (void)t.cell(0, -3); }, "List index out of bounds (-3)"},
        {"setCell, column 7", [](ProductTable& t) { t.setCell(7, 0, "x"); }, "List index out of bounds (7)"},
        {"setCell, negative row", [](ProductTable& t) { t.setCell(0, -1, "x"); },
         "List index out of bounds (-1)"},
        {"copyRow, negative target", [](ProductTable& t) { t.copyRow(-2, 1); },
         "List index out of bounds (-2)"},
        {"copyRow, negative source", [](ProductTable& t) { t.copyRow(1, -4); },
         "List index out of bounds (-4)"},
        {"clearRow, negative row", [](ProductTable& t) { t.clearRow(-5); }, "List index out of bounds (-5)"},
        {"moveRowsUp, negative first", [](ProductTable& t) { t.moveRowsUp(-1, 2); },
         "List index out of bounds (-1)"},
        {"moveRowsUp, negative last", [](ProductTable& t) { t.moveRowsUp(1, -6); },
         "List index out of bounds (-6)"},
        {"reorderRows, negative first", [](ProductTable& t) { t.reorderRows(-1, {-1}); },
         "List index out of bounds (-1)"},
        {"reorderRows, row outside the range",
         [](ProductTable& t) {
             // Two entries from row 1 on must be a permutation of rows 1 and 2, so 3 lies outside.
             t.reorderRows(1, {1, 3});
         },
         "List index out of bounds (3)"},
        {"reorderRows, row twice",
         [](ProductTable& t) {
             // Both entries are in range, but row 2 would be used twice and row 1 lost.
             t.reorderRows(1, {2, 2});
         },
         "List index out of bounds (2)"},
    };
    for (const Case& c : cases) {
        // A new table for each case keeps a damaged one from affecting the next.
        ProductTable table;
        table.setCell(0, 1, "a");
        table.setCell(0, 2, "b");
        try {
            c.call(table);
            // Reached only when the call returns normally. An exception of another type is not
            // caught here and fails the test by itself.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const core::EListError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
        // A refused call must leave the rows as they were, so the indices have to be checked
        // before anything is moved.
        EXPECT_EQ(table.cell(0, 1), "a") << c.name;
        EXPECT_EQ(table.cell(0, 2), "b") << c.name;
    }
}

TEST(ProductTable, ATextTakenFromTheTableItselfCanBeWrittenBack)
{
    ProductTable table;
    table.setCell(0, 1, "short");
    table.setCell(1, 1, "a longer text than fits inline in a string");
    // The argument refers to text held by the table, in the very row being rewritten. setCell must
    // not overwrite or release it before it has been copied.
    table.setCell(0, 1, table.cell(1, 1));  // same row, a later cell
    EXPECT_EQ(table.cell(0, 1), "a longer text than fits inline in a string");
    // Six bytes from position 2 are "longer", a piece from the middle of a stored text.
    table.setCell(4, 1, table.cell(0, 1).substr(2, 6));
    EXPECT_EQ(table.cell(4, 1), "longer");

    // Growing the table moves every row; the text must be taken before that.
    for (int row = 2; row < 2'000; ++row)
        table.setCell(2, row,
                      table.cell(4, row - 1).empty() ? table.cell(2, row - 1) : table.cell(4, row - 1));
    // Row 2 takes "longer" from column 4 of row 1. Later rows find column 4 of their predecessor
    // empty and take its column 2, so one damaged copy would be carried down to row 1,999.
    EXPECT_EQ(table.cell(2, 1'999), "longer");
}

TEST(ProductTable, CopyAndClearRows)
{
    ProductTable table;
    for (int column = 0; column < 5; ++column)
        table.setCell(column, 1, "r1c" + std::to_string(column));
    table.setCell(3, 2, "old");

    // The target comes first and the source second. Row 2 held "old" in column 3, which the copy
    // must replace.
    table.copyRow(2, 1);
    table.copyRow(150, 1);  // onto a row not stored yet
    table.copyRow(1, 1);    // onto itself
    for (int column = 0; column < 5; ++column) {
        EXPECT_EQ(table.cell(column, 2), "r1c" + std::to_string(column));
        EXPECT_EQ(table.cell(column, 150), "r1c" + std::to_string(column));
        EXPECT_EQ(table.cell(column, 1), "r1c" + std::to_string(column));
    }

    table.setCell(0, 2, "changed");  // a copy, not a shared text
    EXPECT_EQ(table.cell(0, 1), "r1c0");

    // A source row that was never stored counts as five empty cells, so the copy acts as a clear.
    table.copyRow(2, 9'999);  // from a row never written: the target empties
    table.clearRow(150);
    table.clearRow(77'777);  // never written: nothing to do
    for (int column = 0; column < 5; ++column) {
        EXPECT_EQ(table.cell(column, 2), "");
        EXPECT_EQ(table.cell(column, 150), "");
    }
}

TEST(ProductTable, ReorderRowsAppliesThePermutation)
{
    ProductTable table;
    // The model has eight rows although the table stores only six. Rows 6 and 7 are empty in both
    // and take part in the reorder below.
    Model model(8);
    for (int row = 0; row < 6; ++row)
        for (int column = 0; column < 5; ++column)
            table.setCell(column, row,
                          model[row][column] = std::to_string(row) + "/" + std::to_string(column));

    // Rows 2..7: row 2 takes row 5, 3 takes 2, 4 takes 7 (never stored), 5 takes 4, ...
    const std::vector<int> order = {5, 2, 7, 4, 3, 6};
    // Entry i names the row whose content goes to row 2 + i. Row 6 thus takes row 3 and gets
    // content past the last stored row, while row 7 takes the empty row 6.
    table.reorderRows(2, order);
    Model expected = model;
    // Sources are read from the untouched model. Reading from the rows being written would pick up
    // content already replaced.
    for (std::size_t i = 0; i < order.size(); ++i)
        expected[2 + i] = model[static_cast<std::size_t>(order[i])];
    expectSame(table, expected, "after reorder");

    table.reorderRows(3, {});  // nothing to move
    expectSame(table, expected, "after empty reorder");
}

// Random operations against a plain model of the same table.
TEST(ProductTable, RandomOperationsMatchAPlainModel)
{
    // One engine supplies every choice below, so adding or removing a single draw changes all the
    // steps after it.
    std::mt19937 random(test_seed::fixed(20240601));
    ProductTable table;
    Model model;
    // The model grows only when a row is asked for. Growing may move its rows, so references into
    // it do not last across another call.
    auto modelRow = [&](int row) -> std::array<std::string, 5>& {
        if (static_cast<int>(model.size()) <= row)
            model.resize(static_cast<std::size_t>(row) + 1);
        return model[static_cast<std::size_t>(row)];
    };
    // About a quarter of the texts are empty and the others have up to 39 bytes of any value, zero
    // included.
    auto randomText = [&] {
        std::string text(random() % 4 == 0 ? 0 : random() % 40, '\0');
        for (char& c : text)
            c = static_cast<char>(random() % 256);
        return text;
    };

    for (int step = 0; step < 20'000; ++step) {
        const int row = static_cast<int>(random() % 60);
        // Six of the thirteen outcomes are special operations and the other seven write a cell,
        // which keeps the table filled despite the clearing.
        switch (random() % 13) {
            case 0:
                table.clearRow(row);
                // Clearing a row past the end changes nothing that can be read, so the model need
                // not grow for it.
                if (row < static_cast<int>(model.size()))
                    modelRow(row) = {};
                break;
            case 1: {
                const int source = static_cast<int>(random() % 60);
                table.copyRow(row, source);
                // Taken by value, because modelRow below may resize the model and move the source
                // row.
                const auto copy =
                    source < static_cast<int>(model.size()) ? model[source] : std::array<std::string, 5>{};
                modelRow(row) = copy;
                break;
            }
            case 2: {
                const int first = static_cast<int>(random() % 20);
                // The order may be empty, and its rows may reach past those stored so far.
                std::vector<int> order(random() % 30);
                std::iota(order.begin(), order.end(), first);
                std::shuffle(order.begin(), order.end(), random);
                table.reorderRows(first, order);
                // A snapshot, since the loop writes rows that later entries still have to read.
                const Model before = model;
                for (std::size_t i = 0; i < order.size(); ++i) {
                    const auto from = static_cast<std::size_t>(order[i]);
                    modelRow(first + static_cast<int>(i)) =
                        from < before.size() ? before[from] : std::array<std::string, 5>{};
                }
                break;
            }
            case 3: {
                // As the row-by-row copy it stands for.
                const int last = static_cast<int>(random() % 70);
                // Rows from row to last - 1 take the content of the next one and the last keeps
                // its own: a, b, c becomes b, c, c. With last at or below row nothing moves.
                table.moveRowsUp(row, last);
                for (int r = row; r < last; ++r) {
                    const auto copy = r + 1 < static_cast<int>(model.size())
                                          ? model[static_cast<std::size_t>(r) + 1]
                                          : std::array<std::string, 5>{};
                    // A row past the end of the model could only receive another empty row, so it
                    // is skipped.
                    if (r < static_cast<int>(model.size()))
                        modelRow(r) = copy;
                }
                break;
            }
            case 4:
                // The model is left alone because settling may change only where rows are kept,
                // not what they read as.
                table.settle(random() % 50);  // reads the same, whatever comes after
                break;
            case 5: {
                // Built aside in slices, the table reading as before until it is put in.
                const int first = static_cast<int>(random() % 20);
                // The direction is opposite to reorderRows: to[i] is the place, counted from
                // first, where row first + i goes. With {2, 0, 1} the first row ends up third,
                // which reorderRows would write as first + 1, first + 2, first.
                std::vector<std::uint32_t> to(random() % 30);
                std::iota(to.begin(), to.end(), 0U);
                std::shuffle(to.begin(), to.end(), random);
                ProductTable::Reorder reorder = table.startReorder(first, to);
                // build returns true once the whole reorder is ready. The slice sizes vary from
                // call to call and may be 0, so the loop relies on the result and not on a count
                // of calls.
                while (!reorder.build(random() % 8))
                    ;
                table.apply(reorder);
                const Model before = model;
                for (std::size_t i = 0; i < to.size(); ++i) {
                    const std::size_t from = static_cast<std::size_t>(first) + i;
                    modelRow(first + static_cast<int>(to[i])) =
                        from < before.size() ? before[from] : std::array<std::string, 5>{};
                }
                break;
            }
            default: {
                const int column = static_cast<int>(random() % 5);
                const std::string text = randomText();
                table.setCell(column, row, text);
                // An empty text past the end of the model needs no row there. Within the model it
                // must still empty the cell.
                if (!text.empty() || row < static_cast<int>(model.size()))
                    modelRow(row)[column] = text;
            }
        }
        // Comparing all cells is slow next to one operation, so it is done every 500 steps. The
        // step in the message narrows a failure to the operations since the last check.
        if (step % 500 == 0)
            expectSame(table, model, "step " + std::to_string(step));
    }
    expectSame(table, model, "end");
}

// Reordering moves the rows themselves a block at a time; many blocks, rows kept apart from
// their places by moving rows up first, and texts short and long.
TEST(ProductTable, ReorderingManyRowsAfterMovingRowsUp)
{
    constexpr int kRows = 20'000;
    ProductTable table;
    // Index 0 stays unused so that names and table rows share their numbers.
    std::vector<std::string> names(kRows + 1);
    for (int row = 1; row <= kRows; ++row) {
        std::string& name = names[static_cast<std::size_t>(row)];
        // Up to 96 filler characters follow the number, which gives both texts short enough to sit
        // inside a string object and longer ones.
        name = std::to_string(row) + std::string(static_cast<std::size_t>(row % 97), 'x');
        table.setCell(0, row, name);
        table.setCell(4, row, std::to_string(row % 7));
    }
    std::mt19937 random(test_seed::fixed(7));
    for (int i = 0; i < 50; ++i) {
        // The result lies between 1 and 19,999, so there is at least one row below it to move up.
        const int first = 1 + static_cast<int>(random() % (kRows - 1));
        table.moveRowsUp(first, kRows);
        // The rotation shifts the names up and leaves the removed one at the end. That end is then
        // overwritten with the name before it, because moveRowsUp leaves the last row standing
        // twice.
        std::rotate(names.begin() + first, names.begin() + first + 1, names.end());
        names.back() = names[kRows - 1];
    }
    std::vector<int> order(kRows);
    std::iota(order.begin(), order.end(), 1);
    std::shuffle(order.begin(), order.end(), random);
    // The order lists source rows from 1 on while its own index starts at 0, hence the row - 1 in
    // the expected names.
    table.reorderRows(1, order);
    std::vector<std::string> expected = names;
    for (int row = 1; row <= kRows; ++row)
        expected[static_cast<std::size_t>(row)] =
            names[static_cast<std::size_t>(order[static_cast<std::size_t>(row - 1)])];

    // Settled in slices of all sizes, with rows moved up, appended and edited in between.
    ASSERT_TRUE(table.unsettled());
    int slices = 0;
    // settle returns true while rows are left to settle, so the call that finishes the work is not
    // counted as a slice.
    while (table.settle(random() % 9000)) {
        ++slices;
        switch (slices % 7) {
            case 2:
                // The slice number doubles as the row to change. The low rows are therefore
                // altered while settling is under way.
                table.moveRowsUp(slices, static_cast<int>(expected.size()) - 1);
                std::rotate(expected.begin() + slices, expected.begin() + slices + 1, expected.end());
                expected.back() = expected[expected.size() - 2];
                break;
            case 4:
                // Appending grows the table in the middle of settling, and the later slices must
                // cope with the new length.
                expected.push_back("added " + std::to_string(slices));
                table.setCell(0, static_cast<int>(expected.size()) - 1, expected.back());
                break;
            case 6:
                expected[static_cast<std::size_t>(slices)] = std::string(100 + slices % 50, 'y');
                table.setCell(0, slices, expected[static_cast<std::size_t>(slices)]);
                break;
        }
        // Checks the first row, the one numbered like this slice, one in the middle and the last.
        // A full comparison in each round would be slow and follows after the loop.
        for (int row : {1, slices, kRows / 2, static_cast<int>(expected.size()) - 1})
            ASSERT_EQ(table.cell(0, row), expected[static_cast<std::size_t>(row)]) << "slice " << slices;
    }
    EXPECT_FALSE(table.unsettled());
    // More than seven slices mean that moving up, appending and editing each happened at least
    // once between slices.
    EXPECT_GT(slices, 7);
    for (std::size_t row = 1; row < expected.size(); ++row)
        ASSERT_EQ(table.cell(0, static_cast<int>(row)), expected[row]) << row;
}

// A reorder built aside is put in only whole and only on the table as it was at its start;
// one that is no permutation is refused while it is built, the table untouched.
TEST(ProductTable, ReorderBuiltAsideIsPutInOnlyWholeAndOnTheTableAsItWas)
{
    // Row 0 stays empty; the reorders below start at row 1, and their places 0 to 3 stand for rows
    // 1 to 4.
    auto tableOfFour = [] {
        ProductTable table;
        for (int row = 1; row <= 4; ++row)
            table.setCell(0, row, std::to_string(row));
        return table;
    };
    auto names = [](const ProductTable& table) {
        std::string all;
        for (int row = 1; row <= 4; ++row)
            all += std::string(table.cell(0, row)) + ",";
        return all;
    };
    {
        ProductTable table = tableOfFour();
        ProductTable::Reorder reorder = table.startReorder(1, {3, 2, 1, 0});
        // Two of the four rows are ready, so the reorder is not complete and apply has to refuse
        // it.
        EXPECT_FALSE(reorder.build(2));
        EXPECT_THROW(table.apply(reorder), std::logic_error);  // half built
        EXPECT_TRUE(reorder.build(2));
        // Even a finished reorder has no effect on what the table reads until apply puts it in.
        EXPECT_EQ(names(table), "1,2,3,4,");
        table.apply(reorder);
        EXPECT_EQ(names(table), "4,3,2,1,");
    }
    // Moving rows up, growing to row 9 and reordering each make a reorder already begun stale.
    for (const auto& change : std::vector<std::function<void(ProductTable&)>>{
             [](ProductTable& t) { t.moveRowsUp(1, 4); },
             [](ProductTable& t) { t.setCell(0, 9, "grown"); },
             [](ProductTable& t) {
                 t.reorderRows(1, {2, 1});
             },
         }) {
        ProductTable table = tableOfFour();
        ProductTable::Reorder reorder = table.startReorder(1, {3, 2, 1, 0});
        // Part of the work is done before the table changes, so both the next build and apply meet
        // a half-built reorder on a changed table.
        EXPECT_FALSE(reorder.build(1));
        change(table);
        // Taken after the change: the refusal must keep that change and not bring back the earlier
        // rows.
        const std::string before = names(table);
        EXPECT_THROW(reorder.build(3), std::logic_error);
        EXPECT_THROW(table.apply(reorder), std::logic_error);
        EXPECT_EQ(names(table), before);
    }
    // Settling the rows of an earlier reorder moves the places too: a reorder built on the
    // places from before is stale.
    {
        ProductTable table = tableOfFour();
        table.reorderRows(1, {4, 3, 2, 1});
        ASSERT_TRUE(table.unsettled());
        ProductTable::Reorder reorder = table.startReorder(1, {1, 0, 3, 2});
        EXPECT_FALSE(reorder.build(1));
        // Single steps until nothing is left. The rows read the same afterwards, but the reorder
        // begun before can no longer be used.
        while (table.settle(1)) {
        }
        EXPECT_EQ(names(table), "4,3,2,1,");
        EXPECT_THROW(reorder.build(3), std::logic_error);
        EXPECT_THROW(table.apply(reorder), std::logic_error);
        EXPECT_EQ(names(table), "4,3,2,1,");
    }
    // The first list gives place 0 twice. The second names place 4, which is outside 0 to 3.
    for (const std::vector<std::uint32_t>& bad :
         {std::vector<std::uint32_t>{0, 0, 1, 2}, std::vector<std::uint32_t>{0, 1, 2, 4}}) {
        ProductTable table = tableOfFour();
        ProductTable::Reorder reorder = table.startReorder(1, bad);
        // A bad list is reported as a list error while building. The reorder never becomes
        // complete, so apply then refuses it with the logic error used for unfinished ones.
        EXPECT_THROW(reorder.build(4), core::EListError);
        EXPECT_THROW(table.apply(reorder), std::logic_error);
        EXPECT_EQ(names(table), "1,2,3,4,");
    }
}

TEST(ProductTable, AMillionRowsFillAndReverse)
{
    constexpr int kRows = 1'000'000;
    ProductTable table;
    for (int row = 1; row <= kRows; ++row) {
        table.setCell(0, row, "name " + std::to_string(row));
        table.setCell(2, row, std::to_string(row % 1000));
    }
    std::vector<int> order(kRows);
    // Row 1 takes row 1,000,000 and in general row r takes row 1,000,001 - r.
    for (int i = 0; i < kRows; ++i)
        order[static_cast<std::size_t>(i)] = kRows - i;
    table.reorderRows(1, order);

    for (int row : {1, 2, 500'000, kRows}) {
        EXPECT_EQ(table.cell(0, row), "name " + std::to_string(kRows + 1 - row));
        // Row 2 now holds what was row 999,999, so its number reads "999", and row 500,000 holds
        // the "1" of row 500,001.
        EXPECT_EQ(table.cell(2, row), std::to_string((kRows + 1 - row) % 1000));
        EXPECT_EQ(table.cell(1, row), "");
    }
    // The rows are numbered from 1, but row 0 is stored too, which accounts for the one extra.
    EXPECT_EQ(table.storedRows(), kRows + 1);
}

}  // namespace

// A table handed over to be freed is taken whole, small or big, and one handed over while
// the one before is still being freed waits for it; the tables left behind stay usable.
TEST(ProductTable, TablesFreedInTheBackgroundAreTakenWhole)
{
    // The second big table is handed over straight after the first, which may still be in the
    // process of being freed.
    for (const int rows : {3, 300000, 300000}) {
        core::ProductTable table;
        // One more than the number of rows, because row 0 takes a place as well.
        table.reserveRows(rows + 1);
        for (int r = 1; r <= rows; ++r)
            table.setCell(0, r, "name");
        core::freeInBackground(std::move(table));
        // C++ in general promises little about an object after a move. Here the table must be
        // empty and ready for use, which the reads and the new write check.
        EXPECT_EQ(table.storedRows(), 0) << rows;
        EXPECT_EQ(table.cell(0, rows), "") << rows;
        table.setCell(4, 2, "again");
        EXPECT_EQ(table.cell(4, 2), "again") << rows;
    }
}
