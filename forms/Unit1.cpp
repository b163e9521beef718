#include "Unit1.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QTabWidget>
#include <climits>
#include <iostream>
#include <new>

#include "Unit3.h"
#include "core/background_free.h"
#include "core/codepage.h"
#include "core/errors.h"
#include "core/number_text.h"
#include "core/numeric_filter.h"
#include "core/sort.h"
#include "core/total.h"
#include "platform/available_memory.h"
#include "platform/bit_button.h"
#include "platform/change_journal.h"
#include "platform/decimal_separator.h"
#include "platform/desktop.h"
#include "platform/edit.h"
#include "platform/error_guard.h"
#include "platform/file_dialogs.h"
#include "platform/fonts.h"
#include "platform/long_work.h"
#include "platform/menu_item.h"
#include "platform/message_boxes.h"
#include "platform/name_list.h"
#include "platform/string_grid.h"
#include "platform/text.h"

int RecordCount = 0;
int ChangeMark = 0;
std::string CurrentFileName;
platform::HWND HelpWnd = 0;
core::RecordFile ProductFile;
core::TProduct ProductBuf;

TForm1* Form1 = nullptr;

void ResetUnit1State()
{
    RecordCount = 0;
    ChangeMark = 0;
    CurrentFileName.clear();
    HelpWnd = 0;
    ProductFile.assign({});
    ProductBuf = {};
}

namespace {

using platform::toQt;

// Texts of the program, in UTF-8 here; the widgets get them as Qt strings.
QString tr8(const char* utf8)
{
    return QString::fromUtf8(utf8);
}
std::string cp(const char* utf8)
{
    return core::utf8ToCp1251(utf8);
}

const char* const kProgramTitle = "Снедарь";
const char* const kHelpWindowClass = "HH Parent";
const char* const kHelpCommandLine = "hh.exe Помощь\\\\Help.chm";
const char* const kSavePrompt = "Документ был изменён.Сохранить?";
const char* const kFieldMissing = "Не заполнено одно из полей!";
const char* const kCurrency = "  рублей";
constexpr int kChangedMark = 555;  // the Tag of Bt_Change
constexpr int kAddedMark = 55;
constexpr int kSliceRecords = 4096;  // records read or written between looks at the window
const char* const kOpening = "Открытие файла…";
const char* const kSaving = "Сохранение файла…";
const char* const kCancellingSave = "Отмена сохранения…";
const char* const kTotalling = "Подсчёт общей стоимости…";
const char* const kSorting = "Сортировка…";
const char* const kChangedElsewhere = "Файл «%1» был изменён другой программой. Заменить его?";
const char* const kRecoverable = "Найдены несохранённые изменения файла «%1» от %2. Восстановить их?";
const char* const kNotRecoverable =
    "Найдены несохранённые изменения файла «%1» от %2, но файл с тех пор изменён другой "
    "программой: восстановить их нельзя.";
const char* const kUnnamed = "без имени";

const char* const kColumnHeaders[core::ProductTable::kColumns] = {"Наименование товара", "Количество (кг)",
                                                                  "Стоимость (руб/кг)",
                                                                  "Срок годности (недель)", "Производитель"};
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
    setWindowIcon(QIcon(QStringLiteral(":/icons/snedar.svg")));
    setFont(platform::sansSerifFont(11));
    // 900 × 665 with the usual frame: the client area with the menu bar.
    setFixedSize(892, 631);
    move(295, 126);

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

    Journal = new platform::ChangeJournal(this);

