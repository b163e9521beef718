// Making the connection to the session bus against sockets that are not a serving bus: the
// address as the bus library reads it, and peers that take the connection and never answer.
#include "platform/help_window_bus.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace bus = platform::help_bus;

// A socket that takes every connection and says nothing, as a bus daemon that hangs; it lets
// them go after `holdMs`, so that a connection that waits for it ends, late.
class SilentBus {
public:
    SilentBus(const QByteArray& path, bool abstract, int holdMs = 3000)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const size_t offset = abstract ? 1 : 0;
        std::memcpy(a.sun_path + offset, path.constData(), size_t(path.size()));
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + size_t(path.size()));
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), length) == 0 && ::listen(fd_, 16) == 0;
        thread_ = std::thread([this, holdMs] {
            QElapsedTimer clock;
            clock.start();
            std::vector<std::pair<int, qint64>> taken;  // each connection, and when it came
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 20) == 1) {
                    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c >= 0)
                        taken.emplace_back(c, clock.elapsed());
                }
                std::erase_if(taken, [&](const auto& t) {
                    return clock.elapsed() - t.second > holdMs && ::close(t.first) == 0;
                });
            }
            for (const auto& t : taken)
                ::close(t.first);
        });
    }
    ~SilentBus()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    bool ok() const { return ok_; }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The environment the bus library reads, put back after the test.
class Environment {
public:
    Environment() : address_(qgetenv("DBUS_SESSION_BUS_ADDRESS")), runtime_(qgetenv("XDG_RUNTIME_DIR")) {}
    ~Environment()
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", address_);
        qputenv("XDG_RUNTIME_DIR", runtime_);
    }

private:
    QByteArray address_, runtime_;
};

// However the address names the silent socket, the connection is not made and nothing waits
// for it much past the caller's wait.
TEST(SessionBusConnect, SilentBusHoldsNothingUpWhereverTheAddressPutsIt)
{
    const Environment environment;
    QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/bus, dir;%-XXXXXX"));
    ASSERT_TRUE(tmp.isValid());
    const QByteArray dir = QFile::encodeName(tmp.path());
    const QByteArray path = dir + "/bus";
    const QByteArray abstractName = "snedar-silent-" + QByteArray::number(::getpid());
    const SilentBus silent(path, false);
    const SilentBus silentAbstract(abstractName, true);
    ASSERT_TRUE(silent.ok());
    ASSERT_TRUE(silentAbstract.ok());
    const QByteArray encoded = path.toPercentEncoding("/");

    const struct Case {
        const char* name;
        QByteArray address;  // null: unset, the bus in XDG_RUNTIME_DIR
    } cases[] = {
        {"path", "unix:path=" + encoded},
        {"path with a guid before it", "unix:guid=0123456789abcdef0123456789abcdef,path=" + encoded},
        {"abstract", "unix:abstract=" + abstractName},
        {"after a socket that is not there", "unix:path=/nonexistent/snedar-bus;unix:path=" + encoded},
        {"in the runtime folder", QByteArray()},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.address.isNull()) {
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
            qputenv("XDG_RUNTIME_DIR", dir);
        } else {
            qputenv("DBUS_SESSION_BUS_ADDRESS", c.address);
        }
        QElapsedTimer timer;
        timer.start();
        const QString name = QStringLiteral("silent-bus-%1").arg(++n);
        const QDBusConnection connection = bus::connect(name, 90);
        EXPECT_LT(timer.elapsed(), 1000);
        EXPECT_FALSE(connection.isConnected());
        QDBusConnection::disconnectFromBus(name);
    }
}

}  // namespace
