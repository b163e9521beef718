// Test entry for suites that drive real widgets: one QApplication, offscreen unless told,
// settings, recovery journals and the session bus of the run's own.
#include <QApplication>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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

// When the process `pid` started, in clock ticks since boot (its stat's 22nd field); 0 when
// that cannot be read.
unsigned long long startedAt(const std::string& pid)
{
    std::ifstream in("/proc/" + pid + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const std::size_t name = stat.rfind(')');  // the command's name may hold spaces
    if (name == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(name + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    return std::strtoull(field.c_str(), nullptr, 10);
}

// Ends, and names, what a test started and left running with this process's output: a help
// viewer is started detached and keeps the output it was given, and CTest waits for the end of
// a test's output, so one left behind would hold up the whole run. What shares the output but
// started before this process (the program that runs it, a display server that one started)
// is not this run's.
void endWhatHoldsTheOutput()
{
    struct stat out {};
    if (::fstat(STDOUT_FILENO, &out) != 0 || !S_ISFIFO(out.st_mode))
        return;
    const std::filesystem::path ours = "pipe:[" + std::to_string(out.st_ino) + "]";
    const std::string self = std::to_string(::getpid());
    const unsigned long long since = startedAt(self);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
            continue;
        bool holds = false;
        for (const char* fd : {"/fd/1", "/fd/2"}) {
            std::error_code unreadable;
            holds = holds || std::filesystem::read_symlink(entry.path().string() + fd, unreadable) == ours;
        }
        if (!holds || since == 0 || startedAt(pid) < since)
            continue;
        std::string command;
        std::getline(std::ifstream(entry.path() / "cmdline"), command, '\0');
        std::fprintf(stderr, "left running by the tests, now ended: %s (%s)\n", pid.c_str(), command.c_str());
        ::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
    }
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
    const int failed = RUN_ALL_TESTS();
    endWhatHoldsTheOutput();
    return failed;
}
