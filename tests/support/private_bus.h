// A session bus of the test run's own (dbus-daemon), so that no test finds or reaches a help
// window of the user's, and suites running side by side never see each other's windows.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>

class PrivateBus {
public:
    // Starts the daemon and points DBUS_SESSION_BUS_ADDRESS at it, for this process and what
    // it starts. The daemon ends with the bus, or with this process however it ends.
    PrivateBus()
    {
        // Without the daemon's guid, as a user's bus is named, so that its successor at the
        // same socket is the same address.
        if (start())
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(socket()));
        else
            std::fprintf(stderr, "dbus-daemon: %s\n", qPrintable(daemon_.errorString()));
    }
    ~PrivateBus() { stop(); }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool isRunning() const { return !address_.isEmpty(); }
    qint64 pid() const { return daemon_.processId(); }

    // The daemon killed outright and a new one started at the same address, as when the
    // user's bus restarts: every connection to the old one is lost, and unique names are
    // given out again from the start.
    bool restart()
    {
        stop();
        return start();
    }

    // The bus the test run started (gui_test_main.cpp), or null when it runs without one.
    static PrivateBus*& ofThisRun()
    {
        static PrivateBus* bus = nullptr;
        return bus;
    }

private:
    bool start()
    {
        QFile::remove(socket());  // left behind by a daemon that was killed
        daemon_.setProgram(QStringLiteral("dbus-daemon"));
        daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                              QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1"),
                              QStringLiteral("--address=unix:path=") + socket()});
        daemon_.setStandardErrorFile(QProcess::nullDevice());  // its notes of start-up
        daemon_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        daemon_.start();
        while (daemon_.waitForReadyRead(10000) && !daemon_.canReadLine()) {
        }
        address_ = daemon_.readLine().trimmed();
        return isRunning();
    }
    void stop()
    {
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }
    QString socket() const { return dir_.filePath(QStringLiteral("bus")); }

    QTemporaryDir dir_;
    QProcess daemon_;
    QByteArray address_;
};
