// The registry's entry files: where they live, how they are written, read and removed.
#include "help_window_protocol.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>
#include <limits>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::help_windows {
namespace {

constexpr char kEntrySuffix[] = ".window";
// An entry file that cannot be read for this long is a leftover, not one being written.
constexpr qint64 kUnreadableGraceMs = 10000;
// An entry is a short line of JSON; a bigger file is not one.
constexpr qint64 kMaxEntryBytes = 64 * 1024;

constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr QFile::Permissions kGroupOrOther = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                             QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

QString userTag()
{
    return QString::number(::getuid());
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
    if (info.ownerId() != ::getuid())
        return false;
    if ((info.permissions() & kGroupOrOther) && !QFile::setPermissions(path, kOwnerOnly))
        return false;
    return true;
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

struct EntryFile {
    enum class Kind {
        Read,     // `bytes` holds the file
        Missing,  // no such file, or it could not be opened for now
        Foreign,  // not a regular file of a sane size: never one of ours (removed)
    };
    Kind kind = Kind::Missing;
    QByteArray bytes;
    qint64 modifiedMs = 0;
};

// Reads an entry file without following a link and without blocking: a FIFO swapped in for
// an entry would otherwise stop the caller until someone writes to it. What is not a regular
// file of a sane size is removed, as long as it is still the thing that was looked at.
EntryFile readEntryFile(const QString& path)
{
    EntryFile result;
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat seen {};
    if (fd < 0) {
        // A link (refused by O_NOFOLLOW) is removed; the link, never what it names.
        if (errno == ELOOP && ::lstat(name.constData(), &seen) == 0 && S_ISLNK(seen.st_mode)) {
            ::unlink(name.constData());
            result.kind = EntryFile::Kind::Foreign;
        }
        return result;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        ::close(fd);
        return result;
    }
    if (!S_ISREG(opened.st_mode) || opened.st_size > kMaxEntryBytes) {
        ::close(fd);
        if (::lstat(name.constData(), &seen) == 0 && seen.st_dev == opened.st_dev &&
            seen.st_ino == opened.st_ino && !S_ISDIR(seen.st_mode))
            ::unlink(name.constData());
        result.kind = EntryFile::Kind::Foreign;
        return result;
    }
    result.bytes.resize(qsizetype(opened.st_size));
    qsizetype got = 0;
    while (got < result.bytes.size()) {
        const ssize_t n = ::read(fd, result.bytes.data() + got, size_t(result.bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    result.bytes.truncate(got);
    result.modifiedMs = qint64(opened.st_mtim.tv_sec) * 1000 + opened.st_mtim.tv_nsec / 1000000;
    result.kind = EntryFile::Kind::Read;
    return result;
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
    const EntryFile file = readEntryFile(entryPath(dir, handle));
    if (file.kind != EntryFile::Kind::Read)
        return std::nullopt;
    return parseEntry(handle, file.bytes);
}

std::vector<Entry> readEntries(const QString& dir)
{
    std::vector<Entry> entries;
    if (dir.isEmpty())
        return entries;
    // Every kind of file, so that a FIFO or a link at an entry's name is seen and removed.
    const QStringList names =
        QDir(dir).entryList({QStringLiteral("*") + kEntrySuffix},
                            QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const QString& name : names) {
        const auto handle = handleFromFileName(name);
        if (!handle)
            continue;
        const EntryFile file = readEntryFile(dir + '/' + name);
        if (file.kind != EntryFile::Kind::Read)
            continue;
        if (auto entry = parseEntry(*handle, file.bytes))
            entries.push_back(std::move(*entry));
        else if (now - file.modifiedMs > kUnreadableGraceMs)
            QFile::remove(dir + '/' + name);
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

}  // namespace platform::help_windows