    PageControl1->setCurrentWidget(TabSheet3);
    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::buildTablePage()
{
    StringGrid1 = placed(new platform::TStringGrid(TabSheet1), "StringGrid1", 20, 48, 777, 393);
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

    Bt_Left = pictureButton(GroupBox1, "Bt_Left", "Предыдущая", "left.svg", 22, 308, 132);
    Bt_Change = pictureButton(GroupBox1, "Bt_Change", "Изменить", "pencil.svg", 163, 308, 132);
    Bt_Change->Tag = kChangedMark;
    Bt_Delete = pictureButton(GroupBox1, "Bt_Delete", "Удалить ", "delete.svg", 305, 308, 132);
    Bt_Rigth = pictureButton(GroupBox1, "Bt_Rigth", "Следующая", "right.svg", 446, 307, 134);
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
    Bt_Add = pictureButton(GroupBox2, "Bt_Add", "Добавить", "add.svg", 22, 308, 132);
}

void TForm1::buildMenu()
{
    auto item = [this](QMenu* menu, const char* name, const char* caption) {
        auto* action = new platform::TMenuItem(tr8(caption), this);
        action->setObjectName(QString::fromLatin1(name));
        menu->addAction(action);
        return action;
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
    N9 = item(N1, "N9", "-");
    N9->setSeparator(true);
    N6 = item(N1, "N6", "Выход");
    N3 = submenu("N3", "Правка");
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
}

void TForm1::bindHandlers()
{
    N2->OnClick = [this] { N2Click(); };
    N11->OnClick = [this] { N11Click(); };
    N5->OnClick = [this] { N5Click(); };
    N6->OnClick = [this] { N6Click(); };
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
    StringGrid1->OnCellEdited = [this](int column, int row) {
        ChangeMark = kChangedMark;
        Journaled([&](core::Journal& journal) { journal.setCell(column, row, StringGrid1->Cells(column, row)); });
    };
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

// ---- Start-up -------------------------------------------------------------------------

void TForm1::FormCreate()
{
    for (int c = 0; c < core::ProductTable::kColumns; ++c)
        StringGrid1->setCells(c, 0, cp(kColumnHeaders[c]));
    ComboBox1->Add("<");
    ComboBox1->setItemIndex(0);
}

// ---- File commands ----------------------------------------------------------------------

void TForm1::N2Click()
{
    if (!SaveChangesFirst())
        return;
    if (!OpenDialog1->Execute())
        return;
    OpenFile(OpenDialog1->FileName);
}

void TForm1::OpenDroppedFile(const std::string& path)
{
    if (SaveChangesFirst())
        OpenFile(path);
}

void TForm1::OpenFile(const std::string& path)
{
    // A pipe or device, or a file too big for the memory left: not even the name is taken.
    RefuseWhatCannotFit(core::recordsInFile(path));
    const std::string previousFileName = CurrentFileName;
    CurrentFileName = path;
    try {
        if (!ReadRecords())  // cancelled: as if the file had never been chosen
            CurrentFileName = previousFileName;
    } catch (...) {
        // The name of a file that could not be read stays only where the next Save cannot
        // replace a file with this table: none is there, or it is read-only.
        if (!core::savingCannotReplace(path))
            CurrentFileName = previousFileName;
        throw;
    }
}

// Reads the file named by CurrentFileName whole into a new table, and only then puts it in
// place of the old one. False when the user cancelled; a failure raises its error. Either
// way the window's table, list and fields stay as they were.
bool TForm1::ReadRecords()
{
    ProductFile.assign(CurrentFileName);
    ProductFile.reset();

    core::ProductTable loaded;
    const unsigned long long expected = ProductFile.recordCount();
    if (expected < INT_MAX)
        loaded.reserveRows(static_cast<int>(expected) + 1);
    for (int c = 0; c < core::ProductTable::kColumns; ++c)
        loaded.setCell(c, 0, StringGrid1->Cells(c, 0));
    platform::LongWork work(this, tr8(kOpening), expected);
    int count = 0;
    while (!ProductFile.eof()) {
        ProductFile.read(ProductBuf);
        ++count;
        const core::ProductTextViews texts = core::decodeProductViews(ProductBuf);
        for (int c = 0; c < core::ProductTable::kColumns; ++c)
            loaded.setCell(c, count, texts[static_cast<std::size_t>(c)]);
        if (count % kSliceRecords == 0 && !work.step(static_cast<unsigned long long>(count))) {
            ProductFile.close();
            return false;
        }
    }
    ProductFile.close();

    StringGrid1->table().swap(loaded);
    core::freeInBackground(std::move(loaded));  // the old table, maybe millions of rows
    RecordCount = count;
    StringGrid1->refresh();
    NewEdit();
    NewComboBox();
    ComboBox1->setItemIndex(0);
    ChangeMark = 0;
    platform::rememberFolderOf(CurrentFileName);
    NoteFile();
    Journal->restart({CurrentFileName, CurrentFileName, noted_.identity, RecordCount});
    return true;
}

// A file whose table would not fit in the memory left is refused before anything changes,
// with the error the program gives when memory runs out; the file layer reports the rest.
void TForm1::RefuseWhatCannotFit(std::uint64_t records)
{
    if (records >= static_cast<std::uint64_t>(INT_MAX))
        throw std::bad_alloc();
    const std::uint64_t needed = (records + 1) * core::ProductTable::bytesPerRow();
    if (needed > platform::availableMemory())
        throw std::bad_alloc();
}

void TForm1::N11Click()
{
    if (CurrentFileName.empty()) {
        if (!SaveDialog1->Execute())
            return;
        if (!WriteRecords(SaveDialog1->FileName))
            return;
        CurrentFileName = SaveDialog1->FileName;
    } else {
        // Another program's records are not replaced without asking; No keeps the changes
        // unsaved, for Save As.
        if (ChangedByAnother()) {
            const QString name = QFileInfo(QString::fromStdString(CurrentFileName)).fileName();
            if (platform::MessageDlgYesNo(platform::fromQt(tr8(kChangedElsewhere).arg(name)), platform::mrNo) != platform::mrYes)
                return;
        }
        if (!WriteRecords(CurrentFileName))
            return;
    }
    Written(CurrentFileName);
    ChangeMark = 0;
}

void TForm1::N5Click()
{
    SaveAs();
}

bool TForm1::SaveAs()
{
    if (!SaveDialog1->Execute())
        return false;
    if (!WriteRecords(SaveDialog1->FileName))
        return false;
    Written(SaveDialog1->FileName);
    return true;
}

// The journal starts afresh from what was written, and takes as changes the cells the file
// could not hold: texts cut to their field, cells in rows after the last one written.
void TForm1::Written(const std::string& path)
{
    if (path == CurrentFileName)
        NoteFile();
    Journal->restart({CurrentFileName, path, path == CurrentFileName ? noted_.identity : FileNow(path), RecordCount});
    for (const auto& [column, row] : notWritten_)
        Journaled([&, column = column, row = row](core::Journal& journal) {
            journal.setCell(column, row, StringGrid1->Cells(column, row));
        });
}

// What the file just read or written through ProductFile is now: its size, time, inode and
// device, and the hash of the content read or written (a touch changes the time, not that).
core::FileIdentity TForm1::FileNow(const std::string& path)
{
    core::FileIdentity identity = core::identify(path, false);
    std::uint64_t hash = 0, bytes = 0;
    if (identity.exists && ProductFile.contentHash(hash, bytes) && bytes == identity.size) {
        identity.hasHash = true;
        identity.hash = hash;
    }
    return identity;
}

// Notes what the file Save writes is now, for ChangedByAnother().
void TForm1::NoteFile()
{
    noted_ = {CurrentFileName, FileNow(CurrentFileName), false};
}

bool TForm1::ChangedByAnother()
{
    if (noted_.path != CurrentFileName)
        return false;
    if (noted_.unknown)
        return true;
    return noted_.identity.exists && !core::unchangedSince(noted_.identity, CurrentFileName);
}

// Rows 1 to RecordCount, then the named rows after them (typed into the grid). Cancelled,
// the new file is dropped and the old one stays as it was. Once the new records are on disk
// the save can no longer be cancelled; putting them in place may take long too (written into
// the old file behind a copy of it), and runs aside all the same.
bool TForm1::WriteRecords(const std::string& path)
{
    ProductFile.assign(path);
    ProductFile.rewrite();
    const auto records = static_cast<unsigned long long>(std::max(RecordCount, 0));
    platform::LongWork work(this, tr8(kSaving), records, tr8(kCancellingSave));
    std::vector<std::pair<int, int>> notWritten;  // cells (column, row) the file does not hold as they are
    int row = 1;
    for (; row <= RecordCount || !StringGrid1->Cells(0, row).empty(); ++row) {
        core::ProductTextViews texts;
        for (int c = 0; c < core::ProductTable::kColumns; ++c) {
            texts[static_cast<std::size_t>(c)] = StringGrid1->Cells(c, row);
            if (texts[static_cast<std::size_t>(c)].size() > core::kProductFields[static_cast<std::size_t>(c)].capacity)
                notWritten.emplace_back(c, row);
        }
        core::encodeProduct(ProductBuf, texts);
        ProductFile.write(ProductBuf);
        if (row % kSliceRecords == 0 && !work.step(static_cast<unsigned long long>(row))) {
            ProductFile.assign(path);  // drops the unfinished new file
            return false;
        }
    }
    // The flush to disk may take long on a slow disk: the window goes on meanwhile.
    if (!work.runAside(records, [] { ProductFile.sync(); })) {
        ProductFile.assign(path);
        return false;
    }
    work.commit();
    work.runAside(records, [] { ProductFile.close(); });
    platform::rememberFolderOf(path);
    // Cells typed in rows below the last one written are not in the file.
    for (; row < StringGrid1->table().storedRows(); ++row)
        for (int c = 0; c < core::ProductTable::kColumns; ++c)
            if (!StringGrid1->Cells(c, row).empty())
                notWritten.emplace_back(c, row);
    notWritten_ = std::move(notWritten);
    return true;
}

// Asks before unsaved changes could be lost: "&Yes" saves them (Save As) and goes on only
// when they were written; "&No" goes on; closing the prompt stops.
bool TForm1::SaveChangesFirst()
{
    if (ChangeMark != kChangedMark && ChangeMark != kAddedMark)
        return true;
    switch (platform::MessageDlgYesNo(cp(kSavePrompt))) {
        case platform::mrYes:
            return SaveAs();
        case platform::mrNo:
            return true;  // the journal goes once the table does: after an Open, or at closing
        default:
            return false;
    }
}

// ---- Table commands ---------------------------------------------------------------------

void TForm1::Button1Click()
{
    const char separator = platform::DecimalSeparator();
    // In slices, so that a huge table shows progress; cancelled, the label stays as it was.
    platform::LongWork work(this, tr8(kTotalling), static_cast<unsigned long long>(std::max(RecordCount, 0)));
    double total = 0;
    for (int first = 1; first <= RecordCount;) {
        const int last = RecordCount - first < kSliceRecords ? RecordCount : first + kSliceRecords - 1;
        total = core::addValues(StringGrid1->table(), first, last, total, separator);
        if (!work.step(static_cast<unsigned long long>(last)))
            return;
        if (last == RecordCount)
            break;
        first = last + 1;
    }
    Label7->setText(toQt(core::FloatToStr(total, separator) + cp(kCurrency)));
    Label7->adjustSize();
    platform::announceText(Label7);
}

// Sorts the records; the name list keeps the order it had (its entry i reads row i + 1).
// The new order is worked out and built aside in slices, so that a huge table shows progress
// and a cancel changes nothing; then it is put in at once.
void TForm1::SortRecords(core::FirstLetterOrder order)
{
    core::ProductTable& table = StringGrid1->table();
    core::FirstLetterSort sort(table, RecordCount, order);
    const std::uint64_t total = sort.total() + sort.total() / 2;
    platform::LongWork work(this, tr8(kSorting), total);
    while (!sort.step(kSliceRecords))
        if (!work.step(sort.done()))
            return;
    std::vector<std::uint32_t> to = sort.takeDestinations();
    if (!to.empty()) {
        core::ProductTable::Reorder reorder = table.startReorder(1, std::move(to));
        while (!reorder.build(kSliceRecords))
            if (!work.step(sort.total() + reorder.done()))
                return;
        ComboBox1->keepItemsAcross(RecordCount, [&] { return table.apply(reorder); });
    }
    TableChanged();
    Journaled([order](core::Journal& journal) { journal.sort(order); });
}

void TForm1::C1Click()
{
    SortRecords(core::FirstLetterOrder::Descending);
}

void TForm1::N10Click()
{
    SortRecords(core::FirstLetterOrder::Ascending);
}

void TForm1::TableChanged()
{
    StringGrid1->refresh();
    ChangeMark = kChangedMark;
}

// Journals a change of the table that has just been made, for recovery after a crash.
void TForm1::Journaled(const std::function<void(core::Journal&)>& change)
{
    Journal->record(change, StringGrid1->table(), RecordCount);
}

// ---- Name list and record display ---------------------------------------------------------

void TForm1::NewComboBox()
{
    const int selected = ComboBox1->ItemIndex() + 1;
    const core::ProductTable* table = &StringGrid1->table();
    ComboBox1->setItems(std::max(RecordCount, 0), [table](int i) { return table->cell(0, i + 1); });
    ComboBox1->setItemIndex(selected);
}

void TForm1::NewEdit()
{
    const int i = ComboBox1->ItemIndex();
    if (i < 0)
        return;
    const int row = i + 1;
    platform::TEdit* fields[] = {Edit1, Edit2, Edit3, Edit4, Edit5};
    for (int c = 0; c < core::ProductTable::kColumns; ++c)
        fields[c]->setText(std::string(StringGrid1->Cells(c, row)));
}

// ---- Navigation, change, delete -----------------------------------------------------------

void TForm1::Bt_LeftClick()
{
    if (ComboBox1->ItemIndex() == 0)
        ComboBox1->setItemIndex(RecordCount - 1);
    else
        ComboBox1->setItemIndex(ComboBox1->ItemIndex() - 1);
    NewEdit();
}

void TForm1::Bt_RigthClick()
{
    if (ComboBox1->ItemIndex() == RecordCount - 1)
        ComboBox1->setItemIndex(0);
    else
        ComboBox1->setItemIndex(ComboBox1->ItemIndex() + 1);
    NewEdit();
}

void TForm1::Bt_ChangeClick()
{
    const int i = ComboBox1->ItemIndex();
    if (i == -1)
        return;
    const int row = i + 1;
    if (PageControl1->currentWidget() == TabSheet2) {
        platform::TEdit* fields[] = {Edit1, Edit2, Edit3, Edit4, Edit5};
        for (int c = 0; c < core::ProductTable::kColumns; ++c)
            StringGrid1->setCells(c, row, fields[c]->Text());
        Journaled([&](core::Journal& journal) {
            core::ProductTextViews texts;
            for (int c = 0; c < core::ProductTable::kColumns; ++c)
                texts[static_cast<std::size_t>(c)] = StringGrid1->Cells(c, row);
            journal.setRow(row, texts);
        });
    } else {
        NewEdit();
    }
    NewComboBox();
    ComboBox1->setItemIndex(ComboBox1->ItemIndex() - 1);
    ChangeMark = Bt_Change->Tag;
}

void TForm1::Bt_DeleteClick()
{
    const int a = ComboBox1->ItemIndex();
    if (a == -1 || RecordCount <= 0)  // nothing but the start-up placeholder: no record to delete
        return;
    ComboBox1->Delete(a);
    core::ProductTable& table = StringGrid1->table();
    table.clearRow(a + 1);
    table.moveRowsUp(a + 1, RecordCount);  // copyRow(r, r + 1) for r = a + 1 .. RecordCount - 1
    StringGrid1->refresh();
    Bt_Rigth->Click();
    table.clearRow(RecordCount);
    StringGrid1->refresh();
    if (RecordCount == 1) {
        for (platform::TEdit* field : {Edit1, Edit2, Edit3, Edit4, Edit5})
            field->setText(std::string());
    }
    --RecordCount;
    ChangeMark = kChangedMark;
    Journaled([a](core::Journal& journal) { journal.remove(a + 1); });
}

// ---- Add page ---------------------------------------------------------------------------

void TForm1::Bt_AddClick()
{
    for (platform::TEdit* required : {Edit6, Edit7, Edit8}) {
        if (required->Text().empty()) {
            platform::ShowMessage(cp(kFieldMissing));
            return;
        }
    }
    ++RecordCount;
    platform::TEdit* fields[] = {Edit6, Edit7, Edit8, Edit9, Edit10};
    for (int c = 0; c < core::ProductTable::kColumns; ++c)
        StringGrid1->setCells(c, RecordCount, fields[c]->Text());
    NewComboBox();
    for (platform::TEdit* field : fields)
        field->setText(std::string());
    ChangeMark = kAddedMark;
    Journaled([this](core::Journal& journal) {
        core::ProductTextViews texts;
        for (int c = 0; c < core::ProductTable::kColumns; ++c)
            texts[static_cast<std::size_t>(c)] = StringGrid1->Cells(c, RecordCount);
        journal.add(texts);
    });
}

void TForm1::Edit6KeyPress(char& Key)
{
    if (Key == '\r')
        Edit7->setFocus();
}

void TForm1::Edit10KeyPress(char& Key)
{
    if (Key == '\r')
        Bt_Add->setFocus();
}

void TForm1::Edit7KeyPress(char& Key)
{
    NumericKeyPress(Edit7, Edit8, Key);
}

void TForm1::Edit8KeyPress(char& Key)
{
    NumericKeyPress(Edit8, Edit9, Key);
}

void TForm1::Edit9KeyPress(char& Key)
{
    NumericKeyPress(Edit9, Edit10, Key);
}

void TForm1::NumericKeyPress(platform::TEdit* field, QWidget* next, char& Key)
{
    if (Key == '\r') {
        next->setFocus();
        return;
    }
    const core::NumericKeyDecision decision =
        core::numericKey(field->Text(), field->SelStart(), Key, platform::DecimalSeparator());
    if (decision.newText) {
        field->setText(*decision.newText);
        field->setSelStart(decision.caret);
    }
    Key = decision.key;
}

// ---- Help and About -----------------------------------------------------------------------

void TForm1::N7Click()
{
    HelpWnd = platform::FindWindowA(kHelpWindowClass, cp(kProgramTitle));
    if (HelpWnd != 0) {
        platform::ShowWindow(HelpWnd, platform::SW_RESTORE);
        platform::SetForegroundWindow(HelpWnd);
        return;
    }
    platform::WinExec(cp(kHelpCommandLine), platform::SW_RESTORE);
}

void TForm1::N8Click()
{
    AboutBox->ShowModal();
}

// ---- Recovery of unsaved changes ----------------------------------------------------------

// The newest journal of a window that ended without saving is offered, one question a start:
// Yes shows its table with the mark set, No removes it, the close box leaves it for the next
// start. A damaged journal is set aside with a line on stderr; one whose file changed since
// and whose copy was not kept is said so and set aside.
bool TForm1::RecoverChanges()
{
    std::vector<core::JournalInfo> journals;
    try {
        journals = core::abandonedJournals(core::journalFolder());
    } catch (const std::exception&) {
        return false;
    }
    const auto setAside = [](const core::JournalInfo& info) {
        std::cerr << "snedar: a damaged recovery journal was set aside: " << info.path << ".broken\n";
        try {
            core::setAside(info.path);
        } catch (const std::exception&) {
        }
    };
    for (const core::JournalInfo& info : journals)
        if (info.state == core::JournalState::Broken)
            setAside(info);
    for (const core::JournalInfo& info : journals) {
        if (info.state == core::JournalState::Broken)
            continue;
        const QString name = info.currentFileName.empty()
                                 ? tr8(kUnnamed)
                                 : QFileInfo(QString::fromStdString(info.currentFileName)).fileName();
        const QString when = QDateTime::fromMSecsSinceEpoch(info.lastChangeMs).toString(QStringLiteral("dd.MM.yyyy hh:mm"));
        if (info.state == core::JournalState::NotRestorable) {
            platform::ShowMessage(platform::fromQt(tr8(kNotRecoverable).arg(name, when)));
            try {
                core::setAside(info.path);
            } catch (const std::exception&) {
            }
            return false;
        }
        switch (platform::MessageDlgQuestion(platform::fromQt(tr8(kRecoverable).arg(name, when)))) {
            case platform::mrYes:
                break;
            case platform::mrNo:
                try {
                    core::removeJournal(info.path);
                } catch (const std::exception&) {
                }
                return false;
            default:
                return false;  // asked again at the next start
        }
        core::Recovered recovered;
        try {
            recovered = core::recover(info.path);
        } catch (const std::exception&) {
            return false;  // taken by another window meanwhile
        }
        if (recovered.state != core::JournalState::Restorable) {
            setAside(info);
            return false;
        }
        core::ProductTable& table = StringGrid1->table();
        table.swap(recovered.table);
        core::freeInBackground(std::move(recovered.table));
        for (int c = 0; c < core::ProductTable::kColumns; ++c)
            table.setCell(c, 0, cp(kColumnHeaders[c]));
        RecordCount = recovered.recordCount;
        CurrentFileName = recovered.currentFileName;
        StringGrid1->refresh();
        NewEdit();
        NewComboBox();
        ComboBox1->setItemIndex(0);
        ChangeMark = kChangedMark;
        // Save asks before it replaces the file when it changed since the journal's base was
        // read or written, and when that is not known.
        if (!CurrentFileName.empty()) {
            const bool known = recovered.sourcePath == CurrentFileName && recovered.sourceIdentity.exists;
            noted_ = {CurrentFileName, recovered.sourceIdentity, !known};
        }
        // This window goes on from the recovered table; the old journal goes once the new one
        // holds it.
        if (Journal->restartWithTable(table, RecordCount, CurrentFileName)) {
            try {
                core::removeJournal(info.path);
            } catch (const std::exception&) {
            }
        }
        return true;
    }
    return false;
}

// ---- Closing ----------------------------------------------------------------------------

void TForm1::N6Click()
{
    close();
}

// The prompt's answer never loses changes: a save that does not complete, or a prompt
// closed through its close box, keeps the window open.
void TForm1::FormClose(TCloseAction& Action)
{
    if (!SaveChangesFirst()) {
        Action = caNone;
        return;
    }
    Journal->discard();  // saved, not to be kept, or nothing changed since the last save
    HelpWnd = platform::FindWindowA(kHelpWindowClass, cp(kProgramTitle));
    if (HelpWnd != 0)
        platform::SendMessageA(HelpWnd, platform::WM_CLOSE, 0, 0);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (platform::LongWork::running()) {
        event->ignore();  // an Open or Save is under way; its own dialog can cancel it
        return;
    }
    TCloseAction action = caHide;
    if (platform::guarded([&] { FormClose(action); }) && action != caNone)
        event->accept();
    else
        event->ignore();
}
