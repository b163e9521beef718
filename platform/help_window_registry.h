// The program's side of the registry of help viewer windows: requests sent to the windows
// the registry names, each within a deadline.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <functional>
#include <vector>

#include "help_window_protocol.h"

namespace platform::help_windows {

struct Answer {
    enum class Status {
        Answered,  // `text` holds the window's answer
        Gone,      // the window's process is gone: connection refused or no socket
        Silent,    // connected, but no answer in time (or the connection dropped)
    };
    Status status = Status::Silent;
    QByteArray text;
};

// Sends one request and waits up to `timeoutMs` for the answer. A window of this process is
// served directly, as a call.
Answer request(const Entry& entry, const QByteArray& verb, int timeoutMs);

// Sends `verb` to every entry at once and gives their answers in the same order; an entry
// that has not answered by `deadline` is Silent. With `firstOnly` it stops as soon as the
// first entry that answers is known: the answer of a later entry waits for earlier ones
// still pending only a short while more. A connection queue that is full counts as pending.
std::vector<Answer> requestEach(const std::vector<Entry>& entries, const QByteArray& verb,
                                QDeadlineTimer deadline, bool firstOnly = false);

// Whether the window's process still listens: Answered when a connection is accepted (the
// window itself need not answer), Gone when the process is gone, Silent when connecting
// did not succeed within `timeoutMs`.
Answer::Status probe(const Entry& entry, int timeoutMs);

// Windows of this process: requests to them are calls, not socket traffic.
using RequestHandler = std::function<QByteArray(const QByteArray& verb)>;
void addLocalWindow(Handle handle, RequestHandler handler);
void removeLocalWindow(Handle handle);

}  // namespace platform::help_windows
