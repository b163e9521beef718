// Undo and redo through the window: the Правка menu's items, their keys, what the search page
// shows after a turn, and the unsaved-change question back at the saved table.
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>

#include "form_fixture.h"

namespace {

class Undo : public FormTest {
public:
    void SetUp() override
    {
        FormTest::SetUp();
        form->show();
        form->activateWindow();  // keys go to the focus of the active window
        ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    }
    std::string undoItem() const { return caption(form->N12); }
    std::string redoItem() const { return caption(form->N13); }
    static std::string caption(const QAction* item)
    {
        return item->text().toStdString() + (item->isEnabled() ? "" : " (greyed)");
    }
    void add(const Record& texts)
    {
        form->PageControl1->setCurrentWidget(form->TabSheet3);
        platform::TEdit* fields[] = {form->Edit6, form->Edit7, form->Edit8, form->Edit9, form->Edit10};
        for (int f = 0; f < 5; ++f)
            fields[f]->setText(cp(texts.at(static_cast<std::size_t>(f))));
        form->Bt_Add->click();
    }
    // Types into the grid's cell (column, table row) and ends the edit with Enter.
    void typeIntoCell(int column, int row, const QString& text)
    {
        form->PageControl1->setCurrentWidget(form->TabSheet1);
        platform::TStringGrid* grid = form->StringGrid1;
        grid->setFocus();
        grid->setCurrentIndex(grid->model()->index(row - 1, column));
        typeText(grid, text.left(1));  // opens the editor
        typeText(QApplication::focusWidget(), text.mid(1));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (const std::string& name : form->ComboBox1->items())
            result.push_back(utf8(name));
        return result;
    }
    std::size_t prompts() const
    {
        std::size_t n = 0;
        for (const auto& box : platform::message_seam::shown())
            n += box.kind == QLatin1String("prompt");
        return n;
    }
};

}  // namespace

// Each command names its step in both items; with nothing to undo or redo an item is bare
// and greyed. The two come first in Правка, before a separator and the sorts.
TEST_F(Undo, TheItemsNameTheStepAndGreyOutWithNothingToDo)
{
    const QList<QAction*> items = form->N3->actions();
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items[0], form->N12);
    EXPECT_EQ(items[1], form->N13);
    EXPECT_TRUE(items[2]->isSeparator());
    EXPECT_TRUE(items[2]->text().isEmpty()) << "a line, with no \"-\" drawn beside it";
    EXPECT_EQ(items[3], form->C1);
    EXPECT_EQ(items[4], form->N10);
    EXPECT_EQ(undoItem(), "Отменить (greyed)");
    EXPECT_EQ(redoItem(), "Повторить (greyed)");

    struct Case {
        const char* name;
        std::function<void()> command;
        const char* undo;
    };
    const Case cases[] = {
        {"Add", [&] { add({"Чай", "1", "2", "3", "Лента"}); }, "Отменить добавление"},
        {"Change",
         [&] {
             form->PageControl1->setCurrentWidget(form->TabSheet2);
             form->ComboBox1->setItemIndex(0);
             form->Edit2->setText(std::string("5"));
             form->Bt_Change->click();
         },
         "Отменить изменение"},
        {"a cell typed", [&] { typeIntoCell(4, 1, QStringLiteral("Ока")); }, "Отменить правку ячейки"},
        {"sort", [&] { form->C1->trigger(); }, "Отменить сортировку"},
        {"the other sort", [&] { form->N10->trigger(); }, "Отменить сортировку"},
        {"Delete",
         [&] {
             form->PageControl1->setCurrentWidget(form->TabSheet2);
             form->ComboBox1->setItemIndex(0);
             form->Bt_Delete->click();
         },
         "Отменить удаление"},
    };
    std::vector<std::string> undos;
    for (const Case& c : cases) {
        c.command();
        EXPECT_EQ(undoItem(), c.undo) << c.name;
        EXPECT_EQ(redoItem(), "Повторить (greyed)") << c.name;
        undos.push_back(c.undo);
    }
    // Undone one by one, each step moves over to Повторить under the same name.
    for (std::size_t i = std::size(cases); i-- > 0;) {
        form->N12->trigger();
        EXPECT_EQ(redoItem(), "Повторить" + std::string(undos[i]).substr(std::string("Отменить").size()))
            << cases[i].name;
    }
    EXPECT_EQ(undoItem(), "Отменить (greyed)");
    EXPECT_EQ(RecordCount, 0);
    // A new command after an undo drops what could have been redone.
    form->N13->trigger();
    ASSERT_EQ(RecordCount, 1);
    add({"Мёд", "1", "1", "", ""});
    EXPECT_EQ(redoItem(), "Повторить (greyed)");
}

