#include "window_service.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <string_view>

#include "platform/help_window_bus.h"

namespace help {

namespace bus = platform::help_bus;

// How long a new window waits for a bus that does not answer before it goes unoffered.
constexpr int kBusWaitMs = 1000;

// The window's interface on the bus: what the program reads of it and asks of it.
class HelpWindowAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.github.snedar.Snedar.Help.Window")
    Q_PROPERTY(QString ClassName READ className)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(bool Visible READ isVisible)
    Q_PROPERTY(bool Minimized READ isMinimized)
public:
    explicit HelpWindowAdaptor(HelpWindowService* service) : QDBusAbstractAdaptor(service), service_(service)
    {
        setAutoRelaySignals(false);
    }

    QString className() const { return service_->className(); }
    QString title() const { return window()->windowTitle(); }
    bool isVisible() const { return window()->isVisible(); }
    bool isMinimized() const { return window()->isMinimized(); }

public slots:
    void Restore() { window()->showNormal(); }
    void Minimize() { window()->showMinimized(); }
    void Maximize() { window()->showMaximized(); }
    void Show() { window()->show(); }
    void Hide() { window()->hide(); }
    void Raise()
    {
        window()->raise();
        window()->activateWindow();
    }
    // The offer ends before the answer goes out, so that a lookup made after it no longer
    // finds the window.
    bool Close()
    {
        if (!window()->close())
            return false;
        service_->withdraw();
        return true;
    }

private:
    QWidget* window() const { return service_->window(); }
    HelpWindowService* service_;
};

static_assert(std::string_view(bus::kInterface) == "io.github.snedar.Snedar.Help.Window");

HelpWindowService::HelpWindowService(QWidget* window, const QString& className)
    : QObject(window), window_(window), className_(className)
{
    static int windows = 0;
    connectionName_ = QStringLiteral("snedar-help-window-%1").arg(++windows);
    QDBusConnection connection = bus::connect(connectionName_, kBusWaitMs);
    if (!connection.isConnected())
        return;
    new HelpWindowAdaptor(this);
    const QString path = QString::fromLatin1(bus::kPath);
    if (!connection.registerObject(path, this, QDBusConnection::ExportAdaptors)) {
        QDBusConnection::disconnectFromBus(connectionName_);
        return;
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> queued =
        connection.interface()->registerService(QString::fromLatin1(bus::kService),
                                                QDBusConnectionInterface::QueueService,
                                                QDBusConnectionInterface::DontAllowReplacement);
    if (!queued.isValid() || queued.value() == QDBusConnectionInterface::ServiceNotRegistered) {
        connection.unregisterObject(path);
        QDBusConnection::disconnectFromBus(connectionName_);
        return;
    }
    offered_ = true;
    window_->installEventFilter(this);
}

HelpWindowService::~HelpWindowService()
{
    withdraw();
}

QString HelpWindowService::busName() const
{
    return offered_ ? QDBusConnection(connectionName_).baseService() : QString();
}

void HelpWindowService::withdraw()
{
    if (!offered_)
        return;
    offered_ = false;
    QDBusConnection connection(connectionName_);
    connection.interface()->unregisterService(QString::fromLatin1(bus::kService));
    connection.unregisterObject(QString::fromLatin1(bus::kPath));
    // The connection goes once the call in hand, if any, has been answered.
    const QString name = connectionName_;
    QTimer::singleShot(0, [name] { QDBusConnection::disconnectFromBus(name); });
}

bool HelpWindowService::eventFilter(QObject* watched, QEvent* event)
{
    // Whether the window accepts a close is known only once it has handled it.
    if (watched == window_ && event->type() == QEvent::Close)
        QTimer::singleShot(0, this, [this] {
            if (!window_->isVisible())
                withdraw();
        });
    return QObject::eventFilter(watched, event);
}

}  // namespace help

#include "window_service.moc"
