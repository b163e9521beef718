// TForm1's controls as laid out: the three pages, the menu, the handlers bound to them and
// the tab order.
#include "Unit1.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QTabWidget>

#include "Unit1_history.h"
#include "Unit1_texts.h"
#include "platform/bit_button.h"
#include "platform/change_journal.h"
#include "platform/desktop.h"
#include "platform/edit.h"
#include "platform/file_dialogs.h"
#include "platform/fonts.h"
#include "platform/main_menu.h"
#include "platform/menu_item.h"
#include "platform/name_list.h"
#include "platform/screen_place.h"
#include "platform/string_grid.h"

using namespace unit1;

namespace {

constexpr int kColumnWidths[core::ProductTable::kColumns] = {191, 126, 104, 138, 187};

QLabel* label(QWidget* parent, const char* caption, int left, int top, QWidget* buddy = nullptr)
{
    auto* result = new QLabel(tr8(caption), parent);
    result->move(left, top);
    result->adjustSize();
    if (buddy)
        result->setBuddy(buddy);
    return result;
}

template <class Widget>
Widget* placed(Widget* widget, const char* name, int left, int top, int width, int height)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

// A button with a 32 × 32 picture from the resources.
platform::TBitBtn* pictureButton(QWidget* parent, const char* name, const char* caption, const char* picture,
                                 int left, int top, int width)
{
    return placed(
        new platform::TBitBtn(tr8(caption), QStringLiteral(":/icons/") + QLatin1String(picture), parent),
        name, left, top, width, 40);
}

// The five fields of a record, a label above each, as on the search and the add page.
void recordFields(QGroupBox* box, const char* group, QLabel* (&labels)[5], platform::TEdit* (&edits)[5],
                  const char* const (&editNames)[5], const char* const (&labelNames)[5])
{
    struct Place {
        int labelLeft, labelTop, left, top, width;
    };
    static constexpr Place places[5] = {
        {24, 64, 24, 83, 193},   {24, 132, 25, 151, 190},   {24, 200, 25, 223, 190},
        {303, 64, 303, 83, 193}, {303, 128, 303, 147, 193},
    };
    for (int i = 0; i < 5; ++i) {
        const Place& p = places[i];
        edits[i] = placed(new platform::TEdit(box), editNames[i], p.left, p.top, p.width, 21);
        labels[i] = label(box, kColumnHeaders[i], p.labelLeft, p.labelTop, edits[i]);
        labels[i]->setObjectName(QString::fromLatin1(labelNames[i]));
        edits[i]->setAccessibleName(tr8(kColumnHeaders[i]) + QStringLiteral(" (") + tr8(group) + u')');
    }
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    Q_INIT_RESOURCE(resources);
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(tr8(kProgramTitle));
    setWindowIcon(QIcon(QStringLiteral(":/icons/snedar")));
    setFont(platform::sansSerifFont(11));
    // 900 × 665 with the usual frame: the client area with the menu bar.
    setFixedSize(892, 631);
    // At 295, 126 as laid out, unless that puts some of it off a small or scaled screen.
    platform::placeOnScreen(this, QPoint(295, 126), QSize(900, 665));

    auto* client = new QWidget(this);
    setCentralWidget(client);
    PageControl1 = placed(new QTabWidget(client), "PageControl1", 32, 16, 825, 561);
    PageControl1->setAccessibleName(QStringLiteral("PageControl1"));
    TabSheet1 = new QWidget;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    TabSheet2 = new QWidget;
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    TabSheet3 = new QWidget;
    TabSheet3->setObjectName(QStringLiteral("TabSheet3"));
    PageControl1->addTab(TabSheet1, tr8("Список товаров"));
    PageControl1->addTab(TabSheet2, tr8("Поиск и редактирование товаров"));
    PageControl1->addTab(TabSheet3, tr8("Добавление новой записи"));

    buildTablePage();
    buildSearchPage();
    buildAddPage();
    buildMenu();
    bindHandlers();
    setTabOrder();

    OpenDialog1 = std::make_unique<platform::TFileDialog>(platform::TFileDialog::Kind::Open,
                                                          tr8("текстовые(*.txt)|*.txt|все файлы|*.*"), this);
    SaveDialog1 = std::make_unique<platform::TFileDialog>(
        platform::TFileDialog::Kind::Save, tr8("текстовый файл(*.txt)|*.txt|все файлы|*.*"), this);

    Journal = new platform::ChangeJournal(TableDocument, this);
    historyItems_ = std::make_unique<HistoryItems>(this);

    PageControl1->setCurrentWidget(TabSheet3);
    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::buildTablePage()
{
    StringGrid1 = placed(new platform::TStringGrid(TableDocument, TabSheet1), "StringGrid1", 20, 48, 777, 393);
    StringGrid1->setColumnWidths(kColumnWidths);
    StringGrid1->setAccessibleName(tr8("Список товаров"));
    Button1 = placed(new platform::TBitBtn(tr8("Общая стоимоть  товаров"), {}, TabSheet1), "Button1", 32, 464,
                     193, 41);
    Label7 = new QLabel(TabSheet1);
    Label7->setObjectName(QStringLiteral("Label7"));
    Label7->move(248, 480);
    Label7->setAccessibleName(tr8("Общая стоимость"));
}

void TForm1::buildSearchPage()
{
    ComboBox1 = placed(new platform::TNameList(TabSheet2), "ComboBox1", 184, 24, 545, 21);
    Label1 = label(TabSheet2, "Наименование товара", 16, 24, ComboBox1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(platform::serifFont(16));
    Label1->resize(150, 19);
    ComboBox1->setAccessibleName(tr8("Наименование товара (поиск)"));
    ComboBox1->lineEdit()->setAccessibleName(ComboBox1->accessibleName());

    GroupBox1 = placed(new QGroupBox(tr8("Найденая запись"), TabSheet2), "GroupBox1", 16, 72, 713, 409);
    QLabel* labels[5];
    platform::TEdit* edits[5];
    recordFields(GroupBox1, "найденая запись", labels, edits, {"Edit1", "Edit2", "Edit3", "Edit4", "Edit5"},
                 {"Label2", "Label3", "Label4", "Label5", "Label6"});
    Label2 = labels[0], Label3 = labels[1], Label4 = labels[2], Label5 = labels[3], Label6 = labels[4];
    Edit1 = edits[0], Edit2 = edits[1], Edit3 = edits[2], Edit4 = edits[3], Edit5 = edits[4];

    Bt_Left = pictureButton(GroupBox1, "Bt_Left", "Предыдущая", "left", 22, 308, 132);
    Bt_Change = pictureButton(GroupBox1, "Bt_Change", "Изменить", "pencil", 163, 308, 132);
    Bt_Change->Tag = kChangedMark;
    Bt_Delete = pictureButton(GroupBox1, "Bt_Delete", "Удалить ", "delete", 305, 308, 132);
    Bt_Rigth = pictureButton(GroupBox1, "Bt_Rigth", "Следующая", "right", 446, 307, 134);
}

void TForm1::buildAddPage()
{
    GroupBox2 = placed(new QGroupBox(tr8("Новая запись"), TabSheet3), "GroupBox2", 16, 72, 713, 409);
    QLabel* labels[5];
    platform::TEdit* edits[5];
    recordFields(GroupBox2, "новая запись", labels, edits, {"Edit6", "Edit7", "Edit8", "Edit9", "Edit10"},
                 {"Label8", "Label9", "Label10", "Label11", "Label12"});
    Label8 = labels[0], Label9 = labels[1], Label10 = labels[2], Label11 = labels[3], Label12 = labels[4];
    Edit6 = edits[0], Edit7 = edits[1], Edit8 = edits[2], Edit9 = edits[3], Edit10 = edits[4];
    Bt_Add = pictureButton(GroupBox2, "Bt_Add", "Добавить", "add", 22, 308, 132);
}

void TForm1::buildMenu()
{
    setMenuBar(new platform::TMainMenu(this));
    auto item = [this](QMenu* menu, const char* name, const char* caption) {
        auto* action = new platform::TMenuItem(tr8(caption), this);
        action->setObjectName(QString::fromLatin1(name));
        menu->addAction(action);
        return action;
    };
    // The caption "-" of a designer's menu: a line, drawn with no text beside it.
    auto separator = [item](QMenu* menu, const char* name) {
        auto* line = item(menu, name, "");
        line->setSeparator(true);
        return line;
    };
    auto submenu = [this](const char* name, const char* caption) {
        QMenu* menu = menuBar()->addMenu(tr8(caption));
        menu->setObjectName(QString::fromLatin1(name));
        return menu;
    };
    N1 = submenu("N1", "Файл");
    N2 = item(N1, "N2", "Открыть");
    N11 = item(N1, "N11", "Сохранить");
    N5 = item(N1, "N5", "Сохранить как");
    N9 = separator(N1, "N9");
    N6 = item(N1, "N6", "Выход");
    N3 = submenu("N3", "Правка");
    N12 = item(N3, "N12", "Отменить");
    N13 = item(N3, "N13", "Повторить");
    N14 = separator(N3, "N14");
    C1 = item(N3, "C1", "Cортировка по возрастанию ");  // a Latin C first
    N10 = item(N3, "N10", "Сортировка по убыванию");
    N4 = submenu("N4", "Помощь");
    N7 = item(N4, "N7", "Справка");
    N8 = item(N4, "N8", "О программе");
    // The usual keys of a desktop program; the menus show them beside the captions.
    N2->setShortcut(Qt::CTRL | Qt::Key_O);
    N11->setShortcut(Qt::CTRL | Qt::Key_S);
    N5->setShortcut(Qt::CTRL | Qt::SHIFT | Qt::Key_S);
    N6->setShortcut(Qt::CTRL | Qt::Key_Q);
    N7->setShortcut(Qt::Key_F1);
    // A text field with the focus (the name list's, a field's, the grid's cell editor) takes
    // these keys for its own typing first, as Qt's line edits do.
    N12->setShortcut(Qt::CTRL | Qt::Key_Z);
    N13->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
}

void TForm1::bindHandlers()
{
    N2->OnClick = [this] { N2Click(); };
    N11->OnClick = [this] { N11Click(); };
    N5->OnClick = [this] { N5Click(); };
    N6->OnClick = [this] { N6Click(); };
    N12->OnClick = [this] { N12Click(); };
    N13->OnClick = [this] { N13Click(); };
    C1->OnClick = [this] { C1Click(); };
    N10->OnClick = [this] { N10Click(); };
    N7->OnClick = [this] { N7Click(); };
    N8->OnClick = [this] { N8Click(); };
    Button1->OnClick = [this] { Button1Click(); };
    ComboBox1->OnChange = [this] { NewEdit(); };
    Bt_Left->OnClick = [this] { Bt_LeftClick(); };
    Bt_Rigth->OnClick = [this] { Bt_RigthClick(); };
    Bt_Change->OnClick = [this] { Bt_ChangeClick(); };
    Bt_Delete->OnClick = [this] { Bt_DeleteClick(); };
    Bt_Add->OnClick = [this] { Bt_AddClick(); };
    Edit6->OnKeyPress = [this](char& key) { Edit6KeyPress(key); };
    Edit7->OnKeyPress = [this](char& key) { Edit7KeyPress(key); };
    Edit8->OnKeyPress = [this](char& key) { Edit8KeyPress(key); };
    Edit9->OnKeyPress = [this](char& key) { Edit9KeyPress(key); };
    Edit10->OnKeyPress = [this](char& key) { Edit10KeyPress(key); };
    platform::acceptFileDrops(this, [this](const std::string& path) { OpenDroppedFile(path); });
    // The name list shows the names as they were until it is rebuilt.
    StringGrid1->OnCellEditing = [this](int column, int row) {
        if (column == 0 && row >= 1 && row <= ComboBox1->Count())
            ComboBox1->keepItems();
    };
}

void TForm1::setTabOrder()
{
    QWidget::setTabOrder(StringGrid1, Button1);
    QWidget* search[] = {ComboBox1, GroupBox1, Edit1,     Edit2,     Edit3,   Edit4,
                         Edit5,     Bt_Left,   Bt_Change, Bt_Delete, Bt_Rigth};
    for (std::size_t i = 0; i + 1 < std::size(search); ++i)
        QWidget::setTabOrder(search[i], search[i + 1]);
    QWidget* add[] = {GroupBox2, Edit6, Edit7, Edit8, Edit9, Edit10, Bt_Add};
    for (std::size_t i = 0; i + 1 < std::size(add); ++i)
        QWidget::setTabOrder(add[i], add[i + 1]);
}
