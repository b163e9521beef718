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

// The socket of the session bus, as libdbus finds it: the first unix entry of the address in
// DBUS_SESSION_BUS_ADDRESS, else the user's bus in the runtime folder. Empty when the bus is
// somewhere else (tcp, launched on demand), which is then left to libdbus alone.
bool sessionSocket(sockaddr_un& socket, socklen_t& length)
{
    QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty() && !qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        address = "unix:path=" + qgetenv("XDG_RUNTIME_DIR") + "/bus";
    const QByteArray entry = address.split(';').value(0);
    if (!entry.startsWith("unix:"))
        return false;
    for (const QByteArray& pair : entry.mid(5).split(',')) {
        const bool abstract = pair.startsWith("abstract=");
        if (!abstract && !pair.startsWith("path="))
            continue;
        const QByteArray name = QByteArray::fromPercentEncoding(pair.mid(pair.indexOf('=') + 1));
        const size_t offset = abstract ? 1 : 0;
        if (name.isEmpty() || offset + size_t(name.size()) >= sizeof socket.sun_path)
            return false;
        std::memset(&socket, 0, sizeof socket);
        socket.sun_family = AF_UNIX;
        std::memcpy(socket.sun_path + offset, name.constData(), size_t(name.size()));
        length =
            socklen_t(offsetof(sockaddr_un, sun_path) + offset + size_t(name.size()) + (abstract ? 0 : 1));
        return true;
    }
    return false;
}

// Whether the bus answers within `waitMs`: the start of a greeting, answered by a daemon
// that serves, not by one that hangs or is still starting with its socket already open.
// Making a connection waits for that answer without a bound, and holds every other
// connection of the process up meanwhile. A bus that cannot be reached at all "answers":
// making the connection then fails at once, and says why.
bool answers(int waitMs)
{
    sockaddr_un address;
    socklen_t length = 0;
    if (!sessionSocket(address, length))
        return true;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return true;
    bool answered = true;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        answered = errno != EAGAIN && errno != EINPROGRESS;  // EAGAIN: its queue is full
    } else {
        const QByteArray greeting =
            QByteArray(1, '\0') + "AUTH EXTERNAL " + QByteArray::number(::getuid()).toHex() + "\r\n";
        const QDeadlineTimer deadline(waitMs);
        answered = ::send(fd, greeting.constData(), size_t(greeting.size()), MSG_NOSIGNAL) < 0;
        while (!answered) {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, int(std::max<qint64>(0, deadline.remainingTime())));
            if (ready < 0 && errno == EINTR)
                continue;
            answered = ready != 0;  // an answer, an end or an error; none within the wait
            break;
        }
    }
    ::close(fd);
    return answered;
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
