// The viewer's side of the bus, in this process: windows queued for the viewers' name in the
// order they were offered, their properties and Close as the program reads and calls them,
// and the offer ending with the window. The calls go out through a connection of the test's
// own, answered while the test waits, as the window's process answers them.
#include "help/window_service.h"

#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

#include "platform/help_window_bus.h"

namespace {

namespace bus = platform::help_bus;

QDBusMessage ask(const QDBusMessage& message)
{
    const QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(message, 5000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return call.isFinished(); }, 5000));
    return call.reply();
}

QStringList queue()
{
    QDBusMessage m = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "ListQueuedOwners");
    m << QString::fromLatin1(bus::kService);
    const QDBusMessage reply = ask(m);
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toStringList()
                                                      : QStringList();
}

QVariant property(const help::HelpWindowService& service, const char* name)
{
    QDBusMessage m = QDBusMessage::createMethodCall(service.busName(), bus::kPath,
                                                    "org.freedesktop.DBus.Properties", "Get");
    m << QString::fromLatin1(bus::kInterface) << QString::fromLatin1(name);
    return ask(m).arguments().value(0).value<QDBusVariant>().variant();
}

class Stubborn : public QWidget {
protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

// A shown window with its service, as the viewer's main() makes them.
template <typename Window = QWidget>
std::unique_ptr<Window> offered(const char* title)
{
    auto w = std::make_unique<Window>();
    w->setWindowTitle(QString::fromUtf8(title));
    w->show();
    new help::HelpWindowService(w.get(), QStringLiteral("HH Parent"));
    return w;
}

help::HelpWindowService& serviceOf(QWidget& w)
{
    return *w.findChild<help::HelpWindowService*>();
}

TEST(WindowService, TheOfferEndsWhenTheUserClosesOrDestroysTheWindow)
{
    auto first = offered("Снедарь");
    auto second = offered("Снедарь");
    const QString firstName = serviceOf(*first).busName(), secondName = serviceOf(*second).busName();
    ASSERT_TRUE(serviceOf(*first).isOffered());
    ASSERT_FALSE(firstName.isEmpty());
    EXPECT_EQ(queue(), QStringList({firstName, secondName}));

    EXPECT_EQ(property(serviceOf(*first), bus::kClassName).toString(), QStringLiteral("HH Parent"));
    first->setWindowTitle(QStringLiteral("Другое"));  // read as it stands at each question
    EXPECT_EQ(property(serviceOf(*first), bus::kTitle).toString(), QStringLiteral("Другое"));

    first->close();  // as with its close box
    EXPECT_TRUE(QTest::qWaitFor([&] { return queue() == QStringList({secondName}); }, 5000));
    second.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return queue().isEmpty(); }, 5000));
}

TEST(WindowService, CloseAnswersWhetherTheWindowClosed)
{
    auto stubborn = offered<Stubborn>("Снедарь");
    auto willing = offered("Снедарь");
    auto close = [](QWidget& w) {
        return ask(
            QDBusMessage::createMethodCall(serviceOf(w).busName(), bus::kPath, bus::kInterface, "Close"));
    };
    const QDBusMessage kept = close(*stubborn);
    EXPECT_EQ(kept.arguments().value(0), QVariant(false));
    EXPECT_TRUE(stubborn->isVisible());
    const QDBusMessage closed = close(*willing);
    EXPECT_EQ(closed.arguments().value(0), QVariant(true));
    EXPECT_FALSE(willing->isVisible());
    // Given up before the answer went out.
    EXPECT_EQ(queue(), QStringList({serviceOf(*stubborn).busName()}));
    EXPECT_FALSE(serviceOf(*willing).isOffered());
}

}  // namespace
