// The main window TForm1: its three pages, its menu and every command handler, with the
// module-level state of the unit.
//
// Designer names and what they are:
//   N1 Файл:      N2 Открыть, N11 Сохранить, N5 Сохранить как, N9 (separator), N6 Выход
//   N3 Правка:    N12 Отменить, N13 Повторить, N14 (separator),
//                 C1 Cортировка по возрастанию (sorts descending), N10 Сортировка по убыванию
//                 (sorts ascending)
//   N4 Помощь:    N7 Справка, N8 О программе
//   StringGrid1   the table of records (list page); Button1 the total, shown in Label7
//   ComboBox1     the names of the records (search page); Edit1-Edit5 the record found
//   Bt_Left, Bt_Rigth   previous and next record; Bt_Change, Bt_Delete   change, delete it
//   Edit6-Edit10  the fields of a new record (add page); Bt_Add adds it
#pragma once

#include <QMainWindow>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/document.h"
#include "core/file_identity.h"
#include "core/product_record.h"
#include "core/record_file.h"
#include "core/sort.h"
#include "platform/winapi.h"

class QGroupBox;
class QLabel;
class QMenu;
class QTabWidget;

namespace platform {
class TBitBtn;
class TEdit;
class TFileDialog;
class TMenuItem;
class TNameList;
class TStringGrid;
class ChangeJournal;
}  // namespace platform

// Module-level state. The table, RecordCount, ChangeMark and CurrentFileName are the
// document's: the names read it, and only the document's operations change it.
extern core::Document TableDocument;
extern const int& RecordCount;
extern const int& ChangeMark;
extern const std::string& CurrentFileName;  // in the file system's encoding
extern platform::HWND HelpWnd;
extern core::RecordFile ProductFile;
extern core::TProduct ProductBuf;

enum TCloseAction { caNone, caHide, caFree, caMinimize };

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Components, by their designer names.
    QTabWidget* PageControl1;
    QWidget* TabSheet1;
    QWidget* TabSheet2;
    QWidget* TabSheet3;

    platform::TStringGrid* StringGrid1;
    platform::TBitBtn* Button1;
    QLabel* Label7;

    QLabel* Label1;
    platform::TNameList* ComboBox1;
    QGroupBox* GroupBox1;
    QLabel *Label2, *Label3, *Label4, *Label5, *Label6;
    platform::TEdit *Edit1, *Edit2, *Edit3, *Edit4, *Edit5;
    platform::TBitBtn *Bt_Left, *Bt_Change, *Bt_Delete, *Bt_Rigth;

    QGroupBox* GroupBox2;
    QLabel *Label8, *Label9, *Label10, *Label11, *Label12;
    platform::TEdit *Edit6, *Edit7, *Edit8, *Edit9, *Edit10;
    platform::TBitBtn* Bt_Add;

    QMenu *N1, *N3, *N4;
    platform::TMenuItem *N2, *N11, *N5, *N9, *N6, *N12, *N13, *N14, *C1, *N10, *N7, *N8;

    std::unique_ptr<platform::TFileDialog> OpenDialog1;
    std::unique_ptr<platform::TFileDialog> SaveDialog1;

    // Handlers.
    void N2Click();
    // Opens the file as Open does once its dialog is confirmed: a file given at start.
    void OpenFile(const std::string& path);
    // Asks about unsaved changes as Open does, then opens the file: a file dropped on the window.
    void OpenDroppedFile(const std::string& path);
    void N5Click();
    void FormCreate();
    void Button1Click();
    void NewComboBox();
    void NewEdit();
    void Bt_LeftClick();
    void Bt_RigthClick();
    void Bt_DeleteClick();
    void Bt_ChangeClick();
    void FormClose(TCloseAction& Action);
    void N6Click();
    void Bt_AddClick();
    void N10Click();
    void N8Click();
    void C1Click();
    void N7Click();
    void N11Click();
    void N12Click();  // undo
    void N13Click();  // redo
    void Edit6KeyPress(char& Key);
    void Edit7KeyPress(char& Key);
    void Edit8KeyPress(char& Key);
    void Edit9KeyPress(char& Key);
    void Edit10KeyPress(char& Key);

    // At start, before a file given on the command line: offers the changes of a window that
    // ended without saving them. True when they were taken back, and the window shows them.
    bool RecoverChanges();

    platform::ChangeJournal* Journal;  // the unsaved changes, for recovery after a crash

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildTablePage();
    void buildSearchPage();
    void buildAddPage();
    void buildMenu();
    void bindHandlers();
    void setTabOrder();

    bool SaveAs();                               // true when the records were written
    bool SaveChangesFirst();                     // the unsaved-changes prompt; false: stop
    bool ReadRecords();                          // false: the user cancelled
    bool WriteRecords(const std::string& path);  // false: the user cancelled
    void RefuseWhatCannotFit(std::uint64_t records);
    void NumericKeyPress(platform::TEdit* field, QWidget* next, char& Key);
    void SortRecords(core::FirstLetterOrder order);
    // Undoes (forward false) or redoes the step next in the history, then shows the record it
    // touched; a sort's rows are put back in slices, as long work.
    void TurnHistory(bool forward);
    // The captions and the greyed state of N12 and N13, after every change of the document.
    class HistoryItems;
    std::unique_ptr<HistoryItems> historyItems_;
    // After a successful write of the table to `path`; `saved`: by Save, which clears the mark.
    void Written(const std::string& path, bool saved);
    core::FileIdentity FileNow(const std::string& path);  // after ProductFile read or wrote it
    bool ChangedByAnother();                // the file Save writes changed since noted
    bool MayReplace(const char* question, const std::string& path);  // Yes to the question about it

    std::vector<std::pair<int, int>> notWritten_;  // cells of the table the last write did not hold as they are
};

extern TForm1* Form1;
