#include "help_window_bus.h"

#include <QCoreApplication>
#include <QDBusError>
#include <cstdio>

namespace platform::help_bus {

QDBusConnection connect(const QString& name, bool* made)
{
    QDBusConnection connection(name);
    if (made)
        *made = !connection.isConnected();
    if (connection.isConnected())
        return connection;
    // A connection that dropped (the bus restarted, or closed it) stays closed: start afresh.
    QDBusConnection::disconnectFromBus(name);
    connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    static bool told = false;
    if (!connection.isConnected() && !told) {
        told = true;
        std::fprintf(stderr, "%s: no session bus, help windows are not found or offered (%s)\n",
                     qPrintable(QCoreApplication::applicationName()),
                     qPrintable(connection.lastError().message()));
    }
    return connection;
}

}  // namespace platform::help_bus
