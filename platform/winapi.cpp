/*
 * Turns window calls into short text requests to the processes that own the windows, found through
 * entries in a registry directory. FindWindowExA yields a handle; the other window calls take it
 * and read its entry again each time, so a handle whose window has gone simply finds nothing.
 * WinExec stands apart: it starts a process and returns without waiting for a window, so a lookup
 * right after it may still give 0.
 */
#include "winapi.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include "core/codepage.h"
#include "help_window_paths.h"
#include "help_window_registry.h"

namespace platform {

namespace hw = help_windows;

namespace {

// Every call has one deadline across all the windows it asks, so that no peer (one that
// never answers, floods, or keeps its connection queue full) holds the caller up longer.
// Help finds the viewer, restores it and brings it to the front: at most 1 s in all.
// Closing finds the viewer and asks it to close: at most 2 s in all.
constexpr int kLookupTimeoutMs = 400;
// Finding, restoring and fronting add up to 400 + 300 + 300 = 1000 ms; finding and closing to 400
// + 1600 = 2000 ms. Raising one value breaks the totals above.
constexpr int kRequestTimeoutMs = 300;
constexpr int kCloseTimeoutMs = 1600;

QString fromCp1251(const std::string& text)
{
    return QString::fromStdString(core::cp1251ToUtf8(text));
}

// Returned by reference so that setWinExecObserver can replace it in place; it starts out empty.
WinExecObserver& winExecObserver()
{
    static WinExecObserver observer;
    return observer;
}

// The registered entry of a handle, or nothing.
std::optional<hw::Entry> liveEntry(HWND window)
{
    if (window == 0)
        return std::nullopt;
    const QString dir = hw::registryDir();
    if (dir.isEmpty())
        return std::nullopt;
    return hw::readEntry(dir, window);
}

// Gone covers both a handle with no entry and a window that has died, whose entry is dropped here.
// After any other failure the entry stays, so a window that is merely slow can still be found
// later.
hw::Answer ask(HWND window, const char* verb, int timeoutMs = kRequestTimeoutMs)
{
    const auto entry = liveEntry(window);
    if (!entry)
        return {hw::Answer::Status::Gone, {}};
    hw::Answer answer = hw::request(*entry, verb, timeoutMs);
    if (answer.status == hw::Answer::Status::Gone)
        hw::removeEntry(hw::registryDir(), *entry);
    return answer;
}

// "<visible> <minimised> <active>", or nothing when the window does not answer.
std::optional<QList<QByteArray>> windowState(HWND window)
{
    const hw::Answer answer = ask(window, hw::kState);
    if (answer.status != hw::Answer::Status::Answered)
        return std::nullopt;
    // A reply such as "1 0 1" splits into three flags. Any other count is treated as no answer,
    // which keeps the callers' at(0) and at(1) within range.
    QList<QByteArray> flags = answer.text.split(' ');
    if (flags.size() != 3)
        return std::nullopt;
    return flags;
}

}  // namespace

HWND FindWindowExA(HWND parent, HWND childAfter, const std::string& className, const std::string& caption)
{
    if (parent != 0)
        return 0;
    // Started before the registry is read, so the time spent reading counts towards the limit too.
    const QDeadlineTimer deadline(kLookupTimeoutMs);
    const QString dir = hw::registryDir();
    const QString wantedClass = fromCp1251(className);
    const QString wantedCaption = fromCp1251(caption);
    // With entries 7, 8, 9 and childAfter 8, the first two are passed over and only 9 is
    // considered. A childAfter that is not registered leaves this false to the end, and the result
    // is 0.
    bool searching = childAfter == 0;
    std::vector<hw::Entry> candidates;
    for (const hw::Entry& entry : hw::readEntries(dir)) {
        if (!searching) {
            searching = entry.handle == childAfter;
            continue;
        }
        if ((!wantedClass.isEmpty() && entry.className != wantedClass) ||
            (!wantedCaption.isEmpty() && entry.caption != wantedCaption))
            continue;
        candidates.push_back(entry);
    }
    // A live window answers; one that is connected to but never answers is skipped.
    const std::vector<hw::Answer> answers = hw::requestEach(candidates, hw::kState, deadline, true);
    HWND found = 0;
    // Answers pair with candidates by index. The loop runs on after a match, so that dead entries
    // further down are removed as well.
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (answers[i].status == hw::Answer::Status::Gone)
            hw::removeEntry(dir, candidates[i]);
        else if (answers[i].status == hw::Answer::Status::Answered && found == 0)
            found = candidates[i].handle;
    }
    return found;
}

HWND FindWindowA(const std::string& className, const std::string& caption)
{
    return FindWindowExA(0, 0, className, caption);
}

void ShowWindow(HWND window, int cmd)
{
    const char* verb = nullptr;
    switch (cmd) {
        case SW_HIDE:
            verb = hw::kHide;
            break;
        case SW_SHOWNORMAL:
        case SW_RESTORE:
            verb = hw::kRestore;
            break;
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
            verb = hw::kMinimize;
            break;
        case SW_MAXIMIZE:
            verb = hw::kMaximize;
            break;
        case SW_SHOW:
            verb = hw::kShow;
            break;
        default:
            return;
    }
    ask(window, verb);
}

void SetForegroundWindow(HWND window)
{
    ask(window, hw::kFront);
}

void SendMessageA(HWND window, unsigned msg, int /*wParam*/, int /*lParam*/)
{
    if (msg == WM_CLOSE)
        ask(window, hw::kClose, kCloseTimeoutMs);
}

bool IsWindow(HWND window)
{
    const auto entry = liveEntry(window);
    // Unlike ask, this leaves the entry in place. A live window that does not answer in time also
    // counts as false.
    return entry && hw::probe(*entry, kRequestTimeoutMs) == hw::Answer::Status::Answered;
}

bool IsIconic(HWND window)
{
    const auto state = windowState(window);
    // The second flag is the minimised one: "1 1 0" makes both this and IsWindowVisible true. No
    // answer gives false.
    return state && state->at(1) == "1";
}

bool IsWindowVisible(HWND window)
{
    const auto state = windowState(window);
    return state && state->at(0) == "1";
}

void WinExec(const std::string& commandLine, int showCmd)
{
    WinExecLaunch launch;
    launch.commandLine = commandLine;
    launch.showCmd = showCmd;

    const help_windows::CommandLine parts = help_windows::splitCommandLine(fromCp1251(commandLine));
    launch.program = help_windows::findProgram(parts.program, QCoreApplication::applicationDirPath(),
                                               QDir::currentPath(), qEnvironmentVariable("PATH"));
    // An empty argument is left out, as the program would otherwise receive an empty string as its
    // argument.
    if (!parts.argument.isEmpty())
        launch.arguments << parts.argument;

    if (!launch.program.isEmpty()) {
        QProcess process;
        process.setProgram(launch.program);
        process.setArguments(launch.arguments);
        qint64 pid = 0;
        // Detached, the program outlives the local QProcess. The pid is copied only on success, so
        // a failed start leaves 0.
        if (process.startDetached(&pid))
            launch.pid = pid;
    }
    // Calling an empty std::function throws, hence the test. The observer runs before WinExec
    // returns, also when nothing was started.
    if (winExecObserver())
        winExecObserver()(launch);
}

void setWinExecObserver(WinExecObserver observer)
{
    winExecObserver() = std::move(observer);
}

}  // namespace platform
