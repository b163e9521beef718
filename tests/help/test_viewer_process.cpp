// Real hh.exe processes started with WinExec, found with FindWindowA, raised and closed over
// the session bus; every test kills the viewers it started.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/types.h>

#include "chm_fixture.h"
#include "core/codepage.h"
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
        ASSERT_TRUE(work_.isValid());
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

// The bus lets the name of a viewer killed outright go with its process.
TEST_F(ViewerProcess, KilledViewerIsNoLongerFound)
{
    placeHelpFile();
    const qint64 pid = start(kHelpCommand);
    ASSERT_GT(pid, 0);
    const HWND h = waitForWindow(kTitle);
    ASSERT_NE(h, 0u);
    ::kill(pid_t(pid), SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor([&] { return processGone(pid); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return FindWindowA("HH Parent", kTitle) == 0; }, 5000));
    EXPECT_FALSE(IsWindow(h));
    SendMessageA(h, WM_CLOSE, 0, 0);  // nothing to close, nothing waited for
}

// Without a session bus the viewer still shows the help, and says so in one line.
TEST_F(ViewerProcess, ViewerWithoutABusStillShowsTheHelp)
{
    placeHelpFile();
    QProcess viewer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    viewer.setProcessEnvironment(env);
    viewer.start(QStringLiteral(SNEDAR_BIN_DIR "/hh.exe"), {QString::fromUtf8("Помощь\\\\Help.chm")});
    ASSERT_TRUE(viewer.waitForStarted(5000));
    EXPECT_FALSE(viewer.waitForFinished(1500));  // still showing its window
    viewer.kill();
    viewer.waitForFinished();
    const QByteArray said = viewer.readAllStandardError();
    int aboutTheBus = 0;
    for (const QByteArray& line : said.split('\n'))
        aboutTheBus += line.contains("no session bus");
    EXPECT_EQ(aboutTheBus, 1) << said.toStdString();
}

}  // namespace