// Ctrl+Z undoes and Ctrl+Y and Ctrl+Shift+Z redo for the table where no text field has the
// focus.
TEST_F(Undo, KeysActOnTheTableWhereNoTextFieldHasTheFocus)
{
    add({"Чай", "1", "2", "", ""});
    form->PageControl1->setCurrentWidget(form->TabSheet1);
    form->StringGrid1->setFocus();
    QTest::keyClick(form->StringGrid1, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(RecordCount, 0);
    QTest::keyClick(form->StringGrid1, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(RecordCount, 1);
    QTest::keyClick(form->StringGrid1, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(form->StringGrid1, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(RecordCount, 1);
    EXPECT_EQ(cell(0, 1), "Чай");
}

// In a text field of every page (the grid's cell editor, the name list's text box, an edit
// field) Ctrl+Z, Ctrl+Y and Ctrl+Shift+Z undo and redo the field's typing, and the table and
// Правка stay as they were, a step to redo included; the add page's number fields swallow
// them, as every control character but Backspace and Enter.
TEST_F(Undo, InATextFieldOfEveryPageTheUndoKeysAreTheFields)
{
    struct Case {
        const char* name;
        QWidget* page;
        std::function<QWidget*()> focus;  // the field to type into, with the focus
        QString typed;
        bool redoes;  // else the keys are swallowed and the typing stays
    };
    platform::TStringGrid* grid = form->StringGrid1;
    const auto focused = [](QWidget* w) {
        w->setFocus();
        return w;
    };
    const Case cases[] = {
        {"the grid's cell editor", form->TabSheet1,
         [&] {
             grid->setFocus();
             grid->setCurrentIndex(grid->model()->index(0, 4));
             typeText(grid, QStringLiteral("О"));  // opens the editor
             return QApplication::focusWidget();
         },
         QStringLiteral("ка"), true},
        {"the name list", form->TabSheet2, [&] { return focused(form->ComboBox1); }, QStringLiteral("Кефир"), true},
        {"a field of the search page", form->TabSheet2, [&] { return focused(form->Edit3); },
         QStringLiteral("Кефир"), true},
        {"a text field of the add page", form->TabSheet3, [&] { return focused(form->Edit6); },
         QStringLiteral("Кефир"), true},
        {"a number field of the add page", form->TabSheet3, [&] { return focused(form->Edit7); },
         QStringLiteral("12"), false},
    };
    const auto textOf = [](QWidget* field) {
        if (auto* list = qobject_cast<QComboBox*>(field))
            return list->lineEdit()->text();
        return qobject_cast<QLineEdit*>(field)->text();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openRecords({{"Чай", "1", "1", "", ""}});
        add({"Мёд", "1", "1", "", ""});
        form->N12->trigger();  // a step to redo
        form->PageControl1->setCurrentWidget(c.page);
        QWidget* field = c.focus();
        // The cell editor was opened by the first letter, which is part of its typing.
        const QString before = c.page == form->TabSheet1 ? QString() : textOf(field);
        const auto focusIn = [field] { return field->hasFocus() || field->isAncestorOf(QApplication::focusWidget()); };
        ASSERT_TRUE(focusIn());
        typeText(field, c.typed);
        const QString typed = textOf(field);
        ASSERT_TRUE(typed.endsWith(c.typed)) << typed.toStdString();
        const Record second = row(2);
        const std::string undo = undoItem(), redo = redoItem();
        const auto unchanged = [&](const char* after) {
            EXPECT_EQ(RecordCount, 1) << after;
            EXPECT_EQ(undoItem(), undo) << after;
            EXPECT_EQ(redoItem(), redo) << after;
            EXPECT_EQ(row(2), second) << after;
            EXPECT_TRUE(focusIn()) << after << ": the field has the focus still";
        };
        for (const Qt::KeyboardModifiers redoKey : {Qt::KeyboardModifiers(Qt::ControlModifier),
                                                    Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier)}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
            EXPECT_EQ(textOf(field), c.redoes ? before : typed);
            unchanged("Ctrl+Z");
            QTest::keyClick(QApplication::focusWidget(), redoKey == Qt::ControlModifier ? Qt::Key_Y : Qt::Key_Z,
                            redoKey);
            EXPECT_EQ(textOf(field), typed);
            unchanged(redoKey == Qt::ControlModifier ? "Ctrl+Y" : "Ctrl+Shift+Z");
        }
        if (c.page == form->TabSheet1) {
            EXPECT_EQ(cell(4, 1), "Ока") << "the cell follows its editor";
        }
        EXPECT_EQ(row(1)[0], "Чай");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        while (ChangeMark != 0 && form->N12->isEnabled())  // the table as opened: nothing to save
            form->N12->trigger();
    }
}

// All the typing in one cell, until its editor closes, is one step.
TEST_F(Undo, ACellEditIsOneStepThatTheMenuTakesBackWhileTyping)
{
    typeIntoCell(0, 1, QStringLiteral("Мёд"));
    ASSERT_EQ(cell(0, 1), "Мёд");
    typeIntoCell(0, 2, QStringLiteral("Чай"));
    form->N12->trigger();
    EXPECT_EQ(cell(0, 2), "");
    EXPECT_EQ(cell(0, 1), "Мёд");
    form->N12->trigger();
    EXPECT_EQ(cell(0, 1), "");
    EXPECT_EQ(ChangeMark, 0) << "back at the empty table of the start";

    // The menu's undo during the typing ends the edit and takes it back whole.
    platform::TStringGrid* grid = form->StringGrid1;
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(2, 1));
    typeText(grid, QStringLiteral("1"));
    typeText(QApplication::focusWidget(), QStringLiteral("25"));
    ASSERT_EQ(cell(1, 3), "125");
    form->N12->trigger();
    EXPECT_EQ(cell(1, 3), "");
    EXPECT_EQ(grid->indexWidget(grid->model()->index(2, 1)), nullptr) << "the editor closed";
    EXPECT_EQ(redoItem(), "Повторить правку ячейки");
}

// After a turn the list is rebuilt, the record the step touched selected and shown, or the
// one before it; on an empty table no entry and empty fields. The page stays.
TEST_F(Undo, TheNameListAndFieldsShowTheRecordTheStepTouched)
{
    openRecords({{"Чай", "1", "1", "", ""}, {"Арбуз", "2", "2", "", ""}, {"Мёд", "3", "3", "", ""}});
    form->PageControl1->setCurrentWidget(form->TabSheet2);
    form->ComboBox1->setItemIndex(1);
    form->Bt_Delete->click();  // Арбуз
    ASSERT_EQ(names(), (std::vector<std::string>{"Чай", "Мёд"}));

    form->N12->trigger();
    EXPECT_EQ(names(), (std::vector<std::string>{"Чай", "Арбуз", "Мёд"}));
    EXPECT_EQ(form->ComboBox1->ItemIndex(), 1);
    EXPECT_EQ(fields(), "Арбуз|2|2||");
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabSheet2);

    form->N13->trigger();  // Delete again: the record before it shown, as after an Add undone
    EXPECT_EQ(names(), (std::vector<std::string>{"Чай", "Мёд"}));
    EXPECT_EQ(form->ComboBox1->ItemIndex(), 0);
    EXPECT_EQ(fields(), "Чай|1|1||");

    // The first record deleted has none before it: the first shown, as Delete itself leaves it.
    form->ComboBox1->setItemIndex(0);
    form->Bt_Delete->click();
    form->N12->trigger();
    EXPECT_EQ(fields(), "Чай|1|1||");
    form->N13->trigger();
    EXPECT_EQ(names(), (std::vector<std::string>{"Мёд"}));
    EXPECT_EQ(form->ComboBox1->ItemIndex(), 0);
    EXPECT_EQ(fields(), "Мёд|3|3||");
    form->N12->trigger();

    form->N12->trigger();
    add({"Сыр", "4", "4", "", ""});
    form->PageControl1->setCurrentWidget(form->TabSheet2);
    form->N12->trigger();  // the Add: its row is gone, the one before it shown
    EXPECT_EQ(form->ComboBox1->ItemIndex(), 2);
    EXPECT_EQ(fields(), "Мёд|3|3||");
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabSheet2);

    // Down to no records: an Open of an empty file, then an Add undone.
    openRecords({});
    add({"Сыр", "4", "4", "", ""});
    form->PageControl1->setCurrentWidget(form->TabSheet2);
    form->N12->trigger();
    EXPECT_EQ(RecordCount, 0);
    EXPECT_EQ(form->ComboBox1->Count(), 0);
    EXPECT_EQ(form->ComboBox1->ItemIndex(), -1);
    EXPECT_EQ(fields(), "||||");
}

