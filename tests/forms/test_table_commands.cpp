// The sorts, the total value, and typing into the grid.
#include <algorithm>

#include "support/document_access.h"
#include "support/locale_announcement.h"
#include "form_fixture.h"

class TableCommands : public FormTest {
public:
    // The table page shown, the grid focused on the name of table row 1.
    platform::TStringGrid* focusFirstName()
    {
        form->PageControl1->setCurrentWidget(form->TabSheet1);
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form));
        platform::TStringGrid* grid = form->StringGrid1;
        grid->setFocus();
        grid->setCurrentIndex(grid->model()->index(0, 0));
        return grid;
    }
};

TEST_F(TableCommands, SortsMoveWholeRecordsInTheirOwnDirections)
{
    const std::vector<Record> fruit = {
        {"банан", "1", "10", "1", "А"},
        {"Апельсин", "2", "20", "2", "Б"},
        {"яблоко", "3", "30", "3", "В"},
        {"Груша", "4", "40", "4", "Г"},
    };
    struct Case {
        platform::TMenuItem* TForm1::*item;
        std::vector<const char*> order;
    };
    const Case cases[] = {
        {&TForm1::N10, {"Апельсин", "Груша", "банан", "яблоко"}},
        {&TForm1::C1, {"яблоко", "банан", "Груша", "Апельсин"}},
    };
    for (const Case& c : cases) {
        for (int r = 1; r <= 4; ++r)
            setRow(r, fruit[static_cast<std::size_t>(r - 1)]);
        takeRecords(4);
        core::DocumentTestAccess::setChangeMark(TableDocument, 0);
        (form->*c.item)->trigger();
        for (int r = 1; r <= 4; ++r) {
            const Record got = row(r);
            EXPECT_EQ(got[0], c.order[static_cast<std::size_t>(r - 1)]);
            const auto original =
                std::find_if(fruit.begin(), fruit.end(), [&](const Record& f) { return f[0] == got[0]; });
            ASSERT_NE(original, fruit.end());
            EXPECT_EQ(got, *original);  // the other cells came along
        }
        EXPECT_EQ(ChangeMark, 555);
        EXPECT_EQ(form->StringGrid1->model()
                      ->data(form->StringGrid1->model()->index(0, 0))
                      .toString()
                      .toStdString(),
                  c.order[0]);
    }
}

TEST_F(TableCommands, SortLeavesTheNameListAlone)
{
    openRecords({{"Чай", "1", "1", "", ""}, {"Арбуз", "1", "1", "", ""}});
    form->N10->trigger();
    EXPECT_EQ(utf8(form->ComboBox1->Item(0)), "Чай");
    EXPECT_EQ(cell(0, 1), "Арбуз");
    EXPECT_EQ(form->ComboBox1->ItemIndex(), 0);
    EXPECT_EQ(RecordCount, 2);
}

TEST_F(TableCommands, TotalShowsTheNumberTextAndRoubles)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> rows;  // quantity, price
        const char* label;
    };
    const Case cases[] = {
        {"none", {}, "0  рублей"},
        {"one", {{"2", "3,5"}}, "7  рублей"},
        {"two", {{"1,5", "10"}, {"2", "0,25"}}, "15,5  рублей"},
        {"tenths", {{"3", "0,1"}}, "0,3  рублей"},
        {"large", {{"1000000", "1000000000"}}, "1E15  рублей"},
        {"small", {{"0,001", "0,01"}}, "1E-5  рублей"},
        {"negative", {{"-2", "3"}}, "-6  рублей"},
    };
    for (const Case& c : cases) {
        int r = 0;
        for (const auto& [quantity, price] : c.rows)
            setRow(++r, {"x", quantity, price, "", ""});
        takeRecords(r);
        form->Button1->click();
        EXPECT_EQ(form->Label7->text().toStdString(), c.label) << c.name;
    }
    EXPECT_TRUE(platform::message_seam::shown().empty());
}

