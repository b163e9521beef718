// help_bench: how long Справка takes to show the help viewer's window, and to restore an open
// one, and how long Справка and closing hold the main window up while a peer stands first where
// the viewer's window is looked for that never answers, or answers with 48 MiB: the median and
// the longest of the runs, against the 0.2 s that each may take. Real hh.exe processes are
// started from the program's folder, as the program starts them; the main window runs under
// the platform the environment gives (offscreen by default).
//
//   help_bench [--repeats 9]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/help_peer.h"
#include "core/codepage.h"
#include "forms/Unit1.h"
#include "forms/Unit3.h"
#include "platform/menu_item.h"
#include "platform/message_boxes.h"
#include "platform/winapi.h"
#include "tests/support/unit1_state.h"

namespace {

const std::string kClass = "HH Parent";
const std::string kTitle = core::utf8ToCp1251("Снедарь");
constexpr qint64 kWaitMs = 20000;

std::vector<qint64> started;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double spread(const std::vector<double>& v)
{
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return v.empty() ? 0 : *hi - *lo;
}

// Waits, polling every millisecond, until `done` holds; the milliseconds since `timer` began,
// or -1 when it never did.
template <typename Done>
double until(const QElapsedTimer& timer, Done done)
{
    while (!done()) {
        if (timer.elapsed() > kWaitMs)
            return -1;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QTest::qSleep(1);
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

void closeEveryViewer()
{
    for (platform::HWND h; (h = platform::FindWindowA(kClass, kTitle)) != 0;)
        platform::SendMessageA(h, platform::WM_CLOSE, 0, 0);
    for (qint64 pid : started)
        ::kill(pid_t(pid), SIGKILL);
    started.clear();
}

void report(const char* figure, const std::vector<double>& ms)
{
    // Padded by characters, not bytes: the figures' names are Cyrillic in part.
    const QString name = QString::fromUtf8(figure).leftJustified(66);
    const double longest = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
    std::printf("| %s | %9.1f | %8.1f | %8.1f |\n", name.toUtf8().constData(), median(ms), spread(ms), longest);
}

}  // namespace

int main(int argc, char** argv)
{
    int repeats = 9;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--repeats") == 0)
            repeats = std::max(1, std::atoi(argv[i + 1]));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const bench::HelpIsolation isolation;
    QApplication app(argc, argv);
    // The program starts the viewer from its own folder, where hh.exe and Помощь/ lie.
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    platform::setWinExecObserver([](const platform::WinExecLaunch& l) {
        if (l.pid > 0)
            started.push_back(l.pid);
    });
    platform::message_seam::intercept(true);
    ResetUnit1State();
    Form1 = new TForm1;
    AboutBox = new TAboutBox(Form1);

    std::printf("Help viewer benchmark: the median of %d runs, and their spread, in ms\n\n", repeats);
    std::printf("| %-66s | %9s | %8s | %8s |\n", "Figure", "Median", "Spread", "Longest");
    std::printf("|%s|%s|%s|%s|\n", std::string(68, '-').c_str(), std::string(11, '-').c_str(),
                std::string(10, '-').c_str(), std::string(10, '-').c_str());

    std::vector<double> shown, restored, helpFreeze, helpFreezeAlone, closeFreeze, hugeHelp, hugeClose, hugeCloseAlone;
    for (int run = 0; run < repeats; ++run) {
        closeEveryViewer();
        QElapsedTimer timer;
        timer.start();
        Form1->N7->trigger();
        platform::HWND h = 0;
        shown.push_back(until(timer, [&] {
            h = platform::FindWindowA(kClass, kTitle);
            return h != 0 && platform::IsWindowVisible(h);
        }));

        platform::ShowWindow(h, platform::SW_MINIMIZE);
        QElapsedTimer settle;
        settle.start();
        until(settle, [&] { return platform::IsIconic(h); });
        timer.start();
        Form1->N7->trigger();
        restored.push_back(until(timer, [&] { return !platform::IsIconic(h); }));

        closeEveryViewer();
        {
            const bench::FirstPeer silent({QStringLiteral("silent")});  // first where windows are looked for
            timer.start();
            Form1->N7->trigger();  // no viewer behind it: starts one
            helpFreezeAlone.push_back(double(timer.nsecsElapsed()) / 1e6);
            settle.start();
            until(settle, [&] { return platform::FindWindowA(kClass, kTitle) != 0; });
            timer.start();
            Form1->N7->trigger();  // finds the viewer behind the silent peer
            helpFreeze.push_back(double(timer.nsecsElapsed()) / 1e6);
            TCloseAction action = caHide;
            timer.start();
            Form1->FormClose(action);  // nothing unsaved: finds the viewer and closes it
            closeFreeze.push_back(double(timer.nsecsElapsed()) / 1e6);
            closeEveryViewer();
        }
        {
            // Its answer to every lookup is 48 MiB, which the bus takes about as long to pass on
            // as a lookup may wait: it comes in time or just after.
            const bench::FirstPeer huge({QStringLiteral("huge"), QStringLiteral("--mib"), QStringLiteral("48")});
            Form1->N7->trigger();  // starts a viewer behind it
            settle.start();
            until(settle, [&] { return platform::FindWindowExA(0, 0, kClass, kTitle) != 0; });
            timer.start();
            Form1->N7->trigger();
            hugeHelp.push_back(double(timer.nsecsElapsed()) / 1e6);
            TCloseAction action = caHide;
            timer.start();
            Form1->FormClose(action);
            hugeClose.push_back(double(timer.nsecsElapsed()) / 1e6);
            for (int again = 0; again < 3; ++again) {  // and with nothing behind it, again and again
                timer.start();
                Form1->FormClose(action);
                hugeCloseAlone.push_back(double(timer.nsecsElapsed()) / 1e6);
            }
            closeEveryViewer();
        }
    }
    closeEveryViewer();
    report("Справка until the started viewer's window is shown", shown);
    report("Справка until an open, minimised viewer is restored", restored);
    report("Справка, silent peer first, a viewer behind it: the window waits", helpFreeze);
    report("Справка, silent peer and no viewer: the window waits", helpFreezeAlone);
    report("Closing, silent peer first, a viewer behind it: the window waits", closeFreeze);
    report("Справка, 48 MiB peer first, a viewer behind it: the window waits", hugeHelp);
    report("Closing, 48 MiB peer first, a viewer behind it: the window waits", hugeClose);
    report("Closing, 48 MiB peer and no viewer, 3 times a run: the window waits", hugeCloseAlone);
    delete Form1;
    return 0;
}
