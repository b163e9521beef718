// The main window TForm1: the module-level state of the unit, start-up, help and About, and
// closing. Its layout, file commands, recovery offer and table commands are in Unit1_*.cpp.
#include "Unit1.h"

#include <QCloseEvent>

#include "Unit1_texts.h"
#include "Unit3.h"
#include "platform/change_journal.h"
#include "platform/error_guard.h"
#include "platform/long_work.h"
#include "platform/name_list.h"
#include "platform/string_grid.h"

core::Document TableDocument;
const int& RecordCount = TableDocument.recordCount();
const int& ChangeMark = TableDocument.changeMark();
const std::string& CurrentFileName = TableDocument.fileName();
platform::HWND HelpWnd = 0;
core::RecordFile ProductFile;
core::TProduct ProductBuf;

TForm1* Form1 = nullptr;

using namespace unit1;

namespace {

const char* const kHelpWindowClass = "HH Parent";
const char* const kHelpCommandLine = "hh.exe Помощь\\\\Help.chm";

}  // namespace

// ---- Start-up -------------------------------------------------------------------------

void TForm1::FormCreate()
{
    for (int c = 0; c < core::ProductTable::kColumns; ++c)
        StringGrid1->setCells(c, 0, cp(kColumnHeaders[c]));
    ComboBox1->Add("<");
    ComboBox1->setItemIndex(0);
}

// ---- Help and About -----------------------------------------------------------------------

// The lookup, the restore and the raise wait on the viewer's window within one budget: no peer
// on the bus holds the window up longer, however late it answers.
void TForm1::N7Click()
{
    const platform::WindowCallBudget budget(platform::kHelpCommandMs);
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
    const platform::WindowCallBudget budget(platform::kHelpCommandMs);  // the lookup and the close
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