TEST_F(TableCommands, TotalErrorsLeaveTheLabelAsItWas)
{
    setRow(1, {"x", "2", "3", "", ""});
    takeRecords(1);
    form->Button1->click();
    ASSERT_EQ(form->Label7->text().toStdString(), "6  рублей");

    struct Case {
        Record row;
        const char* message;
    };
    const Case cases[] = {
        {{"x", "", "3", "", ""}, "'' is not a valid floating point value."},
        {{"x", "bad", "12.5", "", ""}, "'12.5' is not a valid floating point value."},
        {{"x", "1E4000", "1E4000", "", ""}, "Floating point overflow."},
    };
    for (const Case& c : cases) {
        platform::message_seam::shown().clear();
        setRow(2, c.row);
        takeRecords(2);
        form->Button1->click();
        EXPECT_EQ(boxTexts(), std::vector<std::string>{c.message});
        EXPECT_EQ(form->Label7->text().toStdString(), "6  рублей");
    }
}

TEST_F(TableCommands, TotalFollowsTheLocaleDecimalSymbolWhenItChanges)
{
    setRow(1, {"x", "1.5", "2", "", ""});
    takeRecords(1);
    form->Button1->click();
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"'1.5' is not a valid floating point value."});

    platform::overrideLocaleDecimalSymbol(QStringLiteral("."));
    form->Button1->click();
    EXPECT_EQ(boxTexts().size(), 2u) << "read again before the system said it changed";
    announceLocaleChange();
    form->Button1->click();
    EXPECT_EQ(form->Label7->text().toStdString(), "3  рублей");

    platform::overrideLocaleDecimalSymbol(QStringLiteral("٫٫"));  // not one character
    announceLocaleChange();
    EXPECT_EQ(platform::DecimalSeparator(), '.');
}

TEST_F(TableCommands, TypingIntoTheGridReachesTheTableAtOnce)
{
    platform::TStringGrid* grid = focusFirstName();
    typeText(grid, QStringLiteral("М"));  // opens the editor
    typeText(QApplication::focusWidget(), QStringLiteral("ёд"));
    // Still editing: the editor is open, yet the table already holds the text.
    EXPECT_EQ(cell(0, 1), "Мёд");
    EXPECT_EQ(ChangeMark, 555);
    EXPECT_EQ(RecordCount, 0);
    EXPECT_EQ(form->ComboBox1->Count(), 1);

    // Tab moves on to the next cell; from the last shown row back to row 1.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(grid->currentIndex(), grid->model()->index(0, 1));
    grid->setCurrentIndex(grid->model()->index(98, 4));
    QTest::keyClick(grid, Qt::Key_Tab);
    EXPECT_EQ(grid->currentIndex(), grid->model()->index(0, 0));
    QTest::keyClick(grid, Qt::Key_Backtab);
    EXPECT_EQ(grid->currentIndex(), grid->model()->index(98, 4));
}

// The name list reads its names from the table; a name typed into the grid, and a sort
// followed by Delete, still leave the list as it was built.
TEST_F(TableCommands, TheNameListKeepsItsNamesWhenTheTableChangesUnderIt)
{
    openRecords({{"Чай", "1", "1", "", ""}, {"Арбуз", "1", "1", "", ""}, {"Мёд", "1", "1", "", ""}});
    auto names = [this] {
        std::vector<std::string> result;
        for (const std::string& name : form->ComboBox1->items())
            result.push_back(utf8(name));
        return result;
    };
    platform::TStringGrid* grid = focusFirstName();
    typeText(grid, QStringLiteral("К"));  // the editor replaces the name
    EXPECT_EQ(cell(0, 1), "К");
    EXPECT_EQ(names(), (std::vector<std::string>{"Чай", "Арбуз", "Мёд"}));

    form->N10->trigger();  // ascending: Арбуз, К, Мёд
    ASSERT_EQ(cell(0, 1), "Арбуз");
    form->PageControl1->setCurrentWidget(form->TabSheet2);
    form->ComboBox1->setItemIndex(1);
    form->Bt_Delete->Click();  // entry 1 of the list, row 2 of the table
    EXPECT_EQ(names(), (std::vector<std::string>{"Чай", "Мёд"}));
    EXPECT_EQ(cell(0, 1), "Арбуз");
    EXPECT_EQ(cell(0, 2), "Мёд");

    // A rebuild reads the table again.
    form->Bt_Change->Click();
    EXPECT_EQ(names(), (std::vector<std::string>{"Арбуз", "Мёд"}));
}

