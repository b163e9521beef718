// Real hh.exe processes started with WinExec, found with FindWindowA, raised and closed over
// the help window registry; every test kills the viewers it started.
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <csignal>
#include <iostream>
#include <optional>
#include <thread>
#include <sys/stat.h>
#include <sys/types.h>

#include "chm_fixture.h"
#include "core/codepage.h"
#include "hostile_peers.h"
#include "platform/help_window_registry.h"
#include "platform/winapi.h"

namespace {

using namespace platform;

std::string cp(const char* utf8)
{
    return core::utf8ToCp1251(utf8);
}

const std::string kHelpCommand = cp("hh.exe Помощь\\\\Help.chm");
const std::string kTitle = cp("Снедарь");
constexpr int kStartTimeoutMs = 15000;

// A zombie left for a reaper counts as gone.
bool processGone(qint64 pid)
{
    if (::kill(pid_t(pid), 0) != 0)
        return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype end = line.lastIndexOf(')');
    return end >= 0 && line.mid(end + 2, 1) == "Z";
}

class ViewerProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime_.isValid() && work_.isValid());
        qputenv("SNEDAR_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
        oldCwd_ = QDir::currentPath();
        QDir::setCurrent(work_.path());
        setWinExecObserver([this](const WinExecLaunch& l) {
            if (l.pid > 0)
                pids_.push_back(l.pid);
        });
    }
    void TearDown() override
    {
        setWinExecObserver({});
        for (qint64 pid : pids_)
            ::kill(pid_t(pid), SIGKILL);
        QDir::setCurrent(oldCwd_);
        qunsetenv("SNEDAR_RUNTIME_DIR");
    }

    // Puts the built help file where "Помощь\\Help.chm" finds it from the current folder.
    void placeHelpFile()
    {
        ASSERT_TRUE(QDir(work_.path()).mkdir(QString::fromUtf8("Помощь")));
        ASSERT_TRUE(QFile::copy(QString::fromUtf8(SNEDAR_BIN_DIR "/Помощь/Help.chm"),
                                work_.path() + QString::fromUtf8("/Помощь/Help.chm")));
    }

    qint64 start(const std::string& commandLine)
    {
        const size_t before = pids_.size();
        WinExec(commandLine, SW_RESTORE);
        return pids_.size() > before ? pids_.back() : 0;
    }

    // The handle of the first window found after `after` (0: the first at all), waited for.
    static HWND waitForWindow(const std::string& caption, HWND after = 0)
    {
        HWND found = 0;
        const bool appeared = QTest::qWaitFor(
            [&] { return (found = FindWindowExA(0, after, "HH Parent", caption)) != 0; }, kStartTimeoutMs);
        return appeared ? found : 0;
    }

    QString registry() const { return runtime_.path() + "/snedar-help-windows"; }

    int entryFiles() const
    {
        return int(
            QDir(runtime_.path() + "/snedar-help-windows").entryList({"*.window"}, QDir::Files).size());
    }

    QTemporaryDir runtime_;
    QTemporaryDir work_;
    QString oldCwd_;
    std::vector<qint64> pids_;
};

TEST_F(ViewerProcess, StartedViewerIsFoundRestoredAndClosed)
{
    placeHelpFile();
    const qint64 pid = start(kHelpCommand);
    ASSERT_GT(pid, 0);
    const HWND h = waitForWindow(kTitle);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(FindWindowA("HH Parent", kTitle), h);
    EXPECT_TRUE(IsWindowVisible(h));

    ShowWindow(h, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(h));
    ShowWindow(h, SW_RESTORE);
    EXPECT_FALSE(IsIconic(h));
    EXPECT_TRUE(IsWindowVisible(h));
    SetForegroundWindow(h);
    EXPECT_TRUE(IsWindow(h));

    SendMessageA(h, WM_CLOSE, 0, 0);
    EXPECT_EQ(FindWindowA("HH Parent", kTitle), 0u);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_TRUE(QTest::qWaitFor([&] { return processGone(pid); }, 5000));
    EXPECT_EQ(entryFiles(), 0);
}

TEST_F(ViewerProcess, WithTwoViewersOneCloseClosesOne)
{
    placeHelpFile();
    ASSERT_GT(start(kHelpCommand), 0);
    ASSERT_GT(start(kHelpCommand), 0);
    const HWND first = waitForWindow(kTitle);
    ASSERT_NE(first, 0u);
    const HWND second = waitForWindow(kTitle, first);
    ASSERT_NE(second, 0u);
    ASSERT_NE(first, second);

    SendMessageA(FindWindowA("HH Parent", kTitle), WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(first));
    EXPECT_TRUE(IsWindow(second));
    EXPECT_EQ(FindWindowA("HH Parent", kTitle), second);

    SendMessageA(second, WM_CLOSE, 0, 0);
    EXPECT_EQ(FindWindowA("HH Parent", kTitle), 0u);
}

