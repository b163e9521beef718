// Window lookup, show, front and close over the session bus, against peers that queue for the
// help viewers' name and answer as they are told; starting programs with WinExec. Real viewer
// processes are exercised in tests/help and tests/forms.
#include "platform/winapi.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>

#include "core/codepage.h"
#include "platform/bus_answers.h"
#include "platform/help_window_bus.h"
#include "platform/help_window_paths.h"
#include "support/bus_peer_process.h"
#include "support/private_bus.h"

namespace {

using namespace platform;
namespace hw = platform::help_windows;

// The window functions and WinExec take Windows-1251 bytes, while Qt titles and registry entries
// take QString, so the same caption is written with cp in one place and with qs in the other.
std::string cp(const char* utf8)
{
    return core::utf8ToCp1251(utf8);
}

QString qs(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

const std::string kTitle = cp("Снедарь");

// Peers queued in the order they are started, each killed with the test.
class BusLookup : public ::testing::Test {
protected:
    BusPeerProcess& peer(const QStringList& arguments)
    {
        peers_.push_back(std::make_unique<BusPeerProcess>(QStringLiteral(SNEDAR_BUS_PEER), arguments));
        EXPECT_TRUE(peers_.back()->ready()) << arguments.join(' ').toStdString();
        return *peers_.back();
    }
    BusPeerProcess& window(const char* title = "Снедарь", const char* className = "HH Parent")
    {
        return peer({QStringLiteral("window"), QStringLiteral("--title"), qs(title),
                     QStringLiteral("--class"), qs(className)});
    }

    std::vector<std::unique_ptr<BusPeerProcess>> peers_;
};

TEST_F(BusLookup, LookupMatchesClassAndCaptionExactly)
{
    window();
    const HWND h = FindWindowA("HH Parent", kTitle);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(FindWindowA("HH Parent", kTitle), h);  // the same window, the same handle

    struct Case {
        const char* name;
        const char* className;
        const char* caption;
        bool found;
    } cases[] = {
        {"exact", "HH Parent", "Снедарь", true},
        {"class in other case", "HH parent", "Снедарь", false},
        {"caption in other case", "HH Parent", "снедарь", false},
        {"caption prefix", "HH Parent", "Снедар", false},
        {"caption with a trailing space", "HH Parent", "Снедарь ", false},
        {"other class", "TForm1", "Снедарь", false},
        {"any caption", "HH Parent", "", true},
        {"any class", "", "Снедарь", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindWindowA(cp(c.className), cp(c.caption)), c.found ? h : 0u);
    }
}

TEST_F(BusLookup, LookupFindsTheFirstOpenedAndTheNextOnceItIsGone)
{
    window();
    window("Другое");
    window();
    const HWND first = FindWindowA("HH Parent", kTitle);
    ASSERT_NE(first, 0u);
    const HWND second = FindWindowExA(0, first, "HH Parent", kTitle);
    ASSERT_NE(second, 0u);
    EXPECT_NE(second, first);
    EXPECT_EQ(FindWindowExA(0, second, "HH Parent", kTitle), 0u);
    EXPECT_EQ(FindWindowExA(first, 0, "HH Parent", kTitle), 0u);  // no child windows here
    EXPECT_NE(FindWindowA("HH Parent", cp("Другое")), 0u);

    peers_.front()->process().kill();
    peers_.front()->process().waitForFinished();
    EXPECT_TRUE(QTest::qWaitFor([&] { return FindWindowA("HH Parent", kTitle) == second; }, 5000));
    EXPECT_FALSE(IsWindow(first));
    ShowWindow(first, SW_RESTORE);  // a handle of a window that is gone does nothing
    SendMessageA(first, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(second));
}

TEST_F(BusLookup, ShowFrontAndCloseReachTheWindow)
{
    BusPeerProcess& p = window();
    const HWND h = FindWindowA("HH Parent", kTitle);
    ASSERT_NE(h, 0u);
    ShowWindow(h, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(h));
    ShowWindow(h, SW_RESTORE);
    EXPECT_FALSE(IsIconic(h));
    ShowWindow(h, SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(h));
    ShowWindow(h, 4 /* SW_SHOWNOACTIVATE: not one of ours */);
    EXPECT_FALSE(IsWindowVisible(h));
    ShowWindow(h, SW_SHOW);
    EXPECT_TRUE(IsWindowVisible(h));
    SetForegroundWindow(h);
    SendMessageA(h, 15 /* WM_PAINT */, 0, 0);
    EXPECT_TRUE(IsWindow(h));

    SendMessageA(h, WM_CLOSE, 0, 0);
    EXPECT_TRUE(p.process().waitForFinished(5000));
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(FindWindowA("HH Parent", kTitle), 0u);
}

// The user's bus restarting takes every window's connection with it, and the new bus gives
// its unique names out again from the start: a window offered there under a name that an
// old window had is another window, with a handle of its own, and the old handle names
// nothing.
TEST_F(BusLookup, HandlesFromBeforeTheBusRestartedNameNoWindowAfter)
{
    PrivateBus* run = PrivateBus::ofThisRun();
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(run->restart());  // a fresh bus, so that the names below are given in order
    const BusPeerProcess& before = window();
    HWND old = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (old = FindWindowA("HH Parent", kTitle)) != 0; }, 5000));

    ASSERT_TRUE(run->restart());
    const BusPeerProcess& after = window("Другое");
    ASSERT_EQ(after.busName(), before.busName());  // the same unique name, given again
    HWND other = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (other = FindWindowA("HH Parent", cp("Другое"))) != 0; }, 5000));
    EXPECT_NE(other, old);
    EXPECT_FALSE(IsWindow(old));
    EXPECT_EQ(FindWindowA("HH Parent", kTitle), 0u);
    SendMessageA(old, WM_CLOSE, 0, 0);  // reaches nothing
    EXPECT_TRUE(IsWindow(other));
    EXPECT_EQ(FindWindowA("HH Parent", cp("Другое")), other);
}

