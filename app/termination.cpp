#include "termination.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "platform/change_journal.h"

namespace app {
namespace {

int terminationPipe[2] = {-1, -1};  // the signal handler's byte reaches the event loop here

void onTerminationSignal(int signal)
{
    const char byte = static_cast<char>(signal);
    (void)!::write(terminationPipe[1], &byte, 1);
}

}  // namespace

void syncJournalOnTermination()
{
    if (terminationPipe[0] >= 0 || ::pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char byte = 0;
        if (::read(terminationPipe[0], &byte, 1) != 1)
            return;
        platform::ChangeJournal::syncLive();
        // Ended as the signal ends a program, the journal left for the next start.
        std::signal(byte, SIG_DFL);
        std::raise(byte);
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, qApp,
                     [](QSessionManager&) { platform::ChangeJournal::syncLive(); });
}

}  // namespace app
