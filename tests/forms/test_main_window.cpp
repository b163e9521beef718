// The window as it starts: pages, controls, captions, menu, tab order, the error box.
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>

#include "form_fixture.h"
#include "platform/application_title.h"

using MainWindow = FormTest;

TEST_F(MainWindow, StartsOnTheAddPageWithHeaderAndPlaceholder)
{
    EXPECT_EQ(form->windowTitle().toStdString(), "Снедарь");
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabSheet3);
    ASSERT_EQ(form->PageControl1->count(), 3);
    EXPECT_EQ(form->PageControl1->tabText(0).toStdString(), "Список товаров");
    EXPECT_EQ(form->PageControl1->tabText(1).toStdString(), "Поиск и редактирование товаров");
    EXPECT_EQ(form->PageControl1->tabText(2).toStdString(), "Добавление новой записи");

    const Record header = {"Наименование товара", "Количество (кг)", "Стоимость (руб/кг)",
                           "Срок годности (недель)", "Производитель"};
    EXPECT_EQ(row(0), header);
    EXPECT_EQ(row(1), Record(5));
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(form->StringGrid1->model()->headerData(c, Qt::Horizontal).toString().toStdString(),
                  header[c]);

    EXPECT_EQ(form->ComboBox1->Count(), 1);
    EXPECT_EQ(form->ComboBox1->ItemIndex(), 0);
    EXPECT_EQ(form->ComboBox1->Text(), "<");
    EXPECT_EQ(fields(), "||||");
    EXPECT_TRUE(form->Label7->text().isEmpty());
    EXPECT_EQ(RecordCount, 0);
    EXPECT_EQ(ChangeMark, 0);
    EXPECT_TRUE(CurrentFileName.empty());
    EXPECT_EQ(HelpWnd, 0u);
}

TEST_F(MainWindow, CaptionsAreExact)
{
    struct Case {
        const char* name;
        const char* caption;
    };
    const Case buttons[] = {
        {"Button1", "Общая стоимоть  товаров"},
        {"Bt_Left", "Предыдущая"},
        {"Bt_Change", "Изменить"},
        {"Bt_Delete", "Удалить "},
        {"Bt_Rigth", "Следующая"},
        {"Bt_Add", "Добавить"},
    };
    for (const Case& c : buttons) {
        auto* button = form->findChild<QPushButton*>(QString::fromLatin1(c.name));
        ASSERT_NE(button, nullptr) << c.name;
        EXPECT_EQ(button->text().toStdString(), c.caption) << c.name;
    }
    const Case items[] = {
        {"N2", "Открыть"},
        {"N11", "Сохранить"},
        {"N5", "Сохранить как"},
        {"N6", "Выход"},
        {"C1", "Cортировка по возрастанию "},
        {"N10", "Сортировка по убыванию"},
        {"N7", "Справка"},
        {"N8", "О программе"},
    };
    for (const Case& c : items) {
        auto* item = form->findChild<QAction*>(QString::fromLatin1(c.name));
        ASSERT_NE(item, nullptr) << c.name;
        EXPECT_EQ(item->text().toStdString(), c.caption) << c.name;
    }
    EXPECT_EQ(form->C1->text().at(0), QChar(u'C'));  // the Latin letter
    EXPECT_EQ(form->GroupBox1->title().toStdString(), "Найденая запись");
    EXPECT_EQ(form->GroupBox2->title().toStdString(), "Новая запись");
    EXPECT_EQ(form->Bt_Change->Tag, 555);

    const QList<QAction*> menus = form->menuBar()->actions();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->text().toStdString(), "Файл");
    EXPECT_EQ(menus[1]->text().toStdString(), "Правка");
    EXPECT_EQ(menus[2]->text().toStdString(), "Помощь");
    const QList<QAction*> file = form->N1->actions();
    ASSERT_EQ(file.size(), 5);
    EXPECT_EQ(file[0], form->N2);
    EXPECT_EQ(file[1], form->N11);
    EXPECT_EQ(file[2], form->N5);
    EXPECT_TRUE(file[3]->isSeparator());
    EXPECT_EQ(file[4], form->N6);
}