// The program's own connection lost while the bus goes on, as when the bus closed it: the
// bus it reaches again is the same one, and the handle it gave still names the window.
TEST_F(BusLookup, HandlesOutliveTheConnectionToTheSameBus)
{
    window();
    const HWND h = FindWindowA("HH Parent", kTitle);
    ASSERT_NE(h, 0u);
    QDBusConnection::disconnectFromBus(QStringLiteral("snedar-help-windows"));
    EXPECT_TRUE(IsWindow(h));
    EXPECT_EQ(FindWindowA("HH Parent", kTitle), h);
}

struct Timed {
    HWND found = 0;
    qint64 ms = 0;
};

// What the main window does for Справка, and when it closes, each within its budget.
Timed helpCommand()
{
    QElapsedTimer timer;
    timer.start();
    const WindowCallBudget budget(kHelpCommandMs);
    const HWND h = FindWindowA("HH Parent", kTitle);
    if (h != 0) {
        ShowWindow(h, SW_RESTORE);
        SetForegroundWindow(h);
    }
    return {h, timer.elapsed()};
}

Timed closeCommand()
{
    QElapsedTimer timer;
    timer.start();
    const WindowCallBudget budget(kHelpCommandMs);
    const HWND h = FindWindowA("HH Parent", kTitle);
    if (h != 0)
        SendMessageA(h, WM_CLOSE, 0, 0);
    return {h, timer.elapsed()};
}

// A peer that queued for the name before the real window and then misbehaves is no window,
// and holds neither Справка nor closing up past their deadlines; the window queued behind it
// is found and closed. One that answers the lookup in the shape of a window is found first,
// but cannot hold the commands up either.
TEST_F(BusLookup, MisbehavingPeersFirstInTheQueueHoldNothingUp)
{
    enum class Found {
        Real,        // the peer is no window
        Peer,        // it answered in the shape of one, and is found first
        RealOrNone,  // its answer, still arriving, may keep the real window's behind it
    };
    const struct Case {
        const char* how;
        QStringList more;
        Found found;
    } cases[] = {
        // clang-format off
        {"silent", {}, Found::Real},
        {"slow", {"--ms", "400"}, Found::Real},
        {"dies", {}, Found::Real},
        {"error", {}, Found::Real},
        {"not-a-map", {}, Found::Real},
        {"wrong-types", {}, Found::Real},
        {"missing", {}, Found::Real},
        {"lookup-only", {}, Found::Peer},
        // Under the 128 MiB past which the bus drops the peer, so that it reaches the program,
        // in time or late; last, as the rest of it may still be on its way to the next case's
        // lookup. Closing is asked again and again, with its answers still on their way.
        {"huge", {"--mib", "48"}, Found::RealOrNone},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        BusPeerProcess& hostile = peer(QStringList{QString::fromLatin1(c.how)} + c.more);
        BusPeerProcess& real = window();
        const Timed help = helpCommand();
        const Timed closing = closeCommand();
        std::cout << "[ figures ] " << c.how << " peer first: help " << help.ms << " ms, closing "
                  << closing.ms << " ms\n";
        for (int again = 0; c.found == Found::RealOrNone && again < 3; ++again)
            EXPECT_LT(closeCommand().ms, 1000) << "closing again, " << again;
        // The deadlines hold: nowhere near the bus's own 25 s default (the figures against
        // the 0.2 s goal are the benchmark's).
        EXPECT_LT(help.ms, 1000);
        EXPECT_LT(closing.ms, 1000);
        if (c.found == Found::Real) {
            EXPECT_NE(help.found, 0u);
            EXPECT_EQ(closing.found, help.found);
            EXPECT_TRUE(real.process().waitForFinished(5000));  // the real window was closed
        } else if (c.found == Found::Peer) {
            EXPECT_NE(help.found, 0u);
            EXPECT_EQ(closing.found, help.found);
            EXPECT_NE(FindWindowExA(0, help.found, "HH Parent", kTitle), 0u);  // the real one
        }
        hostile.process().kill();
        hostile.process().waitForFinished();
        real.process().kill();
        real.process().waitForFinished();
    }
    // The bus passes on to the program, in order, what it took in: once it answered this, the
    // rest of the huge answers is through, and the next test's answers wait behind nothing.
    QDBusConnection(QStringLiteral("snedar-help-windows"))
        .call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                             QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")),
              QDBus::Block, 60'000);
}

