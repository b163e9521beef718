// A bus_peer process (bus_peer.cpp) started and waited for until it is queued for the help
// viewers' name; killed when the object goes.
#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

class BusPeerProcess {
public:
    BusPeerProcess(const QString& program, const QStringList& arguments)
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program, arguments);
        const QDeadlineTimer deadline(15000);
        while (!process_.canReadLine() && process_.waitForReadyRead(int(deadline.remainingTime()))) {
        }
        const QByteArray line = process_.readLine().trimmed();
        if (line.startsWith("ready "))
            busName_ = QString::fromLatin1(line.mid(6));
    }
    ~BusPeerProcess()
    {
        process_.kill();
        process_.waitForFinished(5000);
    }
    BusPeerProcess(const BusPeerProcess&) = delete;
    BusPeerProcess& operator=(const BusPeerProcess&) = delete;

    // Queued for the name, with this unique name on the bus; empty when it never got there.
    bool ready() const { return !busName_.isEmpty(); }
    const QString& busName() const { return busName_; }
    QProcess& process() { return process_; }

private:
    QProcess process_;
    QString busName_;
};