TEST_F(ViewerProcess, ViewersWithAnotherCaptionAreNeverFound)
{
    const QString other = compileHelpFile(work_.path(), "Other", QString::fromUtf8("Другое"),
                                          {{"a.htm", "<html><body>a</body></html>"}});
    ASSERT_FALSE(other.isEmpty());
    const struct {
        const char* commandLine;
        const char* caption;
    } cases[] = {
        {"hh.exe Other.chm", "Другое"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandLine);
        ASSERT_GT(start(cp(c.commandLine)), 0);
        EXPECT_NE(waitForWindow(cp(c.caption)), 0u);
    }
    EXPECT_EQ(FindWindowA("HH Parent", kTitle), 0u);
}

// A viewer without its help file, neither in the current folder nor beside itself, says so
// under the caption the file would have given it: the program finds it, raises it, closes it.
TEST_F(ViewerProcess, ViewerWithoutItsHelpFileKeepsTheHelpCaption)
{
    const QString alone = work_.filePath(QStringLiteral("hh.exe"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(SNEDAR_BIN_DIR "/hh.exe"), alone));
    // Appended, not "\"" + ...: GCC 12 at -O3 warns falsely (-Wrestrict) on that.
    std::string line = "\"";
    line += QFile::encodeName(alone).toStdString();
    line += "\" ";
    line += cp("Помощь\\\\Help.chm");
    const qint64 pid = start(line);
    ASSERT_GT(pid, 0);
    const HWND h = waitForWindow(kTitle);
    ASSERT_NE(h, 0u);
    ShowWindow(h, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(h));
    ShowWindow(h, SW_RESTORE);
    EXPECT_FALSE(IsIconic(h));
    SendMessageA(h, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_TRUE(QTest::qWaitFor([&] { return processGone(pid); }, 5000));
}

TEST_F(ViewerProcess, HelpFileBesideTheViewerWhenNotInTheCurrentFolder)
{
    ASSERT_GT(start(kHelpCommand), 0);  // the current folder is empty
    EXPECT_NE(waitForWindow(kTitle), 0u);
}

TEST_F(ViewerProcess, KilledViewerIsSkippedAndItsEntryRemoved)
{
    placeHelpFile();
    const qint64 pid = start(kHelpCommand);
    ASSERT_GT(pid, 0);
    const HWND h = waitForWindow(kTitle);
    ASSERT_NE(h, 0u);
    ::kill(pid_t(pid), SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor([&] { return processGone(pid); }, 5000));
    EXPECT_EQ(entryFiles(), 1);

    EXPECT_EQ(FindWindowA("HH Parent", kTitle), 0u);
    EXPECT_EQ(entryFiles(), 0);
    SendMessageA(h, WM_CLOSE, 0, 0);  // nothing to close, nothing waited for
}

namespace hw = platform::help_windows;

struct Timed {
    HWND found = 0;
    qint64 ms = 0;
};

// What the main window does for Справка: find the viewer, restore it, bring it to the front.
Timed helpCommand()
{
    QElapsedTimer timer;
    timer.start();
    const HWND h = FindWindowA("HH Parent", kTitle);
    if (h != 0) {
        ShowWindow(h, SW_RESTORE);
        SetForegroundWindow(h);
    }
    return {h, timer.elapsed()};
}

// What the main window does when it closes: find the viewer and ask it to close.
Timed closeCommand()
{
    QElapsedTimer timer;
    timer.start();
    const HWND h = FindWindowA("HH Parent", kTitle);
    if (h != 0)
        SendMessageA(h, WM_CLOSE, 0, 0);
    return {h, timer.elapsed()};
}

// Entries registered before any real viewer, all naming one hostile socket, or entry files
// that are FIFOs.
class PlantedEntries {
public:
    static constexpr int kCount = 8;

    PlantedEntries(const QString& dir, const QString& socket, bool fifos) : dir_(dir)
    {
        for (int i = 0; i < kCount; ++i) {
            const HWND h = 0x100 + HWND(i);
            handles_.push_back(h);
            const QString path = hw::entryPath(dir, h);
            if (fifos)
                ok_ = ok_ && ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
            else
                ok_ = ok_ && hw::writeEntry(dir, {h, QStringLiteral("HH Parent"),
                                                  QString::fromUtf8("Снедарь"), socket, 1, i + 1});
        }
    }
    ~PlantedEntries()
    {
        for (HWND h : handles_)
            QFile::remove(hw::entryPath(dir_, h));
    }
    bool ok() const { return ok_; }
    HWND first() const { return handles_.front(); }
    std::vector<QString> paths() const
    {
        std::vector<QString> paths;
        for (HWND h : handles_)
            paths.push_back(hw::entryPath(dir_, h));
        return paths;
    }

private:
    QString dir_;
    std::vector<HWND> handles_;
    bool ok_ = true;
};

// Help and closing with hostile peers registered ahead of a real viewer: each command returns
// within its deadline, and the real viewer is still the one found (a peer that answers a
// lookup is a live window, found first, but cannot hold the commands up either). Last, the
// found viewer's own entry is swapped for a FIFO between the lookup and the requests.
TEST_F(ViewerProcess, HostilePeersNeverHoldUpHelpOrClosing)
{
    placeHelpFile();
    using Kind = hostile::Peer::Kind;
    const struct Case {
        const char* name;
        std::optional<Kind> peer;  // none: the entries are FIFOs
        bool peerIsFound;
    } cases[] = {
        {"silent peer", Kind::Silent, false},
        {"flooding peer", Kind::Flooding, false},
        {"full connection queue", Kind::FullQueue, false},
        {"peer that answers only the lookup", Kind::LookupOnly, true},
        {"entry files that are FIFOs", std::nullopt, false},
    };
    HWND viewer = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (viewer == 0) {
            ASSERT_GT(start(kHelpCommand), 0);
            viewer = waitForWindow(kTitle);
            ASSERT_NE(viewer, 0u);
        }
        const QString socket = registry() + "/hostile.sock";
        QFile::remove(socket);
        std::optional<hostile::Peer> peer;
        if (c.peer) {
            peer.emplace(*c.peer, socket);
            ASSERT_TRUE(peer->ready());
        }
        const PlantedEntries planted(registry(), socket, !c.peer);
        ASSERT_TRUE(planted.ok());
        std::vector<QString> fifos = planted.paths();
        fifos.push_back(hw::entryPath(registry(), viewer));
        const hostile::FifoWatchdog watchdog(fifos);
        const HWND expected = c.peerIsFound ? planted.first() : viewer;

        const Timed help = helpCommand();
        EXPECT_EQ(help.found, expected);
        EXPECT_LT(help.ms, 1500);
        std::cout << "[ figures ] " << c.name << ": help " << help.ms << " ms";
        if (c.peer) {
            const Timed closing = closeCommand();
            std::cout << ", closing " << closing.ms << " ms\n";
            EXPECT_EQ(closing.found, expected);
            EXPECT_LT(closing.ms, 3000);
            if (closing.found == viewer) {
                EXPECT_TRUE(QTest::qWaitFor([&] { return !IsWindow(viewer); }, 5000));
                viewer = 0;
            }
            continue;
        }
        const QString own = hw::entryPath(registry(), viewer);
        ASSERT_TRUE(QFile::remove(own));
        ASSERT_EQ(::mkfifo(QFile::encodeName(own).constData(), 0600), 0);
        QElapsedTimer timer;
        timer.start();
        ShowWindow(viewer, SW_RESTORE);
        SetForegroundWindow(viewer);
        const qint64 requests = timer.restart();
        SendMessageA(viewer, WM_CLOSE, 0, 0);
        const qint64 closeRequest = timer.elapsed();
        const Timed closing = closeCommand();
        std::cout << ", its own entry a FIFO: help requests " << requests << " ms, close request "
                  << closeRequest << " ms, closing " << closing.ms << " ms\n";
        EXPECT_LT(requests, 1500);
        EXPECT_LT(closeRequest, 3000);
        EXPECT_EQ(closing.found, 0u);
        EXPECT_LT(closing.ms, 3000);
    }
}

