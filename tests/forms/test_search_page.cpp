// The search and edit page: the name list driving the fields, Previous, Next, Change, Delete.
#include "support/document_access.h"
#include "form_fixture.h"

namespace {

std::vector<Record> named(std::initializer_list<const char*> names)
{
    std::vector<Record> records;
    int i = 0;
    for (const char* name : names) {
        ++i;
        records.push_back({name, std::to_string(i), std::to_string(10 * i), "", "П" + std::to_string(i)});
    }
    return records;
}

class SearchPage : public FormTest {
protected:
    void load(std::initializer_list<const char*> names)
    {
        core::DocumentTestAccess::setChangeMark(TableDocument, 0);  // no question before the Open
        openRecords(named(names));
        form->PageControl1->setCurrentWidget(form->TabSheet2);
    }
    std::vector<std::string> entries() const
    {
        std::vector<std::string> result;
        for (int i = 0; i < form->ComboBox1->Count(); ++i)
            result.push_back(utf8(form->ComboBox1->Item(i)));
        return result;
    }
    std::string name() const { return form->Edit1->text().toStdString(); }
};

}  // namespace

TEST_F(SearchPage, TypingCompletesAndShowsTheRecord)
{
    load({"Молоко", "Мёд", "Масло"});
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    form->ComboBox1->setItemIndex(-1);
    form->Edit1->setText(std::string("-"));
    QWidget* box = form->ComboBox1->lineEdit();
    box->setFocus();

    typeText(box, QStringLiteral("м"));
    EXPECT_EQ(form->ComboBox1->lineEdit()->text().toStdString(), "молоко");
    EXPECT_EQ(form->ComboBox1->lineEdit()->selectedText().toStdString(), "олоко");
    EXPECT_EQ(name(), "Молоко");

    typeText(box, QStringLiteral("а"));
    EXPECT_EQ(form->ComboBox1->lineEdit()->text().toStdString(), "масло");
    EXPECT_EQ(form->ComboBox1->ItemIndex(), 2);
    EXPECT_EQ(fields(), "Масло|3|30||П3");

    // Backspace removes the highlighted rest, selects nothing, keeps the fields.
    QTest::keyClick(box, Qt::Key_Backspace);
    EXPECT_EQ(form->ComboBox1->lineEdit()->text().toStdString(), "ма");
    EXPECT_EQ(form->ComboBox1->ItemIndex(), -1);
    EXPECT_EQ(fields(), "Масло|3|30||П3");
}

TEST_F(SearchPage, ChoosingAnEntryAfterASortShowsTheRowAsItNowStands)
{
    load({"Чай", "Арбуз"});
    form->N10->trigger();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    form->ComboBox1->setFocus();
    QTest::keyClick(form->ComboBox1, Qt::Key_Down);  // entry 1 ("Арбуз"), row 2 holds Чай now
    EXPECT_EQ(form->ComboBox1->ItemIndex(), 1);
    EXPECT_EQ(name(), "Чай");
}

TEST_F(SearchPage, PreviousAndNextWrapAround)
{
    struct Case {
        const char* name;
        int records;  // RecordCount, entries listed alike; -1: start-up placeholder
        int selected;
        int afterPrevious;
        int afterNext;
    };
    const Case cases[] = {
        {"middle", 5, 2, 1, 3},          {"last", 5, 4, 3, 0}, {"first", 5, 0, 4, 1}, {"only", 1, 0, 0, 0},
        {"none selected", 5, -1, -1, 0},
    };
    for (const Case& c : cases) {
        for (bool previous : {true, false}) {
            std::vector<const char*> names = {"А", "Б", "В", "Г", "Д"};
            names.resize(static_cast<std::size_t>(c.records));
            std::vector<Record> records;
            for (const char* n : names)
                records.push_back({n, "1", "1", "", ""});
            openRecords(records);
            form->ComboBox1->setItemIndex(c.selected);
            form->Edit1->setText(std::string("typed"));
            (previous ? form->Bt_Left : form->Bt_Rigth)->click();
            const int expected = previous ? c.afterPrevious : c.afterNext;
            EXPECT_EQ(form->ComboBox1->ItemIndex(), expected) << c.name << (previous ? " previous" : " next");
            const std::string shown = expected >= 0 ? names[static_cast<std::size_t>(expected)] : "typed";
            EXPECT_EQ(name(), shown) << c.name << (previous ? " previous" : " next");
        }
    }
}

TEST_F(SearchPage, PreviousAndNextAtStartUp)
{
    form->Bt_Left->click();
    EXPECT_EQ(form->ComboBox1->ItemIndex(), -1);
    EXPECT_EQ(form->ComboBox1->Text(), "");

    form->ComboBox1->setItemIndex(0);
    form->Bt_Rigth->click();
    EXPECT_EQ(form->ComboBox1->ItemIndex(), -1);  // index 1 lies outside the one-entry list
    form->StringGrid1->setCells(0, 1, "x");
    form->Bt_Rigth->click();
    EXPECT_EQ(form->ComboBox1->ItemIndex(), 0);  // the placeholder again; row 1 shown
    EXPECT_EQ(name(), "x");
}

