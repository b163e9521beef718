// Local peers that misbehave on purpose, for tests of the help window registry: each listens
// on a socket of its own, served by a thread of its own, until it is destroyed.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hostile {

inline bool addressOf(const QString& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (size_t(name.size()) >= sizeof address.sun_path)
        return false;
    memcpy(address.sun_path, name.constData(), size_t(name.size()));
    return true;
}

// A client connection, non-blocking; -1 when connecting failed at once.
inline int connectTo(const QString& path)
{
    sockaddr_un address;
    if (!addressOf(path, address))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class Peer {
public:
    enum class Kind {
        Silent,      // accepts, reads, never answers
        Flooding,    // accepts and sends bytes without end, never a newline
        FullQueue,   // listens with a full connection queue and never accepts
        LookupOnly,  // answers the state request of a lookup, then nothing else
    };

    Peer(Kind kind, const QString& path) : kind_(kind)
    {
        sockaddr_un address;
        if (!addressOf(path, address))
            return;
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, kind == Kind::FullQueue ? 0 : 64) != 0) {
            ::close(listener_);
            listener_ = -1;
            return;
        }
        if (kind == Kind::FullQueue) {
            // Connections nobody accepts until one more is refused for want of room.
            for (int i = 0; i < 64; ++i) {
                const int fd = connectTo(path);
                if (fd < 0)
                    break;
                clients_.push_back(fd);
            }
            ready_ = connectTo(path) < 0;
            return;
        }
        ready_ = true;
        thread_ = std::thread([this] { run(); });
    }

    ~Peer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (int fd : clients_)
            ::close(fd);
        if (listener_ >= 0)
            ::close(listener_);
    }

    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Listening as its kind says (for a full queue: the queue is full).
    bool ready() const { return ready_; }

private:
    void run()
    {
        std::vector<int> accepted;
        std::vector<QByteArray> received;
        const QByteArray flood(4096, 'x');
        while (!stop_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (int fd : accepted)
                fds.push_back({fd, short(kind_ == Kind::Flooding ? POLLOUT : POLLIN), 0});
            if (::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd >= 0) {
                    accepted.push_back(fd);
                    received.emplace_back();
                }
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                const int fd = fds[i].fd;
                if (kind_ == Kind::Flooding && (fds[i].revents & POLLOUT)) {
                    (void)::send(fd, flood.constData(), size_t(flood.size()), MSG_NOSIGNAL);
                } else if (fds[i].revents & POLLIN) {
                    char buffer[512];
                    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                    if (n <= 0)
                        continue;
                    QByteArray& line = received[i - 1];
                    line.append(buffer, n);
                    if (kind_ == Kind::LookupOnly && line == "state\n")
                        (void)::send(fd, "1 0 1\n", 6, MSG_NOSIGNAL);
                    line.clear();
                }
            }
        }
        for (int fd : accepted)
            ::close(fd);
    }

    Kind kind_;
    int listener_ = -1;
    std::vector<int> clients_;
    bool ready_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Frees a reader blocked on one of the FIFOs after 10 s by opening it for writing, so that
// the test ends even when the registry blocks on them.
class FifoWatchdog {
public:
    explicit FifoWatchdog(std::vector<QString> paths) : paths_(std::move(paths))
    {
        thread_ = std::thread([this] {
            for (int tick = 0; !stop_; ++tick) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                for (const QString& path : paths_) {
                    if (tick < 200)
                        break;
                    const int fd =
                        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (fd >= 0)
                        ::close(fd);
                }
            }
        });
    }
    ~FifoWatchdog()
    {
        stop_ = true;
        thread_.join();
    }

private:
    std::vector<QString> paths_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace hostile
