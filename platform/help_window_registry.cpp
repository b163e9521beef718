#include "help_window_registry.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <map>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::help_windows {
namespace {

// Once a later entry has answered, how much longer earlier ones still pending are waited for.
constexpr qint64 kSettleMs = 100;
// How soon a connection refused for a full queue is tried again.
constexpr int kRetryFullQueueMs = 20;

std::map<Handle, RequestHandler>& localWindows()
{
    static std::map<Handle, RequestHandler> windows;
    return windows;
}

}  // namespace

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
        if (firstOnly && settle.isForever() && std::any_of(answers.begin(), answers.end(), [](const auto& a) {
                return a && a->status == Answer::Status::Answered;
            }))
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
