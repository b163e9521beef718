#include "winapi.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QVariantMap>
#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "bus_answers.h"
#include "core/codepage.h"
#include "help_window_bus.h"
#include "help_window_paths.h"

namespace platform {

namespace {

// No peer holds the window up longer than the bounds in winapi.h (silent, slow, huge or
// malformed answers, dying mid-call), each call's within its command's budget.
// Windows asked at once by a lookup: the first ones queued, enough for every viewer a user
// opens, and a bound on what a peer that queues many names can make a lookup send.
constexpr qsizetype kMostAsked = 8;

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

int remainingMs(const QDeadlineTimer& deadline)
{
    return int(std::max<qint64>(1, deadline.remainingTime()));
}

// A window is the bus connection that offers it. Its unique name is never given to another
// connection while the bus runs, so a handle numbers the names in the order they were seen.
// A bus that restarts gives its names out again from the start: the names seen on the one
// before are forgotten, their handles name no window, and no number is given twice.
class Handles {
public:
    HWND of(const QString& name)
    {
        const auto [it, added] = byName_.try_emplace(name, HWND(names_.size() + 1));
        if (added)
            names_.push_back(name);
        return it->second;
    }
    QString nameOf(HWND window) const
    {
        return window > 0 && window <= names_.size() ? names_[window - 1] : QString();
    }
    // The bus now reached, by its id; an empty id is a bus that could not be told apart.
    void onBus(const QString& id)
    {
        if (!id.isEmpty() && id == busId_)
            return;
        busId_ = id;
        byName_.clear();
        std::fill(names_.begin(), names_.end(), QString());
    }

private:
    std::map<QString, HWND> byName_;
    std::vector<QString> names_;
    QString busId_;
};

Handles& handles()
{
    static Handles h;
    return h;
}

// A call to the bus itself.
QDBusMessage toBusDaemon(const QString& method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                          QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus"), method);
}

// The program's connection to the bus. When it had to be made anew, the bus is asked which
// it is, so that the handles of windows on a bus gone are not taken for windows on this one.
QDBusConnection bus(const QDeadlineTimer& deadline)
{
    bool made = false;
    QDBusConnection connection =
        help_bus::connect(QStringLiteral("snedar-help-windows"), remainingMs(deadline), &made);
    if (made && connection.isConnected()) {
        const auto reply = bus_answers::call(connection, toBusDaemon(QStringLiteral("GetId")), deadline);
        handles().onBus(reply && reply->type() == QDBusMessage::ReplyMessage && reply->signature() == QLatin1String("s")
                            ? reply->arguments().value(0).toString()
                            : QString());
    }
    return connection;
}

struct WindowState {
    QString className;
    QString title;
    bool visible = false;
    bool minimized = false;
};

// The window's properties from the answer to Properties.GetAll, or nothing when the answer
// is an error or not in the shape of a window's.
std::optional<WindowState> windowFrom(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("a{sv}"))
        return std::nullopt;
    const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().value(0));
    auto has = [&](const char* name, QMetaType::Type type) {
        return properties.value(QLatin1String(name)).metaType().id() == type;
    };
    if (!has(help_bus::kClassName, QMetaType::QString) || !has(help_bus::kTitle, QMetaType::QString) ||
        !has(help_bus::kVisible, QMetaType::Bool) || !has(help_bus::kMinimized, QMetaType::Bool))
        return std::nullopt;
    return WindowState{properties.value(QLatin1String(help_bus::kClassName)).toString(),
                       properties.value(QLatin1String(help_bus::kTitle)).toString(),
                       properties.value(QLatin1String(help_bus::kVisible)).toBool(),
                       properties.value(QLatin1String(help_bus::kMinimized)).toBool()};
}

QDBusMessage askProperties(const QString& owner)
{
    QDBusMessage message = QDBusMessage::createMethodCall(owner, QLatin1String(help_bus::kPath),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("GetAll"));
    message << QString::fromLatin1(help_bus::kInterface);
    return message;
}

// The connections queued for the viewer's name, the window opened first first.
QStringList queuedOwners(QDBusConnection& connection, const QDeadlineTimer& deadline)
{
    QDBusMessage message = toBusDaemon(QStringLiteral("ListQueuedOwners"));
    message << QString::fromLatin1(help_bus::kService);
    const auto reply = bus_answers::call(connection, message, deadline);
    if (!reply || reply->type() != QDBusMessage::ReplyMessage || reply->signature() != QLatin1String("as"))
        return {};
    return reply->arguments().value(0).toStringList();
}