// The calls of one command share its budget: a lookup that spent it, waiting for a peer that
// never answers, leaves the calls after it no time of their own, and they ask nothing; a budget
// within a spent one is spent too. With time left the same calls reach the window.
TEST_F(BusLookup, TheCallsOfOneCommandShareItsBudget)
{
    peer({QStringLiteral("silent")});
    BusPeerProcess& real = window();
    HWND h = 0;
    {
        const WindowCallBudget budget(kLookupMs);
        h = FindWindowA("HH Parent", kTitle);  // waits for the silent peer until the budget is spent
        ASSERT_NE(h, 0u) << "the window behind it answered in time";
        ShowWindow(h, SW_MINIMIZE);
        SendMessageA(h, WM_CLOSE, 0, 0);
    }
    EXPECT_FALSE(IsIconic(h)) << "the window was asked nothing more";
    {
        const WindowCallBudget spent(0);
        const WindowCallBudget within(kHelpCommandMs);
        EXPECT_EQ(FindWindowA("HH Parent", kTitle), 0u);
        SendMessageA(h, WM_CLOSE, 0, 0);
    }
    EXPECT_TRUE(IsWindow(h));
    {
        const WindowCallBudget budget(kHelpCommandMs);
        EXPECT_EQ(FindWindowA("HH Parent", kTitle), h);
        SendMessageA(h, WM_CLOSE, 0, 0);
    }
    EXPECT_TRUE(real.process().waitForFinished(5000));
}

// An answer is taken only while its deadline has not passed, whatever the bus library's own
// timeout for the call: a lookup waits for a late peer no longer than that, and never reads
// its answer once it has come, while an answer that came in time is read after it too.
TEST_F(BusLookup, AnAnswerAfterItsDeadlineIsNeverRead)
{
    const BusPeerProcess& late = peer({QStringLiteral("slow"), QStringLiteral("--ms"), QStringLiteral("1500")});
    const BusPeerProcess& prompt = window();
    QDBusConnection connection = QDBusConnection::sessionBus();
    const auto askProperties = [&](const QString& owner) {
        QDBusMessage m = QDBusMessage::createMethodCall(owner, QLatin1String(help_bus::kPath),
                                                        QStringLiteral("org.freedesktop.DBus.Properties"),
                                                        QStringLiteral("GetAll"));
        m << QString::fromLatin1(help_bus::kInterface);
        return connection.asyncCall(m, 10'000);  // the bus library waits far longer
    };
    const QDBusPendingCall lateCall = askProperties(late.busName());
    bus_answers::Answers answers{QDeadlineTimer(300)};
    const std::size_t lateAnswer = answers.add(lateCall);
    const std::size_t promptAnswer = answers.add(askProperties(prompt.busName()));

    EXPECT_FALSE(answers.take(lateAnswer));
    EXPECT_FALSE(lateCall.isFinished()) << "the wait ended at the deadline, not with the answer";
    const auto taken = answers.take(promptAnswer);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->signature(), QStringLiteral("a{sv}"));

    ASSERT_TRUE(QTest::qWaitFor([&] { return lateCall.isFinished(); }, 5000));
    ASSERT_EQ(lateCall.reply().signature(), QStringLiteral("a{sv}")) << "a window's answer, late";
    EXPECT_FALSE(answers.take(lateAnswer));
}

