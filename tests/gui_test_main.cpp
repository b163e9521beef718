// Test entry for suites that drive real widgets: one QApplication, offscreen unless told,
// settings, recovery journals and the session bus of the run's own.
#include <QApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

#include "support/private_bus.h"
#include "support/user_settings.h"

namespace {

bool onlyListing(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return true;
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Help windows are offered and looked for on a bus of the run's own; a child that a test
    // starts with SNEDAR_TEST_BUS=none or =unreachable runs with no bus at all.
    std::unique_ptr<PrivateBus> bus;
    const QByteArray wanted = qgetenv("SNEDAR_TEST_BUS");
    if (wanted == "none") {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    } else if (wanted == "unreachable") {
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/snedar-test-bus");
    } else if (!onlyListing(argc, argv)) {
        bus = std::make_unique<PrivateBus>();
        if (!bus->isRunning()) {
            std::fprintf(stderr, "no private session bus: dbus-daemon did not start\n");
            return 1;
        }
        PrivateBus::ofThisRun() = bus.get();
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // Nothing a test does reaches the user's own settings.
    QTemporaryDir config;
    support::ownUserSettings(config.path());
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    return RUN_ALL_TESTS();
}
