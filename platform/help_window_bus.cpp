#include "help_window_bus.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDBusError>
#include <QDeadlineTimer>
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::help_bus {

namespace {

// A unix socket by its name, as the bus library reaches it; false when the name cannot be one.
bool socketAt(const QByteArray& name, bool abstract, sockaddr_un& socket, socklen_t& length)
{
    const size_t offset = abstract ? 1 : 0;
    if (name.isEmpty() || offset + size_t(name.size()) >= sizeof socket.sun_path)
        return false;
    std::memset(&socket, 0, sizeof socket);
    socket.sun_family = AF_UNIX;
    std::memcpy(socket.sun_path + offset, name.constData(), size_t(name.size()));
    length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + size_t(name.size()) + (abstract ? 0 : 1));
    return true;
}

enum class Entry {
    Socket,    // a unix socket, in `socket`
    Unusable,  // a unix entry that names no socket to connect to: the bus library skips it
    Other,     // somewhere else (tcp, launched on demand)
};

// One entry of a bus address: its unix socket, named by path or abstract name.
Entry sessionSocket(const QByteArray& entry, sockaddr_un& socket, socklen_t& length)
{
    if (!entry.startsWith("unix:"))
        return Entry::Other;
    for (const QByteArray& pair : entry.mid(5).split(',')) {
        const bool abstract = pair.startsWith("abstract=");
        if (!abstract && !pair.startsWith("path="))
            continue;
        const QByteArray name = QByteArray::fromPercentEncoding(pair.mid(pair.indexOf('=') + 1));
        return socketAt(name, abstract, socket, length) ? Entry::Socket : Entry::Unusable;
    }
    return Entry::Unusable;
}

enum class Greeting { Answered, Silent, Unreachable };

// Greets the socket and waits for the start of an answer until `deadline`.
Greeting greet(const sockaddr_un& address, socklen_t length, const QDeadlineTimer& deadline)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Greeting::Answered;
    Greeting result = Greeting::Answered;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        // EAGAIN: its queue is full, and the bus library would wait in line
        result = errno == EAGAIN || errno == EINPROGRESS ? Greeting::Silent : Greeting::Unreachable;
    } else {
        const QByteArray greeting =
            QByteArray(1, '\0') + "AUTH EXTERNAL " + QByteArray::number(::getuid()).toHex() + "\r\n";
        bool answered = ::send(fd, greeting.constData(), size_t(greeting.size()), MSG_NOSIGNAL) < 0;
        while (!answered) {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, int(std::max<qint64>(0, deadline.remainingTime())));
            if (ready < 0 && errno == EINTR)
                continue;
            answered = ready != 0;  // an answer, an end or an error; none within the wait
            break;
        }
        result = answered ? Greeting::Answered : Greeting::Silent;
    }
    ::close(fd);
    return result;
}

// Whether the bus answers within `waitMs`: the start of a greeting, answered by a daemon
// that serves, not by one that hangs or is still starting with its socket already open.
// Making a connection waits for that answer without a bound, and holds every other
// connection of the process up meanwhile. The sockets are tried as the bus library tries
// them: the entries of DBUS_SESSION_BUS_ADDRESS in turn, past those it cannot reach, else
// the user's bus in the runtime folder. A bus that cannot be reached at all "answers":
// making the connection then fails at once, and says why; one somewhere else than on a unix
// socket is left to the bus library alone.
bool answers(int waitMs)
{
    const QDeadlineTimer deadline(waitMs);
    sockaddr_un address;
    socklen_t length = 0;
    const QByteArray variable = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (variable.isEmpty()) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        return runtime.isEmpty() || !socketAt(runtime + "/bus", false, address, length) ||
               greet(address, length, deadline) != Greeting::Silent;
    }
    for (const QByteArray& entry : variable.split(';')) {
        switch (sessionSocket(entry, address, length)) {
            case Entry::Other:
                return true;
            case Entry::Unusable:
                continue;
            case Entry::Socket:
                switch (greet(address, length, deadline)) {
                    case Greeting::Answered:
                        return true;
                    case Greeting::Silent:
                        return false;
                    case Greeting::Unreachable:
                        continue;
                }
        }
    }
    return true;
}

void tell(const QString& why)
{
    static bool told = false;
    if (told)
        return;
    told = true;
    std::fprintf(stderr, "%s: no session bus, help windows are not found or offered (%s)\n",
                 qPrintable(QCoreApplication::applicationName()), qPrintable(why));
}

}  // namespace

QDBusConnection connect(const QString& name, int waitMs, bool* made)
{
    QDBusConnection connection(name);
    if (made)
        *made = !connection.isConnected();
    if (connection.isConnected())
        return connection;
    // A connection that dropped (the bus restarted, or closed it) stays closed: start afresh.
    QDBusConnection::disconnectFromBus(name);
    if (!answers(waitMs)) {
        tell(QStringLiteral("the bus does not answer"));
        return connection;
    }
    connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    if (!connection.isConnected())
        tell(connection.lastError().message());
    return connection;
}

}  // namespace platform::help_bus
