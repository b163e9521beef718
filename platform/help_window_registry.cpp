#include "help_window_registry.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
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
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace platform::help_windows {
namespace {

constexpr char kEntrySuffix[] = ".window";
// An entry file that cannot be read for this long is a leftover, not one being written.
constexpr qint64 kUnreadableGraceMs = 10000;
// An entry is a short line of JSON; a bigger file is not one.
constexpr qint64 kMaxEntryBytes = 64 * 1024;
// Once a later entry has answered, how much longer earlier ones still pending are waited for.
constexpr qint64 kSettleMs = 100;
// How soon a connection refused for a full queue is tried again.
constexpr int kRetryFullQueueMs = 20;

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
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat seen{};
    if (fd < 0) {
        // A link (refused by O_NOFOLLOW) is removed; the link, never what it names.
        if (errno == ELOOP && ::lstat(name.constData(), &seen) == 0 && S_ISLNK(seen.st_mode)) {
            ::unlink(name.constData());
            result.kind = EntryFile::Kind::Foreign;
        }
        return result;
    }
    struct stat opened{};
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
#else
    const QFileInfo info(path);
    if (!info.exists())
        return result;
    if (info.isSymLink() || !info.isFile() || info.size() > kMaxEntryBytes) {
        result.kind = EntryFile::Kind::Foreign;
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    result.bytes = file.read(kMaxEntryBytes);
    result.modifiedMs = info.lastModified().toMSecsSinceEpoch();
#endif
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
    const QStringList names = QDir(dir).entryList({QStringLiteral("*") + kEntrySuffix},
                                                  QDir::AllEntries | QDir::System | QDir::Hidden |
                                                      QDir::NoDotAndDotDot);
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

#ifdef Q_OS_UNIX
namespace {

// One request to one window over its socket, carried out without ever blocking.
struct Exchange {
    enum class Phase { Connecting, Waiting, Talking };
    sockaddr_un address{};
    int fd = -1;
    Phase phase = Phase::Connecting;
    QElapsedTimer retry;  // started when a full queue refused the connection
    QByteArray out;       // what is left to send
    QByteArray in;        // what has come back so far
};

bool socketAddress(const QString& socketName, sockaddr_un& address)
{
    // A name that is not a path lies in the temporary folder, as the local server puts it.
    const QString path = socketName.startsWith('/') ? socketName : QDir::tempPath() + '/' + socketName;
    const QByteArray bytes = QFile::encodeName(path);
    address.sun_family = AF_UNIX;
    if (bytes.isEmpty() || size_t(bytes.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    return true;
}

void closeExchange(Exchange& x)
{
    if (x.fd >= 0)
        ::close(x.fd);
    x.fd = -1;
}

// Starts or retries connecting; an answer when the exchange is over already.
std::optional<Answer> connectExchange(Exchange& x, bool connectOnly)
{
    x.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (x.fd < 0)
        return Answer{Answer::Status::Silent, {}};
    if (::connect(x.fd, reinterpret_cast<const sockaddr*>(&x.address), sizeof x.address) == 0) {
        x.phase = Exchange::Phase::Talking;
        if (connectOnly)
            return Answer{Answer::Status::Answered, {}};
        return std::nullopt;
    }
    const int error = errno;
    if (error == EINPROGRESS || error == EINTR) {
        x.phase = Exchange::Phase::Connecting;
        return std::nullopt;
    }
    closeExchange(x);
    if (error == EAGAIN) {  // the queue is full: try again shortly, if time allows
        x.phase = Exchange::Phase::Waiting;
        x.retry.start();
        return std::nullopt;
    }
    const bool gone = error == ENOENT || error == ECONNREFUSED || error == ENOTSOCK;
    return Answer{gone ? Answer::Status::Gone : Answer::Status::Silent, {}};
}

// Moves an exchange on after poll() reported `events` for it.
std::optional<Answer> stepExchange(Exchange& x, short events, bool connectOnly)
{
    if (x.phase == Exchange::Phase::Connecting) {
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(x.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            const bool gone = error == ECONNREFUSED || error == ENOENT;
            return Answer{gone ? Answer::Status::Gone : Answer::Status::Silent, {}};
        }
        x.phase = Exchange::Phase::Talking;
        if (connectOnly)
            return Answer{Answer::Status::Answered, {}};
    }
    if (!x.out.isEmpty() && (events & POLLOUT)) {
        const ssize_t n = ::send(x.fd, x.out.constData(), size_t(x.out.size()), MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return Answer{Answer::Status::Silent, {}};
        if (n > 0)
            x.out.remove(0, n);
    }
    if (events & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[kMaxLine + 1];
        const ssize_t n = ::recv(x.fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return Answer{Answer::Status::Silent, {}};  // the connection dropped unanswered
        if (n > 0)
            x.in.append(buffer, n);
        const qsizetype end = x.in.indexOf('\n');
        if (end >= 0 && end <= kMaxLine)
            return Answer{Answer::Status::Answered, x.in.left(end).trimmed()};
        if (x.in.size() > kMaxLine)
            return Answer{Answer::Status::Silent, {}};  // no line of ours is that long
    }
    return std::nullopt;
}

std::vector<Answer> exchangeAll(const std::vector<Entry>& entries, const QByteArray& verb,
                                QDeadlineTimer deadline, bool firstOnly)
{
    const bool connectOnly = verb.isEmpty();
    std::vector<std::optional<Answer>> answers(entries.size());
    std::vector<Exchange> exchanges(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        Exchange& x = exchanges[i];
        if (!socketAddress(entries[i].socketName, x.address)) {
            answers[i] = Answer{Answer::Status::Gone, {}};
            continue;
        }
        x.out = verb + '\n';
        answers[i] = connectExchange(x, connectOnly);
    }

    QDeadlineTimer settle = QDeadlineTimer::Forever;
    auto finished = [&] {
        if (!firstOnly)
            return std::all_of(answers.begin(), answers.end(), [](const auto& a) { return a.has_value(); });
        for (const auto& a : answers) {
            if (!a)
                return false;  // an earlier entry may still answer
            if (a->status == Answer::Status::Answered)
                return true;
        }
        return true;
    };

    std::vector<pollfd> fds;
    std::vector<size_t> owners;
    while (!finished()) {
        if (firstOnly && settle.isForever() &&
            std::any_of(answers.begin(), answers.end(),
                        [](const auto& a) { return a && a->status == Answer::Status::Answered; }))
            settle.setRemainingTime(kSettleMs);
        const QDeadlineTimer until = std::min(deadline, settle);
        if (until.hasExpired())
            break;
        fds.clear();
        owners.clear();
        qint64 wait = until.remainingTime();
        for (size_t i = 0; i < exchanges.size(); ++i) {
            Exchange& x = exchanges[i];
            if (answers[i])
                continue;
            if (x.phase == Exchange::Phase::Waiting) {
                if (x.retry.elapsed() >= kRetryFullQueueMs) {
                    answers[i] = connectExchange(x, connectOnly);
                    if (answers[i] || x.phase != Exchange::Phase::Waiting)
                        wait = 0;  // look at it again at once
                    continue;
                }
                wait = std::min<qint64>(wait, kRetryFullQueueMs - x.retry.elapsed());
                continue;
            }
            const short events = x.phase == Exchange::Phase::Connecting ? POLLOUT
                                 : x.out.isEmpty()                      ? POLLIN
                                                                        : short(POLLIN | POLLOUT);
            fds.push_back({x.fd, events, 0});
            owners.push_back(i);
        }
        if (fds.empty() && wait == 0)
            continue;
        const int ready = ::poll(fds.data(), nfds_t(fds.size()), int(std::clamp<qint64>(wait, 0, 1000)));
        if (ready < 0 && errno != EINTR)
            break;
        for (size_t k = 0; ready > 0 && k < fds.size(); ++k) {
            if (fds[k].revents != 0)
                answers[owners[k]] = stepExchange(exchanges[owners[k]], fds[k].revents, connectOnly);
        }
    }

    std::vector<Answer> result;
    result.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        closeExchange(exchanges[i]);
        result.push_back(answers[i].value_or(Answer{Answer::Status::Silent, {}}));
    }
    return result;
}

}  // namespace
#else
namespace {

// Elsewhere the local socket, one window after the other within the deadline.
std::vector<Answer> exchangeAll(const std::vector<Entry>& entries, const QByteArray& verb,
                                QDeadlineTimer deadline, bool firstOnly)
{
    std::vector<Answer> result(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        if (deadline.hasExpired())
            break;
        QLocalSocket socket;
        socket.connectToServer(entries[i].socketName);
        if (!socket.waitForConnected(int(deadline.remainingTime()))) {
            const auto error = socket.error();
            const bool gone =
                error == QLocalSocket::ServerNotFoundError || error == QLocalSocket::ConnectionRefusedError;
            result[i].status = gone ? Answer::Status::Gone : Answer::Status::Silent;
            continue;
        }
        if (verb.isEmpty()) {
            result[i].status = Answer::Status::Answered;
        } else {
            socket.write(verb + '\n');
            socket.flush();
            while (!socket.canReadLine() && socket.bytesAvailable() <= kMaxLine && !deadline.hasExpired() &&
                   socket.waitForReadyRead(int(deadline.remainingTime()))) {
            }
            if (socket.canReadLine())
                result[i] = {Answer::Status::Answered, socket.readLine(kMaxLine + 1).trimmed()};
        }
        if (firstOnly && result[i].status == Answer::Status::Answered)
            break;
    }
    return result;
}

}  // namespace
#endif

std::vector<Answer> requestEach(const std::vector<Entry>& entries, const QByteArray& verb,
                                QDeadlineTimer deadline, bool firstOnly)
{
    // Windows of this process answer at once, as calls; the others over their sockets.
    std::vector<Answer> answers(entries.size());
    std::vector<Entry> remote;
    std::vector<size_t> places;
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto local = localWindows().find(entries[i].handle);
        if (local == localWindows().end()) {
            remote.push_back(entries[i]);
            places.push_back(i);
            continue;
        }
        const RequestHandler handler = local->second;  // the call may unregister the window
        answers[i] = {Answer::Status::Answered, verb.isEmpty() ? QByteArray() : handler(verb)};
        if (firstOnly) {
            // Only the windows before this one are left to ask, and only for a short while.
            deadline = std::min(deadline, QDeadlineTimer(kSettleMs));
            break;
        }
    }
    const std::vector<Answer> remoteAnswers = exchangeAll(remote, verb, deadline, firstOnly);
    for (size_t k = 0; k < places.size(); ++k)
        answers[places[k]] = remoteAnswers[k];
    return answers;
}

Answer request(const Entry& entry, const QByteArray& verb, int timeoutMs)
{
    return requestEach({entry}, verb, QDeadlineTimer(timeoutMs)).front();
}

Answer::Status probe(const Entry& entry, int timeoutMs)
{
    return requestEach({entry}, QByteArray(), QDeadlineTimer(timeoutMs)).front().status;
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
