// Sorting by the first letter of the name, checked against the plain exchange sort.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/codepage.h"
#include "core/product_table.h"
#include "core/sort.h"
#include "test_seed.h"

namespace {

using core::FirstLetterOrder;
using core::ProductTable;

// Turns a UTF-8 literal into CP1251, where a letter takes one byte, so the first byte of a name is
// its whole first letter.
std::string cp(const char* utf8)
{
    return core::utf8ToCp1251(utf8);
}

// The menu commands' own algorithm: n-1 full passes over adjacent rows, exchanging a pair
// when its first-letter keys are out of order, through the table's cell and row operations.
void exchangeSort(ProductTable& table, int n, FirstLetterOrder order)
{
    // The key is the first byte taken as unsigned, so Cyrillic bytes such as 0xC0 sort above Latin
    // ones instead of turning negative. An empty name gets -1, below even a name that starts with
    // a zero byte.
    auto key = [&](int row) {
        const std::string_view name = table.cell(0, row);
        return name.empty() ? -1 : static_cast<int>(static_cast<unsigned char>(name[0]));
    };
    // Pass a leaves its last key settled at row n - a + 1, so the next pass stops one row sooner:
    // with n = 3 the pairs are 1-2, 2-3, then 1-2. For n below 2 no pass runs.
    for (int a = 1; a <= n - 1; ++a)
        for (int r = 1; r <= n - a; ++r) {
            const int k1 = key(r);
            const int k2 = key(r + 1);
            // Both comparisons are strict, so rows with equal keys are never exchanged and keep
            // their order.
            if (order == FirstLetterOrder::Descending ? k1 < k2 : k1 > k2) {
                // Row r is held in strings of its own because copyRow overwrites it before its
                // cells go into row r + 1.
                std::string held[5];
                for (int c = 0; c < 5; ++c)
                    held[c] = table.cell(c, r);
                table.copyRow(r, r + 1);
                for (int c = 0; c < 5; ++c)
                    table.setCell(c, r + 1, held[c]);
            }
        }
}

// Compares from row 0, so the header counts as one of the rows. A failed ASSERT_EQ leaves only
// this helper; the calling test goes on.
void expectSameTable(const ProductTable& actual, const ProductTable& expected, int rows,
                     const std::string& when)
{
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < 5; ++column)
            ASSERT_EQ(actual.cell(column, row), expected.cell(column, row))
                << when << ": cell " << column << "," << row;
}

// Puts names[i] in row i + 1, below the header in row 0. The other columns repeat the name with
// their number, so a cell parted from its row shows up in a comparison.
ProductTable tableOfNames(const std::vector<std::string>& names)
{
    ProductTable table;
    for (int c = 0; c < 5; ++c)
        table.setCell(c, 0, "header " + std::to_string(c));
    for (std::size_t i = 0; i < names.size(); ++i) {
        const int row = static_cast<int>(i) + 1;
        table.setCell(0, row, names[i]);
        for (int c = 1; c < 5; ++c)
            table.setCell(c, row, names[i] + "#" + std::to_string(c));  // follows its name
    }
    return table;
}

std::vector<std::string> namesOf(const ProductTable& table, int n)
{
    std::vector<std::string> names;
    for (int row = 1; row <= n; ++row)
        names.emplace_back(table.cell(0, row));
    return names;
}

// CP1251 places capitals before small letters: А is 0xC0, Г 0xC3, б 0xE1 and я 0xFF. Груша
// therefore comes before банан when ascending, unlike in a dictionary.
TEST(SortByFirstLetter, FruitExample)
{
    const std::vector<std::string> fruit = {cp("банан"), cp("Апельсин"), cp("яблоко"), cp("Груша")};
    struct Case {
        FirstLetterOrder order;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {FirstLetterOrder::Ascending, {cp("Апельсин"), cp("Груша"), cp("банан"), cp("яблоко")}},
        {FirstLetterOrder::Descending, {cp("яблоко"), cp("банан"), cp("Груша"), cp("Апельсин")}},
    };
    for (const Case& c : cases) {
        ProductTable table = tableOfNames(fruit);
        core::sortByFirstLetter(table, 4, c.order);
        EXPECT_EQ(namesOf(table, 4), c.expected);
        for (int row = 1; row <= 4; ++row)
            for (int column = 1; column < 5; ++column)
                EXPECT_EQ(table.cell(column, row), c.expected[row - 1] + "#" + std::to_string(column));
        EXPECT_EQ(table.cell(0, 0), "header 0");
    }
}