// After a sort the list shows the names as they were, entry for entry, through whatever the
// user does next, until something rebuilds it.
TEST_F(TableCommands, TheNameListShowsTheNamesAsBeforeTheSortUntilRebuilt)
{
    enum Kind { Ascending, Descending, Delete, GridEdit, Add, Type };
    struct Step {
        Kind kind;
        int index = 0;  // Delete: the list's entry; GridEdit: the table's row
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"sort", {{Ascending}}},
        {"sort, sort again", {{Ascending}, {Descending}, {Ascending}}},
        {"delete after a sort", {{Descending}, {Delete, 1}, {Ascending}}},
        {"delete between sorts", {{Ascending}, {Delete, 0}, {Descending}, {Delete, 3}}},
        {"grid edit after a sort", {{Ascending}, {GridEdit, 1}, {Descending}}},
        {"grid edit between sorts", {{Descending}, {Ascending}, {GridEdit, 3}, {Delete, 2}}},
        {"add after a sort rebuilds", {{Ascending}, {Add}, {Descending}}},
        {"completion after a sort", {{Ascending}, {Descending}, {Type}, {Delete, 2}, {Type}}},
    };
    const std::vector<std::string> before = {"Чай", "Арбуз", "Мёд", "Банан", "Яблоко", "Вишня"};
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    platform::TStringGrid* grid = form->StringGrid1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        core::DocumentTestAccess::setChangeMark(TableDocument, 0);
        std::vector<Record> records;
        for (const std::string& name : before)
            records.push_back({name, "1", "1", "", ""});
        openRecords(records);
        std::vector<std::string> expected = before;
        for (const Step& step : c.steps) {
            switch (step.kind) {
                case Ascending:
                    form->N10->trigger();
                    break;
                case Descending:
                    form->C1->trigger();
                    break;
                case Delete:
                    form->PageControl1->setCurrentWidget(form->TabSheet2);
                    form->ComboBox1->setItemIndex(step.index);
                    form->Bt_Delete->Click();
                    expected.erase(expected.begin() + step.index);
                    break;
                case GridEdit:
                    form->PageControl1->setCurrentWidget(form->TabSheet1);
                    grid->setFocus();
                    grid->setCurrentIndex(grid->model()->index(step.index - 1, 0));
                    typeText(grid, QStringLiteral("К"));  // the editor replaces the name
                    QTest::keyClick(grid, Qt::Key_Return);
                    ASSERT_EQ(cell(0, step.index), "К");
                    break;
                case Add:
                    form->Edit6->setText(cp("Новое"));
                    form->Edit7->setText(std::string("2"));
                    form->Edit8->setText(std::string("3"));
                    form->Bt_Add->click();
                    expected.clear();
                    for (int r = 1; r <= RecordCount; ++r)
                        expected.push_back(cell(0, r));
                    ASSERT_EQ(expected.back(), "Новое");
                    break;
                case Type: {
                    const auto apple = std::find(expected.begin(), expected.end(), "Яблоко");
                    ASSERT_NE(apple, expected.end());
                    form->ComboBox1->setItemIndex(-1);
                    form->ComboBox1->setText({});
                    form->ComboBox1->setFocus();
                    typeText(form->ComboBox1, QStringLiteral("я"));
                    EXPECT_EQ(form->ComboBox1->ItemIndex(), apple - expected.begin());
                    EXPECT_EQ(utf8(form->ComboBox1->Text()), "яблоко");
                    EXPECT_EQ(utf8(form->Edit1->Text()),
                              cell(0, static_cast<int>(apple - expected.begin()) + 1));
                    break;
                }
            }
            std::vector<std::string> shown;
            for (const std::string& name : form->ComboBox1->items())
                shown.push_back(utf8(name));
            ASSERT_EQ(shown, expected) << "after step " << (&step - c.steps.data());
        }
    }
}
