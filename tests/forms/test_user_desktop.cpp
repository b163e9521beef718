// The window on a user's desktop, through the real window: the menu bar from the keyboard.
#include <QMenu>
#include <QMenuBar>

#include "form_fixture.h"

namespace {

const std::vector<Record> kTwo = {
    {"Молоко", "2", "3,5", "1", "Простоквашино"},
    {"Хлеб", "1", "40", "", "Пекарня"},
};

class UserDesktop : public FormTest {
public:
    void showWindow()
    {
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    }

    void focus(QWidget* page, QWidget* control)
    {
        form->PageControl1->setCurrentWidget(page);
        control->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return control->hasFocus(); }, 2000));
    }

    // A lone Alt, pressed and released with nothing between.
    static void loneAlt(QWidget* widget)
    {
        QTest::keyPress(widget, Qt::Key_Alt, Qt::AltModifier);
        QTest::keyRelease(widget, Qt::Key_Alt, Qt::NoModifier);
    }

    // The menu bar as the keyboard leaves it: the focus on it and `menu` highlighted, no menu open.
    ::testing::AssertionResult onMenuBar(QMenu* menu) const
    {
        QMenuBar* bar = form->menuBar();
        if (QApplication::focusWidget() != bar)
            return ::testing::AssertionFailure() << "the focus is not on the menu bar";
        if (bar->activeAction() != menu->menuAction())
            return ::testing::AssertionFailure()
                   << "highlighted: " << (bar->activeAction() ? bar->activeAction()->text().toStdString() : "none");
        if (QApplication::activePopupWidget())
            return ::testing::AssertionFailure() << "a menu is open";
        return ::testing::AssertionSuccess();
    }

    // The menu open now, after the keys that opened it.
    static QMenu* openMenu() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

    // Down in the open menu until `item` is highlighted; false when it never is.
    static bool highlight(QAction* item)
    {
        for (int step = 0; step < 8; ++step) {
            QMenu* menu = openMenu();
            if (!menu)
                return false;
            if (menu->activeAction() == item)
                return true;
            QTest::keyClick(menu, Qt::Key_Down);
        }
        return false;
    }
};

}  // namespace

// ---- The menu bar from the keyboard ----------------------------------------------------------

TEST_F(UserDesktop, F10OrALoneAltPutsTheFocusOnTheMenuBarFromEveryControlAndEscLeavesIt)
{
    showWindow();
    const struct {
        QWidget* page;
        QWidget* control;
    } places[] = {
        {form->TabSheet1, form->StringGrid1}, {form->TabSheet2, form->ComboBox1->lineEdit()},
        {form->TabSheet2, form->Edit2},       {form->TabSheet2, form->Bt_Change},
        {form->TabSheet3, form->Edit6},       {form->TabSheet3, form->Edit7},
    };
    const struct {
        const char* name;
        std::function<void(QWidget*)> press;
    } ways[] = {
        {"F10", [](QWidget* w) { QTest::keyClick(w, Qt::Key_F10); }},
        {"Alt", [](QWidget* w) { loneAlt(w); }},
    };
    for (const auto& place : places) {
        for (const auto& way : ways) {
            SCOPED_TRACE(place.control->objectName().toStdString() + " " + way.name);
            focus(place.page, place.control);
            way.press(place.control);
            EXPECT_TRUE(onMenuBar(form->N1));
            QTest::keyClick(form->menuBar(), Qt::Key_Right);
            EXPECT_TRUE(onMenuBar(form->N3));
            QTest::keyClick(form->menuBar(), Qt::Key_Escape);
            EXPECT_TRUE(place.control->hasFocus());
            EXPECT_EQ(form->menuBar()->activeAction(), nullptr);
        }
    }
    // A second F10 leaves as Esc does.
    focus(form->TabSheet3, form->Edit8);
    QTest::keyClick(form->Edit8, Qt::Key_F10);
    ASSERT_TRUE(onMenuBar(form->N1));
    QTest::keyClick(form->menuBar(), Qt::Key_F10);
    EXPECT_TRUE(form->Edit8->hasFocus());
    EXPECT_EQ(form->menuBar()->activeAction(), nullptr);

    // The grid's cell editor: the typing so far stays in the cell.
    focus(form->TabSheet1, form->StringGrid1);
    form->StringGrid1->setCurrentIndex(form->StringGrid1->model()->index(0, 0));
    typeText(form->StringGrid1, QString::fromUtf8("С"));
    QWidget* editor = QApplication::focusWidget();
    ASSERT_NE(editor, form->StringGrid1);
    typeText(editor, QString::fromUtf8("ыр"));
    QTest::keyClick(editor, Qt::Key_F10);
    EXPECT_TRUE(onMenuBar(form->N1));
    EXPECT_EQ(cell(0, 1), "Сыр");
}