// The bus stopped, as a daemon that hangs, or one that restarts and is slow to serve on its
// socket: Справка and closing find no window and are not held up; once it answers again the
// windows offered on it are found.
TEST_F(BusLookup, BusThatDoesNotAnswerHoldsNothingUp)
{
    PrivateBus* run = PrivateBus::ofThisRun();
    ASSERT_NE(run, nullptr);
    struct Stopped {
        explicit Stopped(qint64 pid) : pid(pid) { ::kill(pid_t(pid), SIGSTOP); }
        ~Stopped() { ::kill(pid_t(pid), SIGCONT); }
        qint64 pid;
    };
    window();
    ASSERT_TRUE(QTest::qWaitFor([] { return FindWindowA("HH Parent", kTitle) != 0; }, 5000));
    const struct {
        const char* name;
        bool restarted;
    } cases[] = {{"stopped", false}, {"restarted, then stopped", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.restarted) {
            ASSERT_TRUE(run->restart());
        }
        {
            const Stopped stopped(run->pid());
            QTest::qWait(100);  // the loss of the old bus, if any, is seen
            const Timed help = helpCommand();
            const Timed closing = closeCommand();
            EXPECT_EQ(help.found, 0u);
            EXPECT_LT(help.ms, 1000);
            EXPECT_LT(closing.ms, 1000);
        }
        const BusPeerProcess& w = window();
        EXPECT_TRUE(w.ready());
        EXPECT_TRUE(QTest::qWaitFor([] { return FindWindowA("HH Parent", kTitle) != 0; }, 30000));
    }
}

TEST(CommandLine, SplitsTheProgramFromOneArgument)
{
    // In the second row the blanks before the program and those between it and the argument go,
    // while the ones inside and after the argument stay: "a  b ". Quotes let the program's name
    // contain a blank and are dropped; without a closing quote the whole rest is the program.
    struct Case {
        const char* line;
        const char* program;
        const char* argument;
    } cases[] = {
        {"hh.exe Помощь\\\\Help.chm", "hh.exe", "Помощь\\\\Help.chm"},
        {"  hh.exe   a  b ", "hh.exe", "a  b "},
        {"hh.exe", "hh.exe", ""},
        {"\"my tools/hh.exe\" x y", "my tools/hh.exe", "x y"},
        {"\"unclosed quote", "unclosed quote", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const hw::CommandLine parts = hw::splitCommandLine(qs(c.line));
        EXPECT_EQ(parts.program, qs(c.program));
        EXPECT_EQ(parts.argument, qs(c.argument));
    }
}

void makeExecutable(const QString& path, const QByteArray& script = "#!/bin/sh\n")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(script);
    file.close();
    // Permissions are set once the contents are written and the file is closed. An empty script is
    // allowed and gives a file that is executable but holds nothing to run.
    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

TEST(CommandLine, FindsTheProgramAsWindowsDoes)
{
    QTemporaryDir tmp;
    // The four places in the order they are searched: the program's own folder, the current one,
    // then the folders of the path variable from left to right.
    const QString own = tmp.path() + "/own", cur = tmp.path() + "/cur", path1 = tmp.path() + "/p1",
                  path2 = tmp.path() + "/p2";
    const QString pathVar = path1 + ":" + path2;
    for (const QString& d : {own, cur, path1, path2})
        makeExecutable(d + "/tool");
    // Stands in the last folder searched and has an ending that the search name "only" lacks, so
    // it is found only if ".exe" is tried as well.
    makeExecutable(path2 + "/only.exe");
    makeExecutable(cur + "/sub/tool");
    // Lies in the first folder searched but is not executable, so the search must answer with an
    // empty path.
    QFile plain(own + "/data");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();

    // The order of the rows matters. Each removal takes away the copy found before it, so "tool"
    // is found in own, then cur, then p1, then p2. A row placed among them has to allow for the
    // files already gone.
    struct Case {
        QString name;
        QString expected;
        std::function<void()> before;
    } cases[] = {
        {"tool", own + "/tool", {}},
        {"only", path2 + "/only.exe", {}},
        {"sub\\tool", cur + "/sub/tool", {}},
        {"data", {}, {}},
        {"missing", {}, {}},
        {"tool", cur + "/tool", [&] { QFile::remove(own + "/tool"); }},
        {"tool", path1 + "/tool", [&] { QFile::remove(cur + "/tool"); }},
        {"tool", path2 + "/tool", [&] { QFile::remove(path1 + "/tool"); }},
        {path2 + "/tool", path2 + "/tool", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        if (c.before)
            c.before();
        EXPECT_EQ(hw::findProgram(c.name, own, cur, pathVar), c.expected);
    }
}

// WinExec really starts the program: a script that writes what it was given.
class WinExecStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp_.isValid());
        // The current folder and PATH belong to the whole process, so the old values are kept for
        // TearDown. The test's bin folder goes in front of the old PATH, not in its place, because
        // the script itself needs mv.
        oldCwd_ = QDir::currentPath();
        QDir::setCurrent(tmp_.path());
        oldPath_ = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(tmp_.path() + "/bin") + ":" + oldPath_);
        // The script writes to a temporary name and then renames it, so args.txt appears only when
        // it is complete and a waiting test cannot read half of it.
        makeExecutable(tmp_.path() + "/bin/echoarg",
                       "#!/bin/sh\n{ echo \"$#\"; printf '%s' \"$1\"; } > \"$PWD/args.tmp\"\n"
                       "mv \"$PWD/args.tmp\" \"$PWD/args.txt\"\n");
        setWinExecObserver([this](const WinExecLaunch& l) { launches_.push_back(l); });
    }
    void TearDown() override
    {
        // The observer holds a pointer to this fixture, so it has to be removed before the fixture
        // is gone.
        setWinExecObserver({});
        qputenv("PATH", oldPath_);
        QDir::setCurrent(oldCwd_);
    }

    // What the script wrote: the argument count, then its first argument.
    QString written()
    {
        QFile file(tmp_.path() + "/args.txt");
        // The started program runs on its own, so its file may appear after WinExec has returned;
        // up to 5 seconds are allowed. The text in angle brackets makes a missing file easy to
        // tell from an empty one in a failure message.
        if (!QTest::qWaitFor([&] { return file.exists(); }, 5000) || !file.open(QIODevice::ReadOnly))
            return QStringLiteral("<nothing>");
        return QString::fromUtf8(file.readAll());
    }

    QTemporaryDir tmp_;
    QString oldCwd_;
    QByteArray oldPath_;
    std::vector<WinExecLaunch> launches_;
};

