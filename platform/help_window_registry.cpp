#include "help_window_registry.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>
#include <limits>
#include <map>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace platform::help_windows {
namespace {

constexpr char kEntrySuffix[] = ".window";
constexpr int kConnectTimeoutMs = 1000;
// An entry file that cannot be read for this long is a leftover, not one being written.
constexpr qint64 kUnreadableGraceMs = 10000;

constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr QFile::Permissions kGroupOrOther = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                             QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

QString userTag()
{
#ifdef Q_OS_UNIX
    return QString::number(::getuid());
#else
    return qEnvironmentVariable("USERNAME", QStringLiteral("user"));
#endif
}

// A folder of ours alone: made 0700 when missing; refused when it is a link, not a folder,
// or another user's.
bool ensurePrivateDir(const QString& path)
{
    QFileInfo info(path);
    if (!info.exists() && !QDir().mkdir(path, kOwnerOnly) && !QFileInfo::exists(path))
        return false;
    info.refresh();
    if (info.isSymLink() || !info.isDir())
        return false;
#ifdef Q_OS_UNIX
    if (info.ownerId() != ::getuid())
        return false;
#endif
    if ((info.permissions() & kGroupOrOther) && !QFile::setPermissions(path, kOwnerOnly))
        return false;
    return true;
}

std::map<Handle, RequestHandler>& localWindows()
{
    static std::map<Handle, RequestHandler> windows;
    return windows;
}

std::optional<Entry> parseEntry(Handle handle, const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    if (!o.value("class").isString() || !o.value("caption").isString() || !o.value("socket").isString())
        return std::nullopt;
    Entry e;
    e.handle = handle;
    e.className = o.value("class").toString();
    e.caption = o.value("caption").toString();
    e.socketName = o.value("socket").toString();
    e.pid = static_cast<qint64>(o.value("pid").toDouble());
    e.registeredAt = static_cast<qint64>(o.value("registered").toDouble());
    if (e.socketName.isEmpty())
        return std::nullopt;
    return e;
}

std::optional<Handle> handleFromFileName(const QString& fileName)
{
    if (!fileName.endsWith(QLatin1String(kEntrySuffix)))
        return std::nullopt;
    bool ok = false;
    const qulonglong value = fileName.chopped(int(sizeof kEntrySuffix - 1)).toULongLong(&ok, 16);
    if (!ok || value == 0 || value > std::numeric_limits<Handle>::max())
        return std::nullopt;
    return static_cast<Handle>(value);
}

}  // namespace

QString registryDir()
{
    QString base = qEnvironmentVariable("SNEDAR_RUNTIME_DIR");
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const QString dir = base.isEmpty() ? QDir::tempPath() + "/snedar-help-windows-" + userTag()
                                       : base + "/snedar-help-windows";
    return ensurePrivateDir(dir) ? dir : QString();
}

QString entryPath(const QString& dir, Handle handle)
{
    return QStringLiteral("%1/%2%3")
        .arg(dir)
        .arg(static_cast<qulonglong>(handle), 8, 16, QLatin1Char('0'))
        .arg(QLatin1String(kEntrySuffix));
}

std::optional<Entry> readEntry(const QString& dir, Handle handle)
{
    QFile file(entryPath(dir, handle));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parseEntry(handle, file.readAll());
}

std::vector<Entry> readEntries(const QString& dir)
{
    std::vector<Entry> entries;
    if (dir.isEmpty())
        return entries;
    const QFileInfoList files = QDir(dir).entryInfoList({QStringLiteral("*") + kEntrySuffix}, QDir::Files);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const QFileInfo& info : files) {
        const auto handle = handleFromFileName(info.fileName());
        if (!handle)
            continue;
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        if (auto entry = parseEntry(*handle, file.readAll()))
            entries.push_back(std::move(*entry));
        else if (now - info.lastModified().toMSecsSinceEpoch() > kUnreadableGraceMs)
            QFile::remove(info.filePath());
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.registeredAt != b.registeredAt ? a.registeredAt < b.registeredAt : a.handle < b.handle;
    });
    return entries;
}

bool writeEntry(const QString& dir, const Entry& entry)
{
    QJsonObject o;
    o.insert("class", entry.className);
    o.insert("caption", entry.caption);
    o.insert("socket", entry.socketName);
    o.insert("pid", static_cast<double>(entry.pid));
    o.insert("registered", static_cast<double>(entry.registeredAt));
    QSaveFile file(entryPath(dir, entry.handle));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
    return file.commit();
}

void removeEntry(const QString& dir, const Entry& entry)
{
    QFile::remove(entryPath(dir, entry.handle));
    const QFileInfo socket(entry.socketName);
    if (socket.isAbsolute() && socket.absolutePath() == QFileInfo(dir).absoluteFilePath())
        QFile::remove(socket.absoluteFilePath());
}

Answer request(const Entry& entry, const QByteArray& verb, int timeoutMs)
{
    const auto local = localWindows().find(entry.handle);
    if (local != localWindows().end()) {
        const RequestHandler handler = local->second;  // the call may unregister the window
        return {Answer::Status::Answered, handler(verb)};
    }

    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(entry.socketName);
    if (!socket.waitForConnected(std::min(timeoutMs, kConnectTimeoutMs))) {
        const auto error = socket.error();
        const bool gone =
            error == QLocalSocket::ServerNotFoundError || error == QLocalSocket::ConnectionRefusedError;
        return {gone ? Answer::Status::Gone : Answer::Status::Silent, {}};
    }
    socket.write(verb + '\n');
    socket.flush();
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
    }
    if (!socket.canReadLine())
        return {Answer::Status::Silent, {}};
    return {Answer::Status::Answered, socket.readLine().trimmed()};
}

Answer::Status probe(const Entry& entry)
{
    if (localWindows().count(entry.handle))
        return Answer::Status::Answered;
    QLocalSocket socket;
    socket.connectToServer(entry.socketName);
    if (socket.waitForConnected(kConnectTimeoutMs)) {
        socket.abort();
        return Answer::Status::Answered;
    }
    const auto error = socket.error();
    return error == QLocalSocket::ServerNotFoundError || error == QLocalSocket::ConnectionRefusedError
               ? Answer::Status::Gone
               : Answer::Status::Silent;
}

void addLocalWindow(Handle handle, RequestHandler handler)
{
    localWindows()[handle] = std::move(handler);
}

void removeLocalWindow(Handle handle)
{
    localWindows().erase(handle);
}

}  // namespace platform::help_windows