TEST_F(UserDesktop, SortAndAboutBoxAreReachedByKeysAlone)
{
    showWindow();
    openRecords(kTwo);
    focus(form->TabSheet3, form->Edit6);

    // Правка → Cортировка по возрастанию: the record whose name starts with the larger code first.
    QTest::keyClick(form->Edit6, Qt::Key_F10);
    QTest::keyClick(form->menuBar(), Qt::Key_Right);
    QTest::keyClick(form->menuBar(), Qt::Key_Down);
    ASSERT_NE(openMenu(), nullptr);
    EXPECT_EQ(openMenu(), form->N3);
    ASSERT_TRUE(highlight(form->C1));
    QTest::keyClick(openMenu(), Qt::Key_Return);
    EXPECT_EQ(openMenu(), nullptr);
    EXPECT_EQ(row(1), kTwo[1]);
    EXPECT_EQ(row(2), kTwo[0]);
    EXPECT_EQ(QApplication::focusWidget(), form->Edit6);

    // Помощь → О программе, with a lone Alt and Enter on the highlighted menu.
    bool aboutShown = false;
    QTimer::singleShot(0, [&] {
        aboutShown = QApplication::activeModalWidget() == AboutBox;
        if (aboutShown)
            QTest::keyClick(AboutBox, Qt::Key_Return);
    });
    loneAlt(form->Edit6);
    QTest::keyClick(form->menuBar(), Qt::Key_Left);  // from the first menu round to the last
    EXPECT_TRUE(onMenuBar(form->N4));
    QTest::keyClick(form->menuBar(), Qt::Key_Return);
    ASSERT_EQ(openMenu(), form->N4);
    ASSERT_TRUE(highlight(form->N8));
    QTest::keyClick(openMenu(), Qt::Key_Return);
    EXPECT_TRUE(aboutShown);
    EXPECT_FALSE(AboutBox->isVisible());
}

// Alt held for typing, or with a letter, reaches no menu and keeps the field's focus.
TEST_F(UserDesktop, AltWithAnotherKeyLeavesTheMenuBarAlone)
{
    showWindow();
    const struct {
        const char* name;
        Qt::Key key;
        const char* text;
    } keys[] = {
        {"Alt+0", Qt::Key_0, "0"},
        {"Alt+Ф", Qt::Key_unknown, "Ф"},  // the first letter of Файл
        {"Alt+F", Qt::Key_F, "f"},
        {"Alt+П", Qt::Key_unknown, "П"},
    };
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        focus(form->TabSheet3, form->Edit6);
        QTest::keyPress(form->Edit6, Qt::Key_Alt, Qt::AltModifier);
        QTest::sendKeyEvent(QTest::Click, form->Edit6, k.key, QString::fromUtf8(k.text), Qt::AltModifier);
        QTest::keyRelease(form->Edit6, Qt::Key_Alt, Qt::NoModifier);
        EXPECT_EQ(QApplication::focusWidget(), form->Edit6);
        EXPECT_EQ(form->menuBar()->activeAction(), nullptr);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    }
    // No caption marks an access key.
    for (QAction* menu : form->menuBar()->actions())
        EXPECT_FALSE(menu->text().contains(u'&')) << menu->text().toStdString();
}
