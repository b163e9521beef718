// What the program and the help viewer share about the registry of viewer windows: one
// entry file per open window in a private runtime folder, naming the local socket on which
// the window takes requests, and the requests themselves (one line each, one line back).
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

namespace platform::help_windows {

using Handle = quintptr;

// The registry folder, created owner-only (0700) when missing: "snedar-help-windows" in
// $SNEDAR_RUNTIME_DIR when that is set (tests), else in the user's runtime folder, else
// /tmp/snedar-help-windows-<uid>. Empty when no safe folder can be had.
QString registryDir();

struct Entry {
    Handle handle = 0;
    QString className;
    QString caption;
    QString socketName;  // for QLocalSocket::connectToServer
    qint64 pid = 0;
    qint64 registeredAt = 0;  // µs since the epoch; orders the lookup
};

// Every readable entry, first registered first. An entry file is read only when it is a
// regular file of a sane size, opened without following a link and without blocking;
// anything else at an entry's name (a FIFO, a link, a device) is never ours and is removed.
std::vector<Entry> readEntries(const QString& dir);
std::optional<Entry> readEntry(const QString& dir, Handle handle);
QString entryPath(const QString& dir, Handle handle);
// Writes the entry atomically over its file.
bool writeEntry(const QString& dir, const Entry& entry);
// Removes the entry's file, and its socket when that lies in the registry folder.
void removeEntry(const QString& dir, const Entry& entry);

// Requests a window takes, one line each, answered by one line.
inline constexpr char kRestore[] = "restore";
inline constexpr char kMinimize[] = "minimize";
inline constexpr char kMaximize[] = "maximize";
inline constexpr char kShow[] = "show";
inline constexpr char kHide[] = "hide";
inline constexpr char kFront[] = "front";
inline constexpr char kClose[] = "close";
inline constexpr char kState[] = "state";  // answer: "<visible> <minimised> <active>" as 0/1

// An answer is one line of at most this many bytes; a longer one counts as no answer.
inline constexpr int kMaxLine = 256;

}  // namespace platform::help_windows