TEST(SortByFirstLetter, FewerThanTwoRecordsAndRowsAfterTheCountStayPut)
{
    for (auto order : {FirstLetterOrder::Ascending, FirstLetterOrder::Descending}) {
        const ProductTable original = tableOfNames({"z", "b", "a", "", "c"});
        for (int count : {-1, 0, 1, 3}) {
            ProductTable table = tableOfNames({"z", "b", "a", "", "c"});
            core::sortByFirstLetter(table, count, order);
            if (count < 2) {
                // Eight rows take in the header, the five records and two rows past them.
                expectSameTable(table, original, 8, "count " + std::to_string(count));
            } else {
                // With a count of 3 only z, b, a are sorted. The empty name in row 4 would come
                // first in ascending order if it were included, so its staying put shows that the
                // count is kept.
                EXPECT_EQ(namesOf(table, 5), order == FirstLetterOrder::Ascending
                                                 ? (std::vector<std::string>{"a", "b", "z", "", "c"})
                                                 : (std::vector<std::string>{"z", "b", "a", "", "c"}));
                EXPECT_EQ(table.cell(4, 5), "c#4");
            }
        }
    }
}

TEST(SortByFirstLetter, SameTableAsTheExchangeSortOnRandomTables)
{
    // First letters that share keys, Latin and Cyrillic of both cases, Ё/ё, digits, space,
    // bytes at both ends of the range, and the empty name.
    const std::vector<std::string> firsts = {
        "",
        "a",
        "A",
        "Z",
        "1",
        " ",
        cp("Ё"),
        cp("ё"),
        cp("А"),
        cp("Е"),
        cp("Ж"),
        cp("Я"),
        cp("а"),
        cp("я"),
        cp("С"),
        "\x01",
        "\xFF",
        "\x80",
        std::string(1, '\0'),
    };
    // One generator feeds the names and the slice sizes below, so a change in how many slices are
    // drawn also changes the tables of later trials.
    std::mt19937 random(test_seed::fixed(1251));
    for (int trial = 0; trial < 400; ++trial) {
        const int count = static_cast<int>(random() % 40);
        const int extra = static_cast<int>(random() % 3);  // rows after the count, to be left alone
        std::vector<std::string> names;
        for (int i = 0; i < count + extra; ++i) {
            std::string name = firsts[random() % firsts.size()];
            if (!name.empty())
                name += std::to_string(i);  // tells apart rows of one key
            names.push_back(name);
        }
        for (auto order : {FirstLetterOrder::Ascending, FirstLetterOrder::Descending}) {
            ProductTable expected = tableOfNames(names);
            exchangeSort(expected, count, order);
            ProductTable actual = tableOfNames(names);
            const std::vector<int> applied = core::sortByFirstLetter(actual, count, order);
            expectSameTable(actual, expected, count + extra + 2,
                            "trial " + std::to_string(trial) +
                                (order == FirstLetterOrder::Ascending ? " ascending" : " descending"));
            // The order it reports is the one it applied: row p + 1 came from row applied[p].
            ASSERT_EQ(applied.size(), count < 2 ? 0U : static_cast<std::size_t>(count));
            // Rows count from 1 and names from 0, hence the shifts. For a0, A1 ascending, applied
            // is {2, 1}: row 1 now holds names[1], which is A1.
            for (std::size_t p = 0; p < applied.size(); ++p)
                EXPECT_EQ(actual.cell(0, static_cast<int>(p) + 1),
                          names[static_cast<std::size_t>(applied[p] - 1)]);

            // The same worked a few rows at a time, as the menu commands do, and settled after.
            ProductTable stepped = tableOfNames(names);
            // Gives 0 to 4, so the stepped calls must also cope with a slice of no work.
            const auto slice = [&] { return static_cast<std::size_t>(random() % 5); };
            core::FirstLetterSort sort(stepped, count, order);
            while (!sort.step(slice()))
                ASSERT_LE(sort.done(), sort.total());
            ASSERT_EQ(sort.done(), sort.total());
            // The destinations are taken only once the sort is finished, and the reorder starts at
            // row 1 to leave the header out.
            ProductTable::Reorder reorder = stepped.startReorder(1, sort.takeDestinations());
            // Until apply, the table must still read as unsorted after each unfinished build step.
            while (!reorder.build(slice()))
                expectSameTable(stepped, tableOfNames(names), count + extra + 2, "while built aside");
            // From here the table must read as fully sorted, even before settling; the later
            // comparison checks that settling changes no cell.
            stepped.apply(reorder);
            expectSameTable(stepped, expected, count + extra + 2, "stepped");
            while (stepped.settle(slice()))
                ;
            expectSameTable(stepped, expected, count + extra + 2, "stepped and settled");
        }
    }
}

TEST(SortByFirstLetter, EqualFirstLettersKeepTheirOrderAcrossBothCommands)
{
    ProductTable table = tableOfNames({cp("Сыр"), "b", cp("Сахар"), "", cp("Соль"), "b2"});
    core::sortByFirstLetter(table, 6, FirstLetterOrder::Ascending);
    EXPECT_EQ(namesOf(table, 6),
              (std::vector<std::string>{"", "b", "b2", cp("Сыр"), cp("Сахар"), cp("Соль")}));
    // This starts from the ascending result, yet b still precedes b2: descending reverses the
    // groups of equal keys, not the rows within them.
    core::sortByFirstLetter(table, 6, FirstLetterOrder::Descending);
    EXPECT_EQ(namesOf(table, 6),
              (std::vector<std::string>{cp("Сыр"), cp("Сахар"), cp("Соль"), "b", "b2", ""}));
}

}  // namespace
