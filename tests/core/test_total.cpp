// The total value of the stock over the product table, as the label shows it.
#include "core/errors.h"
#include "core/number_text.h"
#include "core/product_table.h"
#include "core/total.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <utility>
#include <vector>

namespace {

using Record = std::pair<std::string, std::string>;  // quantity; price

core::ProductTable tableOf(const std::vector<Record>& records)
{
    core::ProductTable table;
    table.setCell(0, 0, "Name");
    table.setCell(1, 0, "Quantity");
    table.setCell(2, 0, "Price");
    for (std::size_t i = 0; i < records.size(); ++i) {
        const int row = static_cast<int>(i) + 1;
        table.setCell(0, row, "product");
        table.setCell(1, row, records[i].first);
        table.setCell(2, row, records[i].second);
    }
    return table;
}

std::string totalText(const std::vector<Record>& records, char separator = ',')
{
    const core::ProductTable table = tableOf(records);
    return core::FloatToStr(core::totalValue(table, static_cast<int>(records.size()), separator), separator);
}

struct TotalCase {
    const char* name;
    std::vector<Record> records;
    const char* text;
};

const TotalCase kTotals[] = {
    {"NoRecords", {}, "0"},
    {"OneRecord", {{"2", "3,5"}}, "7"},
    {"TwoRecords", {{"1,5", "10"}, {"2", "0,25"}}, "15,5"},
    {"TenthTimesThree", {{"3", "0,1"}}, "0,3"},
    {"TenthTimesHalf", {{"0,1", "0,5"}}, "0,05"},
    {"TenToThe15", {{"1000000", "1000000000"}}, "1E15"},
    {"TenToTheMinus5", {{"0,001", "0,01"}}, "1E-5"},
    {"Negative", {{"-2", "3"}}, "-6"},
    {"SpacesAndLoneSeparator", {{"  2  ", " 3 "}, {",", "100"}}, "6"},
    {"ExponentInCell", {{"2E3", "1,5"}}, "3000"},
};

class TotalTable : public testing::TestWithParam<TotalCase> {};

TEST_P(TotalTable, SumOfQuantityTimesPrice)
{
    EXPECT_EQ(totalText(GetParam().records), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Records, TotalTable, testing::ValuesIn(kTotals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Total, RunningSumIsRoundedToDoubleAfterEachRow)
{
    // Each of the two small rows adds 3/8 of a double's step at 1: stored after each row the
    // sum falls back to 1 twice; summed in extended it would reach 1 + 3/4 step and round up.
    const std::vector<Record> records = {
        {"1", "1"},
        {"3", "2,77555756156289135105907917022705078125E-17"},  // 3 * 2^-55
        {"3", "2,77555756156289135105907917022705078125E-17"},
    };
    const core::ProductTable table = tableOf(records);
    EXPECT_EQ(core::totalValue(table, 3, ','), 1.0);
}

TEST(Total, OnlyRowsUpToRecordCountCount)
{
    core::ProductTable table = tableOf({{"2", "3"}, {"5", "7"}});
    table.setCell(1, 3, "not a number");  // typed into the grid below the records
    EXPECT_EQ(core::totalValue(table, 1, ','), 6.0);
    EXPECT_EQ(core::totalValue(table, 2, ','), 41.0);
    EXPECT_EQ(core::totalValue(table, 0, ','), 0.0);
    EXPECT_EQ(core::totalValue(table, -5, ','), 0.0);
}

TEST(Total, FollowsTheSeparator)
{
    EXPECT_EQ(totalText({{"1.5", "2"}}, '.'), "3");
    EXPECT_EQ(totalText({{"0.5", "0.5"}}, '.'), "0.25");
}

struct ConvertErrorCase {
    const char* name;
    std::vector<Record> records;
    std::string quoted;
};

const ConvertErrorCase kConvertErrors[] = {
    {"EmptyQuantity", {{"", "3"}}, ""},
    {"EmptyPrice", {{"2", ""}}, ""},
    {"FullStopWithCommaSeparator", {{"2", "12.5"}}, "12.5"},
    {"PriceReportedBeforeQuantity", {{"abc", "xyz"}}, "xyz"},
    {"BadSecondRow", {{"2", "3"}, {"1", " 4 руб"}}, " 4 руб"},
    {"TabIsNotASpace", {{"\t2", "3"}}, "\t2"},
};

class TotalConvertError : public testing::TestWithParam<ConvertErrorCase> {};

TEST_P(TotalConvertError, QuotesTheCellAsRead)
{
    const ConvertErrorCase& c = GetParam();
    const core::ProductTable table = tableOf(c.records);
    try {
        core::totalValue(table, static_cast<int>(c.records.size()), ',');
        FAIL() << "no error";
    } catch (const core::EConvertError& e) {
        EXPECT_EQ(e.message(), "'" + c.quoted + "' is not a valid floating point value");
    }
}

INSTANTIATE_TEST_SUITE_P(Cells, TotalConvertError, testing::ValuesIn(kConvertErrors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Total, RowsPastTheStoredTableReadAsEmpty)
{
    const core::ProductTable table = tableOf({{"2", "3"}});
    try {
        core::totalValue(table, 2, ',');
        FAIL() << "no error";
    } catch (const core::EConvertError& e) {
        EXPECT_EQ(e.message(), "'' is not a valid floating point value");
    }
}

TEST(Total, OverflowOfProductOrSum)
{
    const std::vector<std::vector<Record>> overflowing = {
        {{"1E4000", "1E4000"}},            // product beyond extended
        {{"-1E4000", "1E4000"}},           // ... also when negative
        {{"1E200", "1E200"}},              // product fits extended, not the double sum
        {{"1E308", "1"}, {"1E308", "1"}},  // each row fits, the sum does not
    };
    for (const auto& records : overflowing) {
        const core::ProductTable table = tableOf(records);
        try {
            core::totalValue(table, static_cast<int>(records.size()), ',');
            ADD_FAILURE() << "no overflow for " << records[0].first << " * " << records[0].second;
        } catch (const core::EOverflow& e) {
            EXPECT_EQ(e.message(), "Floating point overflow");
        }
    }
}

TEST(Total, LargeButFiniteSumsPass)
{
    // Rounded to nearest: a little over the largest double still rounds down to it.
    const core::ProductTable nearMax = tableOf({{"1,79769313486231575E308", "1"}});
    EXPECT_EQ(core::totalValue(nearMax, 1, ','), DBL_MAX);
    // A sum near the top that a later row brings back down. The first row is stored as a
    // double, the second row's product stays extended, so they do not cancel exactly.
    const core::ProductTable table = tableOf({{"1E308", "1"}, {"-1E308", "1"}});
    const long double stored = static_cast<double>(1E308L);
    EXPECT_EQ(core::totalValue(table, 2, ','), static_cast<double>(stored - 1E308L));
    EXPECT_NE(core::totalValue(table, 2, ','), 0.0);
}

}  // namespace
