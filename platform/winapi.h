// The few Windows calls the program makes (window lookup, show, front, close, program start).
// On Windows they are the system's own (winapi_windows.cpp). On Linux the windows are our help
// viewer's, which offers them on the session bus (help_window_bus.h): a lookup asks the bus,
// the others are calls to the window found, each with a short timeout (winapi.cpp). What is
// said below of timeouts and of the search for the program is the Linux side's.
#pragma once

#include <QDeadlineTimer>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <string>

namespace platform {

// How long each call below waits at most for the window it asks, whatever the peers do: a
// lookup for all it asks, showing and raising, closing. Справка (a lookup, a restore, a raise)
// and closing (a lookup, a close) each hold a WindowCallBudget of kHelpCommandMs besides.
inline constexpr int kLookupMs = 90;
inline constexpr int kShowMs = 50;
inline constexpr int kCloseMs = 100;
inline constexpr int kHelpCommandMs = 200;

// While one lives, the calls below made on its thread share its deadline: each waits at most
// its own bound and what is left of the budget, and once that is spent they ask nothing (a
// lookup finds no window, a close reaches none). Within another, it ends no later than that.
class WindowCallBudget {
public:
    explicit WindowCallBudget(int ms);
    ~WindowCallBudget();
    WindowCallBudget(const WindowCallBudget&) = delete;
    WindowCallBudget& operator=(const WindowCallBudget&) = delete;

    // The deadline of a call that may wait `ms` on its own: this one's where it is sooner.
    static QDeadlineTimer deadlineFor(int ms);

private:
    QDeadlineTimer deadline_;
    const WindowCallBudget* outer_;
};

// A window of a help viewer process; 0 is no window. A handle stays the same for the life of
// its window, so two lookups of one window give equal handles; it is never given to another.
using HWND = quintptr;

// Show commands of ShowWindow and WinExec.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_RESTORE = 9;

inline constexpr unsigned WM_CLOSE = 16;

// The window opened first whose class name and caption (Windows-1251) equal the given ones
// exactly, or 0. An empty class name or caption matches any. A window that does not answer
// in time, or answers in the wrong shape, is no window; an answer that comes after the
// deadline is not even read. At most kLookupMs, whatever the peers do.
HWND FindWindowA(const std::string& className, const std::string& caption);

// As FindWindowA, but the first match opened after `childAfter` (0: from the start).
// Only top-level windows exist here, so a nonzero `parent` finds nothing.
HWND FindWindowExA(HWND parent, HWND childAfter, const std::string& className, const std::string& caption);

// SW_RESTORE and SW_SHOWNORMAL restore the window (from minimised or maximised) and show it;
// SW_MINIMIZE and SW_SHOWMINIMIZED minimise it, SW_MAXIMIZE maximises it, SW_SHOW shows it,
// SW_HIDE hides it. Other commands, and a handle of no live window, do nothing. Waits for the
// window to have done it, at most kShowMs.
void ShowWindow(HWND window, int cmd);

// Raises the window and asks for it to become the active one; waits at most kShowMs.
void SetForegroundWindow(HWND window);

// WM_CLOSE asks the window to close and returns once it has handled the request, or after
// kCloseMs when it does not answer. Other messages are ignored.
void SendMessageA(HWND window, unsigned msg, int wParam, int lParam);

// Starts the program named at the head of the Windows-1251 command line (up to the first
// space, or a "quoted" name), looked for in this program's folder, then the current folder,
// then PATH, and returns without waiting. The rest of the line, converted to UTF-8, is passed
// as one argument (none when it is empty). A program that cannot be started reports nothing.
void WinExec(const std::string& commandLine, int showCmd);

// True while the handle names a live window; true when that window is minimised; true when
// it is visible. Each asks the window, as a lookup does.
bool IsWindow(HWND window);
bool IsIconic(HWND window);
bool IsWindowVisible(HWND window);

// What WinExec did, for tests: the line as given, the program found (empty when none), the
// arguments it was given and its process id (0 when nothing was started). On Windows the
// system's WinExec names neither: the program stays empty and the id is -1 when it started one.
struct WinExecLaunch {
    std::string commandLine;
    int showCmd = 0;
    QString program;
    QStringList arguments;
    qint64 pid = 0;
};
using WinExecObserver = std::function<void(const WinExecLaunch&)>;

// Test hook: called after every WinExec; pass {} to stop. The process is started either way.
void setWinExecObserver(WinExecObserver observer);

}  // namespace platform