// Open starts an empty history; back at the table as last opened or saved there is nothing
// to save, and that table is what Save writes, byte for byte.
TEST_F(Undo, BackAtTheSavedTableClosingAsksNothing)
{
    const std::vector<Record> records = {{"Чай", "1", "1", "", ""}, {"Арбуз", "2", "2", "", ""}};
    const std::string file = path("records.txt");
    writeBytes(file, fileBytes(records));
    add({"Мёд", "1", "1", "", ""});
    platform::message_seam::answerNext(platform::mrNo);  // the Add is not saved
    open(file);
    EXPECT_EQ(undoItem(), "Отменить (greyed)") << "Open starts a new history";

    form->C1->trigger();
    add({"Сыр", "4", "4", "", ""});
    form->N12->trigger();
    form->N12->trigger();
    EXPECT_EQ(ChangeMark, 0);
    form->N11->trigger();  // Save writes the table as opened
    EXPECT_EQ(readBytes(file), fileBytes(records));

    form->N13->trigger();
    EXPECT_NE(ChangeMark, 0);
    form->N11->trigger();
    EXPECT_EQ(undoItem(), "Отменить сортировку") << "Save keeps the history";
    form->N12->trigger();  // before the save: changed again
    EXPECT_NE(ChangeMark, 0);
    form->N13->trigger();  // the saved table
    const std::size_t before = prompts();
    EXPECT_TRUE([&] {
        form->close();
        return !form->isVisible();
    }());
    EXPECT_EQ(prompts(), before);
}
