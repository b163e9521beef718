#include "termination.h"

#include <QGuiApplication>
#include <QSessionManager>

#include "platform/change_journal.h"

namespace app {

// Windows ends a program with the session (WM_QUERYENDSESSION, which Qt turns into the commit
// request) or by ending its process, which no handler sees: the journal is durable after 1 s
// idle whatever happens.
void syncJournalOnTermination()
{
    static bool connected = false;
    if (connected)
        return;
    connected = true;
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, qApp,
                     [](QSessionManager&) { platform::ChangeJournal::syncLive(); });
}

}  // namespace app
