// The add page: the checks, appending, Enter moving on, and the numeric key filter.
#include "support/document_access.h"
#include "form_fixture.h"
#include "platform/application_title.h"

namespace {

class AddPage : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
        form->activateWindow();
    }
    void fill(const Record& texts)
    {
        platform::TEdit* edits[] = {form->Edit6, form->Edit7, form->Edit8, form->Edit9, form->Edit10};
        for (int i = 0; i < 5; ++i)
            edits[i]->setText(cp(texts.at(static_cast<std::size_t>(i))));
    }
    std::string addFields() const
    {
        return joinTexts({form->Edit6, form->Edit7, form->Edit8, form->Edit9, form->Edit10});
    }
};

}  // namespace

TEST_F(AddPage, EmptyRequiredFieldStopsWithOneMessage)
{
    const Record cases[] = {
        {"", "", "", "", ""},
        {"Сыр", "", "", "", ""},
        {"Сыр", "1", "", "x", "y"},
        {"", "1", "2", "", ""},
    };
    for (const Record& c : cases) {
        platform::message_seam::shown().clear();
        fill(c);
        form->Bt_Add->click();
        ASSERT_EQ(platform::message_seam::shown().size(), 1u);
        const auto& box = platform::message_seam::shown().front();
        EXPECT_EQ(box.kind.toStdString(), "message");
        EXPECT_EQ(box.text.toStdString(), "Не заполнено одно из полей!");
        EXPECT_EQ(box.caption, platform::applicationTitle());
        EXPECT_EQ(RecordCount, 0);
        EXPECT_EQ(ChangeMark, 0);
        EXPECT_EQ(form->ComboBox1->Count(), 1);
        EXPECT_EQ(addFields(), c[0] + "|" + c[1] + "|" + c[2] + "|" + c[3] + "|" + c[4]);
    }
}

TEST_F(AddPage, AddAppendsRebuildsEmptiesAndMarks)
{
    const std::string longName(30, 'x');
    fill({"   ", "1", "2", "", ""});
    form->Bt_Add->click();
    fill({longName, "3", "4,5", "6", "Завод"});
    core::DocumentTestAccess::setChangeMark(TableDocument, 555);
    form->Bt_Add->click();

    EXPECT_TRUE(platform::message_seam::shown().empty());
    EXPECT_EQ(RecordCount, 2);
    EXPECT_EQ(row(1), (Record{"   ", "1", "2", "", ""}));
    EXPECT_EQ(row(2), (Record{longName, "3", "4,5", "6", "Завод"}));
    ASSERT_EQ(form->ComboBox1->Count(), 2);
    EXPECT_EQ(form->ComboBox1->Item(1), longName);
    EXPECT_EQ(addFields(), "||||");
    EXPECT_EQ(ChangeMark, 55);

    // The name is cut to 20 characters only when saved.
    platform::file_dialog_seam::answerNext(path("added.txt"));
    form->N11->trigger();
    EXPECT_EQ(readBytes(path("added.txt")).substr(80, 21), std::string(1, '\x14') + std::string(20, 'x'));
}

TEST_F(AddPage, KeyboardAloneAddsARecord)
{
    form->Edit6->setFocus();
    typeText(form->Edit6, QStringLiteral("Мёд"));
    QTest::keyClick(form->Edit6, Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), form->Edit7);
    EXPECT_EQ(form->Edit6->text().toStdString(), "Мёд");
    QTest::keyClicks(form->Edit7, QStringLiteral("2.5"));
    QTest::keyClick(form->Edit7, Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), form->Edit8);
    QTest::keyClicks(form->Edit8, QStringLiteral("300"));
    QTest::keyClick(form->Edit8, Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), form->Edit9);
    QTest::keyClick(form->Edit9, Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), form->Edit10);
    QTest::keyClick(form->Edit10, Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), form->Bt_Add);
    EXPECT_EQ(RecordCount, 0);  // moving to the button does not press it
    QTest::keyClick(form->Bt_Add, Qt::Key_Return);
    EXPECT_EQ(RecordCount, 1);
    EXPECT_EQ(row(1), (Record{"Мёд", "2,5", "300", "", ""}));
}

TEST_F(AddPage, NumericFieldsFilterTypedKeys)
{
    struct Case {
        const char* separator;
        const char* before;
        int selStart;
        int selLength;
        QString typed;
        const char* after;
    };
    const Case cases[] = {
        {",", "", 0, 0, ".", "0,"},       {",", "12", 2, 0, ".", "12,"},
        {",", "12", 1, 0, ",", "1,2"},    {",", "12", 1, 1, ",", "1,"},
        {",", "12,5", 4, 0, ",", "12,5"}, {",", "1,5", 1, 2, ",", "1,5"},
        {",", "12", 0, 0, ".", "0,"},     {",", "12", 0, 2, ",", "0,"},
        {",", "1,5", 0, 0, ",", "0,"},    {",", "0,", 2, 0, "5", "0,5"},
        {",", "12", 2, 0, "-", "12"},     {",", "12", 2, 0, "e", "12"},
        {",", "12", 2, 0, " ", "12"},     {",", "12", 2, 0, QString::fromUtf8("ж"), "12"},
        {".", "12", 2, 0, ",", "12."},    {".", "1,2", 3, 0, ",", "1,2."},
        {".", "1.2", 3, 0, ",", "1.2"},
    };
    for (const Case& c : cases) {
        platform::overrideLocaleDecimalSymbol(QString::fromLatin1(c.separator));
        platform::watchDecimalSeparator();
        for (platform::TEdit* field : {form->Edit7, form->Edit8, form->Edit9}) {
            field->setFocus();
            field->setText(std::string(c.before));
            field->setSelection(c.selStart, c.selLength);
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, c.typed, Qt::NoModifier);
            EXPECT_EQ(field->text().toStdString(), c.after)
                << field->objectName().toStdString() << " '" << c.before << "' + " << c.typed.toStdString();
        }
    }
    // The search page's fields take everything.
    form->Edit2->setText(std::string("12"));
    form->Edit2->setCursorPosition(2);
    QTest::sendKeyEvent(QTest::Click, form->Edit2, Qt::Key_unknown, QStringLiteral("x"), Qt::NoModifier);
    EXPECT_EQ(form->Edit2->text().toStdString(), "12x");
}

TEST_F(AddPage, SeparatorAtTheStartLeavesTheCaretAfterIt)
{
    form->Edit7->setFocus();
    QTest::keyClicks(form->Edit7, QStringLiteral(",5"));
    EXPECT_EQ(form->Edit7->text().toStdString(), "0,5");
    QTest::keyClick(form->Edit7, Qt::Key_Backspace);
    EXPECT_EQ(form->Edit7->text().toStdString(), "0,");
    form->Edit7->paste();  // pasted text is not filtered
    form->Edit7->insert(QStringLiteral("abc"));
    EXPECT_EQ(form->Edit7->text().toStdString(), "0,abc");
}