// The viewer drops a peer that floods it without a newline and does not let idle peers fill
// its connections: meanwhile it is found, restored and closed as usual.
TEST_F(ViewerProcess, ViewerDropsFloodingAndIdlePeers)
{
    placeHelpFile();
    ASSERT_GT(start(kHelpCommand), 0);
    const HWND viewer = waitForWindow(kTitle);
    ASSERT_NE(viewer, 0u);
    const auto entry = hw::readEntry(registry(), viewer);
    ASSERT_TRUE(entry.has_value());

    // A connection, waited for while the viewer's queue is full.
    auto connectToViewer = [&] {
        int fd = -1;
        (void)QTest::qWaitFor([&] { return (fd = hostile::connectTo(entry->socketName)) >= 0; }, 3000);
        return fd;
    };
    std::vector<int> idle;
    for (int i = 0; i < 64; ++i) {
        const int fd = connectToViewer();
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    const int flood = connectToViewer();
    ASSERT_GE(flood, 0);
    const QByteArray bytes(4096, 'x');
    bool dropped = false;
    QElapsedTimer timer;
    timer.start();
    while (!dropped && timer.elapsed() < 5000) {
        const ssize_t n = ::send(flood, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
        dropped = n < 0 && errno != EAGAIN;
        if (n < 0 && errno == EAGAIN)
            QTest::qWait(10);
    }
    ::close(flood);
    EXPECT_TRUE(dropped);

    const Timed help = helpCommand();
    std::cout << "[ figures ] with 64 idle peers, after a flood: help " << help.ms << " ms\n";
    EXPECT_EQ(help.found, viewer);
    EXPECT_LT(help.ms, 1500);

    // Idle peers are let go in time, so they hold nothing of the viewer's for good.
    QDeadlineTimer letGo(8000);
    int stillHeld = 0;
    for (int fd : idle) {
        pollfd p{fd, POLLIN, 0};
        char byte;
        if (::poll(&p, 1, int(letGo.remainingTime())) != 1 || ::recv(fd, &byte, 1, 0) != 0)
            ++stillHeld;
        ::close(fd);
    }
    EXPECT_EQ(stillHeld, 0);

    const Timed closing = closeCommand();
    EXPECT_EQ(closing.found, viewer);
    EXPECT_LT(closing.ms, 3000);
}

}  // namespace