TEST_F(SearchPage, ChangeWritesTheRowRebuildsAndMarks)
{
    load({"А", "Б", "В", "Г", "Д"});
    form->ComboBox1->setItemIndex(2);
    form->NewEdit();
    form->Edit1->setText(cp("Вишня"));
    form->Edit3->setText(std::string("99"));
    form->Bt_Change->click();
    EXPECT_EQ(row(3), (Record{"Вишня", "3", "99", "", "П3"}));
    EXPECT_EQ(entries(), (std::vector<std::string>{"А", "Б", "Вишня", "Г", "Д"}));
    EXPECT_EQ(form->ComboBox1->ItemIndex(), 2);
    EXPECT_EQ(utf8(form->ComboBox1->Text()), "Вишня");
    EXPECT_EQ(ChangeMark, 555);
    EXPECT_EQ(RecordCount, 5);
}

TEST_F(SearchPage, ChangeOnTheLastEntryEndsWithNothingSelected)
{
    load({"А", "Б"});
    form->ComboBox1->setItemIndex(1);
    form->Edit1->setText(std::string(""));
    form->Bt_Change->click();
    EXPECT_EQ(cell(0, 2), "");
    EXPECT_EQ(entries(), (std::vector<std::string>{"А", ""}));
    EXPECT_EQ(form->ComboBox1->ItemIndex(), -1);
    EXPECT_EQ(form->ComboBox1->Text(), "");

    core::DocumentTestAccess::setChangeMark(TableDocument, 0);
    form->Bt_Change->click();  // nothing selected: nothing happens
    EXPECT_EQ(ChangeMark, 0);
}

TEST_F(SearchPage, ChangeOnThePlaceholderWritesRowOneUncounted)
{
    form->PageControl1->setCurrentWidget(form->TabSheet2);
    form->Edit1->setText(std::string("x"));
    form->Bt_Change->click();
    EXPECT_EQ(cell(0, 1), "x");
    EXPECT_EQ(RecordCount, 0);
    EXPECT_EQ(form->ComboBox1->Count(), 0);
    EXPECT_EQ(form->ComboBox1->ItemIndex(), -1);
    EXPECT_EQ(ChangeMark, 555);
}

TEST_F(SearchPage, ChangeOnAnotherPageRefillsTheFieldsInstead)
{
    load({"А", "Б"});
    form->PageControl1->setCurrentWidget(form->TabSheet1);
    form->Edit1->setText(std::string("typed"));
    form->Bt_Change->click();
    EXPECT_EQ(cell(0, 1), "А");
    EXPECT_EQ(name(), "А");
    EXPECT_EQ(ChangeMark, 555);
}

TEST_F(SearchPage, DeleteClosesTheGapAndShowsTheFirstRecord)
{
    struct Case {
        const char* name;
        int deleted;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"middle", 1, {"A", "C", "D"}},
        {"last", 3, {"A", "B", "C"}},
        {"first", 0, {"B", "C", "D"}},
    };
    for (const Case& c : cases) {
        load({"A", "B", "C", "D"});
        core::DocumentTestAccess::setChangeMark(TableDocument, 0);
        form->ComboBox1->setItemIndex(c.deleted);
        form->Bt_Delete->click();
        EXPECT_EQ(RecordCount, 3) << c.name;
        for (int r = 1; r <= 3; ++r)
            EXPECT_EQ(cell(0, r), c.left[static_cast<std::size_t>(r - 1)]) << c.name;
        EXPECT_EQ(row(4), Record(5)) << c.name;
        EXPECT_EQ(entries(), c.left) << c.name;
        EXPECT_EQ(form->ComboBox1->ItemIndex(), 0) << c.name;
        EXPECT_EQ(name(), c.left[0]) << c.name;
        EXPECT_EQ(ChangeMark, 555) << c.name;
    }
}

TEST_F(SearchPage, DeletingTheOnlyRecordEmptiesEverything)
{
    load({"A"});
    form->Bt_Delete->click();
    EXPECT_EQ(RecordCount, 0);
    EXPECT_EQ(row(1), Record(5));
    EXPECT_EQ(form->ComboBox1->Count(), 0);
    EXPECT_EQ(form->ComboBox1->ItemIndex(), -1);
    EXPECT_EQ(fields(), "||||");
    form->Bt_Left->click();
    form->Bt_Rigth->click();
    EXPECT_EQ(form->ComboBox1->ItemIndex(), -1);
}

TEST_F(SearchPage, DeleteWithNothingToDeleteChangesNothing)
{
    // The start-up placeholder stands for no record.
    form->Bt_Delete->click();
    EXPECT_EQ(RecordCount, 0);
    EXPECT_EQ(row(0)[0], "Наименование товара");
    EXPECT_EQ(form->ComboBox1->Count(), 1);
    EXPECT_EQ(ChangeMark, 0);

    load({"A", "B"});
    form->ComboBox1->setItemIndex(-1);
    core::DocumentTestAccess::setChangeMark(TableDocument, 0);
    form->Bt_Delete->click();
    EXPECT_EQ(RecordCount, 2);
    EXPECT_EQ(ChangeMark, 0);
}

TEST_F(SearchPage, RecordsPastTheVisibleRowsAreFoundThroughTheList)
{
    std::vector<Record> many;
    for (int i = 1; i <= 150; ++i) {
        // Appending, not "N" + std::to_string(i): GCC 12 at -O3 warns falsely (-Wrestrict) on that.
        std::string name = "N";
        name += std::to_string(i);
        many.push_back({name, std::to_string(i), "1", "", ""});
    }
    openRecords(many);
    form->ComboBox1->setItemIndex(148);
    form->Bt_Rigth->click();
    EXPECT_EQ(name(), "N150");
    form->Bt_Rigth->click();
    EXPECT_EQ(name(), "N1");
}