TEST_F(WinExecStart, PassesTheRestOfTheLineAsOneUtf8Argument)
{
    WinExec(cp("echoarg Помощь\\\\Help.chm и ещё"), SW_RESTORE);
    // The leading 1 is the argument count: the blanks in the rest of the line do not split it. The
    // script receives UTF-8, although the line was given in Windows-1251, and both backslashes
    // arrive.
    EXPECT_EQ(written(), qs("1\nПомощь\\\\Help.chm и ещё"));
    ASSERT_EQ(launches_.size(), 1u);
    // The observer sees the line as it was passed, still in Windows-1251, next to the full path
    // that the search found.
    EXPECT_EQ(launches_[0].commandLine, cp("echoarg Помощь\\\\Help.chm и ещё"));
    EXPECT_EQ(launches_[0].showCmd, SW_RESTORE);
    EXPECT_EQ(launches_[0].program, tmp_.path() + "/bin/echoarg");
    EXPECT_GT(launches_[0].pid, 0);
}

TEST_F(WinExecStart, NoArgumentWhenTheLineIsJustTheProgram)
{
    WinExec("echoarg", SW_RESTORE);
    // The count is 0 and not 1, so no empty argument is passed along.
    EXPECT_EQ(written(), "0\n");
}

TEST_F(WinExecStart, ProgramThatCannotStartReportsNothing)
{
    makeExecutable(tmp_.path() + "/empty", "");  // executable, but no program the system runs
    makeExecutable(tmp_.path() + "/notexec");
    // Takes away the right to execute, so this file exists in the current folder but cannot be
    // started.
    QFile::setPermissions(tmp_.path() + "/notexec", QFile::ReadOwner);
    for (const char* line : {"no-such-program-here x", "empty", "notexec", ""})
        WinExec(line, SW_RESTORE);
    // Each attempt reaches the observer, even the empty line, and WinExec gives the caller no
    // error. A failed start is recognised by pid 0, while program may still be filled in, as for
    // "empty", which was found but could not run.
    ASSERT_EQ(launches_.size(), 4u);
    EXPECT_EQ(launches_[1].program, tmp_.path() + "/empty");
    for (const WinExecLaunch& l : launches_) {
        SCOPED_TRACE(l.commandLine);
        EXPECT_EQ(l.pid, 0);
    }
}

}  // namespace
