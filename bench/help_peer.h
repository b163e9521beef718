// What the help benchmark needs of the session bus: a bus of the run's own, and a peer that
// takes the viewers' name before every viewer and misbehaves.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <stdexcept>

#include "tests/support/bus_peer_process.h"
#include "tests/support/private_bus.h"

namespace bench {

// The run's viewers are offered and looked for on a bus of its own, never the user's.
class HelpIsolation {
public:
    HelpIsolation()
    {
        if (!bus_.isRunning())
            throw std::runtime_error("dbus-daemon did not start");
    }

private:
    PrivateBus bus_;
};

// bus_peer (built with the tests, beside this program) queued first, answering as it is told
// (bus_peer.cpp): "silent" never answers.
class FirstPeer {
public:
    explicit FirstPeer(const QStringList& how) : peer_(QCoreApplication::applicationDirPath() + "/bus_peer", how)
    {
        if (!peer_.ready())
            throw std::runtime_error("bus_peer did not start (build the tests too)");
    }

private:
    BusPeerProcess peer_;
};

}  // namespace bench