std::optional<WindowState> stateOf(HWND window)
{
    const QDeadlineTimer deadline = WindowCallBudget::deadlineFor(kLookupMs);
    if (deadline.hasExpired())
        return std::nullopt;
    QDBusConnection connection = bus(deadline);
    const QString name = handles().nameOf(window);
    if (name.isEmpty() || !connection.isConnected())
        return std::nullopt;
    const auto reply = bus_answers::call(connection, askProperties(name), deadline);
    return reply ? windowFrom(*reply) : std::nullopt;
}

// Calls one of the window's methods and waits for its answer, at most `timeoutMs`.
void callWindow(HWND window, const char* method, int timeoutMs)
{
    const QDeadlineTimer deadline = WindowCallBudget::deadlineFor(timeoutMs);
    if (deadline.hasExpired())
        return;
    QDBusConnection connection = bus(deadline);
    const QString name = handles().nameOf(window);
    if (name.isEmpty() || !connection.isConnected())
        return;
    bus_answers::call(connection,
                      QDBusMessage::createMethodCall(name, QLatin1String(help_bus::kPath),
                                                     QLatin1String(help_bus::kInterface), QLatin1String(method)),
                      deadline);
}

}  // namespace

HWND FindWindowExA(HWND parent, HWND childAfter, const std::string& className, const std::string& caption)
{
    if (parent != 0)
        return 0;
    const QDeadlineTimer deadline = WindowCallBudget::deadlineFor(kLookupMs);
    if (deadline.hasExpired())
        return 0;
    QDBusConnection connection = bus(deadline);
    if (!connection.isConnected())
        return 0;
    QStringList owners = queuedOwners(connection, deadline);
    if (childAfter != 0) {
        const qsizetype after = owners.indexOf(handles().nameOf(childAfter));
        owners = after < 0 ? QStringList() : owners.mid(after + 1);
    }
    owners = owners.mid(0, kMostAsked);

    // Every window is asked at once, all within the one deadline; the answers that came by
    // then are taken in the order the windows were opened, each as soon as those before it
    // are known. One that had not come by then is no window, and is never read.
    bus_answers::Answers answers(deadline);
    for (const QString& owner : owners)
        answers.ask(connection, askProperties(owner));
    const QString wantedClass = fromCp1251(className);
    const QString wantedCaption = fromCp1251(caption);
    for (qsizetype i = 0; i < owners.size(); ++i) {
        const auto reply = answers.take(std::size_t(i));
        const auto window = reply ? windowFrom(*reply) : std::nullopt;
        if (window && (wantedClass.isEmpty() || window->className == wantedClass) &&
            (wantedCaption.isEmpty() || window->title == wantedCaption))
            return handles().of(owners[i]);
    }
    return 0;
}

HWND FindWindowA(const std::string& className, const std::string& caption)
{
    return FindWindowExA(0, 0, className, caption);
}

void ShowWindow(HWND window, int cmd)
{
    const char* method = nullptr;
    switch (cmd) {
        case SW_HIDE:
            method = "Hide";
            break;
        case SW_SHOWNORMAL:
        case SW_RESTORE:
            method = "Restore";
            break;
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
            method = "Minimize";
            break;
        case SW_MAXIMIZE:
            method = "Maximize";
            break;
        case SW_SHOW:
            method = "Show";
            break;
        default:
            return;
    }
    callWindow(window, method, kShowMs);
}

void SetForegroundWindow(HWND window)
{
    callWindow(window, "Raise", kShowMs);
}

void SendMessageA(HWND window, unsigned msg, int /*wParam*/, int /*lParam*/)
{
    if (msg == WM_CLOSE)
        callWindow(window, "Close", kCloseMs);
}

bool IsWindow(HWND window)
{
    return stateOf(window).has_value();
}

bool IsIconic(HWND window)
{
    const auto state = stateOf(window);
    return state && state->minimized;
}

bool IsWindowVisible(HWND window)
{
    const auto state = stateOf(window);
    return state && state->visible;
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
