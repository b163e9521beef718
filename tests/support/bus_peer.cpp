// bus_peer: a peer on the session bus that queues for the help viewer's name and then answers
// as it is told to, for tests and the benchmark. It prints "ready" once it is in the queue.
//
//   bus_peer <how> [--title T] [--class C] [--ms N] [--mib N]
//
//   window        a well-behaved window: answers its properties, obeys its methods, closes
//   silent        takes every call and never answers
//   slow          answers as a window after --ms N
//   lookup-only   answers its properties, never a method
//   dies          ends itself on the first call, unanswered
//   error         answers every call with an error
//   not-a-map     answers the properties with a plain string
//   wrong-types   answers the properties with a number for the class name
//   missing       answers the properties without the title
//   huge          answers the properties with a title of --mib N MiB
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QTimer>
#include <QVariantMap>
#include <cstdio>
#include <unistd.h>

#include "platform/help_window_bus.h"

namespace {

namespace bus = platform::help_bus;

struct Options {
    QString how;
    QString title = QString::fromUtf8("Снедарь");
    QString className = QStringLiteral("HH Parent");
    int ms = 0;
    int mib = 0;
};

class Peer : public QDBusVirtualObject {
public:
    explicit Peer(Options o) : o_(std::move(o)) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const bool properties = message.member() == QLatin1String("GetAll");
        if (o_.how == "silent" || (o_.how == "lookup-only" && !properties))
            return true;
        if (o_.how == "dies")
            ::_exit(0);
        if (o_.how == "error") {
            connection.send(message.createErrorReply(QDBusError::Failed, QStringLiteral("no")));
            return true;
        }
        const QDBusMessage reply = properties ? propertiesReply(message) : methodReply(message);
        if (o_.how == "slow") {
            QDBusConnection c = connection;
            QTimer::singleShot(o_.ms, [c, reply]() mutable { c.send(reply); });
        } else {
            connection.send(reply);
        }
        if (message.member() == QLatin1String("Close"))
            QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        return true;
    }

private:
    QDBusMessage propertiesReply(const QDBusMessage& message) const
    {
        if (o_.how == "not-a-map")
            return message.createReply(o_.className);
        QVariantMap p;
        p.insert(bus::kClassName, o_.className);
        p.insert(bus::kTitle, o_.title);
        p.insert(bus::kVisible, visible_);
        p.insert(bus::kMinimized, minimized_);
        if (o_.how == "wrong-types")
            p.insert(bus::kClassName, 7);
        if (o_.how == "missing")
            p.remove(bus::kTitle);
        if (o_.how == "huge")
            p.insert(bus::kTitle, QString(qsizetype(o_.mib) * 1024 * 1024, QLatin1Char('x')));
        return message.createReply(QVariant(p));
    }

    QDBusMessage methodReply(const QDBusMessage& message)
    {
        const QString m = message.member();
        if (m == QLatin1String("Minimize"))
            minimized_ = true;
        else if (m == QLatin1String("Restore") || m == QLatin1String("Show") ||
                 m == QLatin1String("Maximize"))
            minimized_ = false, visible_ = true;
        else if (m == QLatin1String("Hide"))
            visible_ = false;
        else if (m == QLatin1String("Close"))
            return message.createReply(true);
        return message.createReply();
    }

    Options o_;
    bool visible_ = true;
    bool minimized_ = false;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    Options o;
    o.how = args.value(1);
    for (int i = 2; i + 1 < args.size(); i += 2) {
        if (args[i] == "--title")
            o.title = args[i + 1];
        else if (args[i] == "--class")
            o.className = args[i + 1];
        else if (args[i] == "--ms")
            o.ms = args[i + 1].toInt();
        else if (args[i] == "--mib")
            o.mib = args[i + 1].toInt();
    }
    QDBusConnection connection = QDBusConnection::sessionBus();
    Peer peer(o);
    if (!connection.isConnected() ||
        !connection.registerVirtualObject(QString::fromLatin1(bus::kPath), &peer) ||
        !connection.interface()
             ->registerService(QString::fromLatin1(bus::kService), QDBusConnectionInterface::QueueService,
                               QDBusConnectionInterface::DontAllowReplacement)
             .isValid()) {
        std::fprintf(stderr, "bus_peer: cannot queue on the session bus\n");
        return 2;
    }
    std::printf("ready %s\n", qPrintable(connection.baseService()));
    std::fflush(stdout);
    return app.exec();
}
