// A session bus of the test run's own (dbus-daemon), so that no test finds or reaches a help
// window of the user's, and suites running side by side never see each other's windows.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>

class PrivateBus {
public:
    // Starts the daemon and points DBUS_SESSION_BUS_ADDRESS at it, for this process and what
    // it starts. The daemon ends with the bus, or with this process however it ends.
    PrivateBus()
    {
        daemon_.setProgram(QStringLiteral("dbus-daemon"));
        daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                              QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        daemon_.setStandardErrorFile(QProcess::nullDevice());  // its notes of start-up
        daemon_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        daemon_.start();
        while (daemon_.waitForReadyRead(10000) && !daemon_.canReadLine()) {
        }
        address_ = daemon_.readLine().trimmed();
        if (!address_.isEmpty())
            qputenv("DBUS_SESSION_BUS_ADDRESS", address_);
        else
            std::fprintf(stderr, "dbus-daemon: %s\n", qPrintable(daemon_.errorString()));
    }
    ~PrivateBus()
    {
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool isRunning() const { return !address_.isEmpty(); }

private:
    QProcess daemon_;
    QByteArray address_;
};
