// The Windows calls as they are: each one a call of user32 or kernel32.
#include "winapi.h"

#include <windows.h>

namespace platform {

namespace {

::HWND native(HWND window)
{
    return reinterpret_cast<::HWND>(window);
}

const char* orNull(const std::string& text)
{
    return text.empty() ? nullptr : text.c_str();
}

WinExecObserver& winExecObserver()
{
    static WinExecObserver observer;
    return observer;
}

}  // namespace

HWND FindWindowExA(HWND parent, HWND childAfter, const std::string& className, const std::string& caption)
{
    return reinterpret_cast<HWND>(
        ::FindWindowExA(native(parent), native(childAfter), orNull(className), orNull(caption)));
}

HWND FindWindowA(const std::string& className, const std::string& caption)
{
    return reinterpret_cast<HWND>(::FindWindowA(orNull(className), orNull(caption)));
}

void ShowWindow(HWND window, int cmd)
{
    ::ShowWindow(native(window), cmd);
}

void SetForegroundWindow(HWND window)
{
    ::SetForegroundWindow(native(window));
}

void SendMessageA(HWND window, unsigned msg, int wParam, int lParam)
{
    ::SendMessageA(native(window), msg, WPARAM(wParam), LPARAM(lParam));
}

bool IsWindow(HWND window)
{
    return ::IsWindow(native(window)) != FALSE;
}

bool IsIconic(HWND window)
{
    return ::IsIconic(native(window)) != FALSE;
}

bool IsWindowVisible(HWND window)
{
    return ::IsWindowVisible(native(window)) != FALSE;
}

void WinExec(const std::string& commandLine, int showCmd)
{
    const UINT result = ::WinExec(commandLine.c_str(), UINT(showCmd));
    if (winExecObserver()) {
        WinExecLaunch launch;
        launch.commandLine = commandLine;
        launch.showCmd = showCmd;
        // WinExec names neither the program it found nor its process; above 31 it started one.
        launch.pid = result > 31 ? -1 : 0;
        winExecObserver()(launch);
    }
}

void setWinExecObserver(WinExecObserver observer)
{
    winExecObserver() = std::move(observer);
}

}  // namespace platform