TEST_F(MainWindow, ControlsSitWhereLaidOut)
{
    struct Case {
        const char* name;
        QRect geometry;
    };
    const Case cases[] = {
        {"PageControl1", {32, 16, 825, 561}}, {"StringGrid1", {20, 48, 777, 393}},
        {"Button1", {32, 464, 193, 41}},      {"ComboBox1", {184, 24, 545, 21}},
        {"GroupBox1", {16, 72, 713, 409}},    {"Edit1", {24, 83, 193, 21}},
        {"Edit2", {25, 151, 190, 21}},        {"Edit3", {25, 223, 190, 21}},
        {"Edit4", {303, 83, 193, 21}},        {"Edit5", {303, 147, 193, 21}},
        {"Bt_Left", {22, 308, 132, 40}},      {"Bt_Change", {163, 308, 132, 40}},
        {"Bt_Delete", {305, 308, 132, 40}},   {"Bt_Rigth", {446, 307, 134, 40}},
        {"GroupBox2", {16, 72, 713, 409}},    {"Edit6", {24, 83, 193, 21}},
        {"Edit10", {303, 147, 193, 21}},      {"Bt_Add", {22, 308, 132, 40}},
    };
    for (const Case& c : cases) {
        auto* widget = form->findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(widget, nullptr) << c.name;
        EXPECT_EQ(widget->geometry(), c.geometry) << c.name;
    }
    const int widths[] = {191, 126, 104, 138, 187};
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(form->StringGrid1->columnWidth(c), widths[c]);
    EXPECT_EQ(form->StringGrid1->model()->rowCount(), 99);
    EXPECT_EQ(form->StringGrid1->rowHeight(0), 20);
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
}

TEST_F(MainWindow, TabVisitsTheFieldsInOrder)
{
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    const std::vector<std::pair<QWidget*, std::vector<QWidget*>>> pages = {
        {form->TabSheet2,
         {form->ComboBox1, form->Edit1, form->Edit2, form->Edit3, form->Edit4, form->Edit5, form->Bt_Left,
          form->Bt_Change, form->Bt_Delete, form->Bt_Rigth}},
        {form->TabSheet3, {form->Edit6, form->Edit7, form->Edit8, form->Edit9, form->Edit10, form->Bt_Add}},
    };
    for (const auto& [page, order] : pages) {
        form->PageControl1->setCurrentWidget(page);
        order.front()->setFocus();
        for (std::size_t i = 1; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            // The name list's line edit holds the focus for the list itself.
            if (focus && focus->parentWidget() == form->ComboBox1)
                focus = form->ComboBox1;
            EXPECT_EQ(focus, order[i]) << "after " << order[i - 1]->objectName().toStdString();
        }
    }
}

TEST_F(MainWindow, ErrorInAHandlerShowsOneErrorBoxAndGoesOn)
{
    open(path("missing.txt"));
    ASSERT_EQ(platform::message_seam::shown().size(), 1u);
    const auto& box = platform::message_seam::shown().front();
    EXPECT_EQ(box.kind.toStdString(), "error");
    EXPECT_EQ(box.text.toStdString(), "File not found.");
    EXPECT_EQ(box.caption, platform::applicationTitle());
    form->Bt_Add->click();  // the program goes on
    EXPECT_EQ(platform::message_seam::shown().size(), 2u);
}

// The real error box: one OK, the stop icon, the title as caption.
TEST_F(MainWindow, RealErrorBoxIsShownAndClosedWithOk)
{
    platform::message_seam::intercept(false);
    SeenBox seen;
    readNextBox(seen, [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); });
    open(path("missing.txt"));
    EXPECT_EQ(seen.text.toStdString(), "File not found.");
    EXPECT_EQ(seen.caption, platform::applicationTitle());
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.buttons, QStringList{QStringLiteral("OK")});
}

TEST(ApplicationTitle, IsTheProgramNameCutAtItsFirstDot)
{
    // The test program's own file name, which has no full stop.
    EXPECT_EQ(platform::applicationTitle().toStdString(), "forms_main_window");
    struct Case {
        const char* file;
        const char* title;
    };
    const Case cases[] = {
        {"snedar", "snedar"},  {"SNEDAR.EXE", "Snedar"},       {"Project1.exe", "Project1"},
        {"my.prog.exe", "my"}, {"ПРОГРАММА.exe", "Программа"}, {"X", "X"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::titleFromFileName(QString::fromUtf8(c.file)).toStdString(), c.title) << c.file;
}

TEST(ErrorBoxText, AddsAFullStopAfterCharactersThatSortAfterIt)
{
    struct Case {
        const char* message;
        const char* shown;
    };
    const Case cases[] = {
        {"File not found", "File not found."},
        {"I/O error 28", "I/O error 28."},
        {"ends with a stop.", "ends with a stop."},
        {"ends with a dash-", "ends with a dash-"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::errorBoxText(c.message), c.shown) << c.message;
}
