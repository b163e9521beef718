#include "registration.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>

#include "platform/help_window_registry.h"

namespace help {

namespace hw = platform::help_windows;

namespace {

// A request is one short line; a peer that sends more without a newline is dropped.
constexpr qint64 kMaxRequestLine = hw::kMaxLine;
// Connections held at once; a new one beyond this drops the oldest.
constexpr size_t kMaxConnections = 8;
// A connection with no request for this long is dropped.
constexpr int kIdleTimeoutMs = 2000;
// Answers a peer leaves unread beyond this drop it.
constexpr qint64 kMaxUnsentBytes = 4096;
constexpr char kIdleTimerName[] = "idle";

// Microseconds since the epoch, strictly increasing within this process, so that windows
// registered one after the other are found in that order.
qint64 registrationTime()
{
    static qint64 last = 0;
    const qint64 now = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    last = std::max(now, last + 1);
    return last;
}

}  // namespace

HelpWindowRegistration::HelpWindowRegistration(QWidget* window, const QString& className)
    : QObject(window), window_(window), className_(className)
{
    registerWindow();
    window_->installEventFilter(this);
}

HelpWindowRegistration::~HelpWindowRegistration()
{
    unregister();
}

void HelpWindowRegistration::registerWindow()
{
    dir_ = hw::registryDir();
    if (dir_.isEmpty())
        return;

    // The handle is a random number whose entry file did not exist yet: creating the file
    // claims it.
    platform::HWND handle = 0;
    for (int attempt = 0; attempt < 32 && handle == 0; ++attempt) {
        const platform::HWND candidate = QRandomGenerator::system()->bounded(1u, 0x7fffffffu);
        QFile claim(hw::entryPath(dir_, candidate));
        if (claim.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            handle = candidate;
    }
    if (handle == 0)
        return;

    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const QString id = QStringLiteral("%1").arg(static_cast<qulonglong>(handle), 8, 16, QLatin1Char('0'));
    const QString socketPath = dir_ + "/" + id + ".sock";
    QLocalServer::removeServer(socketPath);
    // A socket path too long for the system falls back to a name in the temporary folder.
    if (!server_->listen(socketPath) &&
        !server_->listen(
            QStringLiteral("snedar-help-%1-%2").arg(QCoreApplication::applicationPid()).arg(id))) {
        QFile::remove(hw::entryPath(dir_, handle));
        delete server_;
        server_ = nullptr;
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, &HelpWindowRegistration::accept);

    handle_ = handle;
    registeredAt_ = registrationTime();
    hw::addLocalWindow(handle_, [this](const QByteArray& verb) { return handleRequest(verb); });
    writeCaption();
}

void HelpWindowRegistration::writeCaption()
{
    if (handle_ == 0)
        return;
    hw::Entry entry;
    entry.handle = handle_;
    entry.className = className_;
    entry.caption = window_->windowTitle();
    entry.socketName = server_->fullServerName();
    entry.pid = QCoreApplication::applicationPid();
    entry.registeredAt = registeredAt_;
    hw::writeEntry(dir_, entry);
}

void HelpWindowRegistration::unregister()
{
    if (handle_ == 0)
        return;
    hw::removeLocalWindow(handle_);
    QFile::remove(hw::entryPath(dir_, handle_));
    server_->close();
    handle_ = 0;
}

void HelpWindowRegistration::accept()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (connections_.size() >= kMaxConnections)
            drop(connections_.front());
        connections_.push_back(socket);
        auto* idle = new QTimer(socket);
        idle->setObjectName(kIdleTimerName);
        idle->setSingleShot(true);
        connect(idle, &QTimer::timeout, this, [this, socket] { drop(socket); });
        idle->start(kIdleTimeoutMs);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { serve(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { drop(socket); });
        if (socket->bytesAvailable() > 0)
            serve(socket);
    }
}

// Lets a connection go, whatever state it is in; safe to call more than once.
void HelpWindowRegistration::drop(QLocalSocket* socket)
{
    const auto it = std::find(connections_.begin(), connections_.end(), socket);
    if (it == connections_.end())
        return;
    connections_.erase(it);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void HelpWindowRegistration::serve(QLocalSocket* socket)
{
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine(kMaxRequestLine + 2);
        if (!line.endsWith('\n')) {
            drop(socket);
            return;
        }
        const QByteArray answer = handleRequest(line.trimmed());
        if (std::find(connections_.begin(), connections_.end(), socket) == connections_.end())
            return;  // the request ended the registration, or the peer went meanwhile
        socket->write(answer + '\n');
        socket->flush();
        if (auto* idle = socket->findChild<QTimer*>(kIdleTimerName, Qt::FindDirectChildrenOnly))
            idle->start(kIdleTimeoutMs);
    }
    if (socket->bytesAvailable() > kMaxRequestLine || socket->bytesToWrite() > kMaxUnsentBytes)
        drop(socket);
}

QByteArray HelpWindowRegistration::handleRequest(const QByteArray& verb)
{
    if (verb == hw::kRestore)
        window_->showNormal();
    else if (verb == hw::kMinimize)
        window_->showMinimized();
    else if (verb == hw::kMaximize)
        window_->showMaximized();
    else if (verb == hw::kShow)
        window_->show();
    else if (verb == hw::kHide)
        window_->hide();
    else if (verb == hw::kFront) {
        window_->raise();
        window_->activateWindow();
    } else if (verb == hw::kClose) {
        if (!window_->close())
            return "kept";
        unregister();
        return "closed";
    } else if (verb == hw::kState) {
        return QByteArray::number(window_->isVisible()) + ' ' + QByteArray::number(window_->isMinimized()) +
               ' ' + QByteArray::number(window_->isActiveWindow());
    } else {
        return "unknown";
    }
    return "ok";
}

bool HelpWindowRegistration::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_) {
        if (event->type() == QEvent::WindowTitleChange) {
            writeCaption();
        } else if (event->type() == QEvent::Close) {
            // Whether the window accepts the close is known only after it has handled it.
            QTimer::singleShot(0, this, [this] {
                if (!window_->isVisible())
                    unregister();
            });
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace help
