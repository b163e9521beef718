// What the help benchmark needs of the registry of help windows: a registry of the run's own,
// and a peer that never answers, registered before every viewer.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <optional>

#include "platform/help_window_protocol.h"
#include "tests/help/hostile_peers.h"

namespace bench {

// The run's windows are registered in a folder of its own, never among the user's.
class HelpIsolation {
public:
    HelpIsolation() { qputenv("SNEDAR_RUNTIME_DIR", QFile::encodeName(dir_.path())); }
    ~HelpIsolation() { qunsetenv("SNEDAR_RUNTIME_DIR"); }

private:
    QTemporaryDir dir_;
};

// A window entry registered first of all, whose socket takes requests and never answers.
class SilentPeer {
public:
    SilentPeer()
    {
        namespace hw = platform::help_windows;
        dir_ = hw::registryDir();
        socket_ = dir_ + "/silent.sock";
        QFile::remove(socket_);
        peer_.emplace(hostile::Peer::Kind::Silent, socket_);
        hw::writeEntry(dir_, {kHandle, QStringLiteral("HH Parent"), QString::fromUtf8("Снедарь"), socket_, 1, 1});
    }
    ~SilentPeer()
    {
        QFile::remove(platform::help_windows::entryPath(dir_, kHandle));
        peer_.reset();
        QFile::remove(socket_);
    }

private:
    static constexpr platform::help_windows::Handle kHandle = 0x7;
    QString dir_, socket_;
    std::optional<hostile::Peer> peer_;
};

}  // namespace bench
