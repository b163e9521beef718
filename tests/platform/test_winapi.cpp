// Window lookup, show, front and close through the help window registry, with windows of
// this process; starting programs with WinExec. Viewer processes are exercised in tests/help.
#include "platform/winapi.h"

#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/codepage.h"
#include "help/hostile_peers.h"
#include "platform/help_window_paths.h"
#include "help/registration.h"
#include "platform/help_window_registry.h"

namespace {

using namespace platform;
using help::HelpWindowRegistration;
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

// Every test gets a registry of its own in a temporary runtime folder.
class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime_.isValid());
        // The registry folder is found through this variable, so it is set before any window is
        // registered. It belongs to the whole process, and TearDown removes it again.
        qputenv("SNEDAR_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
    }
    void TearDown() override { qunsetenv("SNEDAR_RUNTIME_DIR"); }

    // A shown window registered under a class name, with a caption.
    QWidget* window(const char* className, const char* caption)
    {
        auto w = std::make_unique<QWidget>();
        w->setWindowTitle(qs(caption));
        w->resize(200, 100);
        w->show();
        // The registration becomes a child of the window, so Qt deletes it together with the
        // window and nobody else may delete it.
        new HelpWindowRegistration(w.get(), qs(className));
        windows_.push_back(std::move(w));
        // The fixture keeps ownership; callers get a plain pointer that is valid until the window
        // is taken out of windows_.
        return windows_.back().get();
    }

    // Finds the registration among the window's children. It exists even when the registry folder
    // was refused, and its handle is then 0.
    static HWND handleOf(QWidget* w) { return w->findChild<HelpWindowRegistration*>()->handle(); }

    QString dir() const { return runtime_.path() + "/snedar-help-windows"; }

    QTemporaryDir runtime_;
    // Declared after the folder and so destroyed before it: windows still open at the end of a
    // test can remove their entries while the folder is there.
    std::vector<std::unique_ptr<QWidget>> windows_;
};

TEST_F(Registry, FolderIsPrivateAndRefusedWhenNotOurs)
{
    ASSERT_EQ(hw::registryDir(), dir());
    // Masks the owner, group and other bits. Qt also reports a set of bits for the current user,
    // which would spoil an exact comparison.
    const auto ownerGroupOther = QFile::Permissions::fromInt(0x7077);
    EXPECT_EQ(QFileInfo(dir()).permissions() & ownerGroupOther,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Opens the existing folder to others. The next call for the folder must take that access away
    // again and still return the same path.
    QFile::setPermissions(dir(), QFile::permissions(dir()) | QFile::ReadOther | QFile::ExeOther);
    ASSERT_EQ(hw::registryDir(), dir());
    EXPECT_FALSE(QFileInfo(dir()).permissions() & QFile::ReadOther);

    ASSERT_TRUE(QDir(dir()).removeRecursively());
    QDir(runtime_.path()).mkdir("elsewhere");
    // A link now stands where the folder should be. Even though it leads to a real directory, the
    // answer must be an empty path; a window then gets handle 0 and cannot be looked up.
    ASSERT_TRUE(QFile::link(runtime_.path() + "/elsewhere", dir()));
    EXPECT_EQ(hw::registryDir(), QString());
    QWidget* w = window("HH Parent", "Снедарь");
    EXPECT_EQ(handleOf(w), 0u);
    EXPECT_EQ(FindWindowA("HH Parent", cp("Снедарь")), 0u);
}

TEST_F(Registry, LookupMatchesClassAndCaptionExactly)
{
    QWidget* w = window("HH Parent", "Снедарь");
    const HWND h = handleOf(w);
    ASSERT_NE(h, 0u);

    // Class and caption are compared letter for letter, including case and trailing spaces. An
    // empty string on either side matches anything. A row marked false expects handle 0.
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

    // The caption is not fixed at registration: after a new title the old one must find nothing,
    // and the new one must find the same handle.
    w->setWindowTitle(qs("Другое"));
    EXPECT_EQ(FindWindowA("HH Parent", cp("Снедарь")), 0u);
    EXPECT_EQ(FindWindowA("HH Parent", cp("Другое")), h);
}

TEST_F(Registry, ShowFrontAndCloseReachTheWindow)
{
    // Both windows have the same class and caption, so only the handle tells them apart. A request
    // that went by name would reach the wrong one.
    QWidget* other = window("HH Parent", "Снедарь");
    QWidget* w = window("HH Parent", "Снедарь");
    const HWND h = handleOf(w);

    ShowWindow(h, SW_MINIMIZE);
    EXPECT_TRUE(w->isMinimized());
    EXPECT_TRUE(IsIconic(h));
    ShowWindow(h, SW_RESTORE);
    EXPECT_FALSE(w->isMinimized());
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(IsIconic(h));

    // The other window is made active first; otherwise w might already be in front and the call
    // would prove nothing.
    other->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(other));
    SetForegroundWindow(h);
    EXPECT_TRUE(QTest::qWaitForWindowActive(w));

    // A message other than WM_CLOSE must not close anything.
    SendMessageA(h, 15 /* WM_PAINT */, 0, 0);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(other->isVisible());
    SendMessageA(h, WM_CLOSE, 0, 0);
    // Checked with no event processing in between: by the time SendMessageA returns, the window
    // has closed and its handle is no longer valid. The same lookup then finds the remaining
    // window.
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(other->isVisible());
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(FindWindowA("HH Parent", cp("Снедарь")), handleOf(other));
    ShowWindow(h, SW_RESTORE);  // a closed window takes no more requests
    EXPECT_FALSE(w->isVisible());
}

class Stubborn : public QWidget {
protected:
    // Ignoring the event is how a Qt window declines to close, as when a user cancels; it stays
    // visible.
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

TEST_F(Registry, WindowThatRefusesToCloseStaysRegistered)
{
    Stubborn w;
    w.setWindowTitle(qs("Снедарь"));
    w.show();
    auto* reg = new HelpWindowRegistration(&w, "HH Parent");
    SendMessageA(reg->handle(), WM_CLOSE, 0, 0);
    // Gives anything left in the event queue the chance to run, so a registration that ended late
    // would be noticed too.
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(FindWindowA("HH Parent", cp("Снедарь")), reg->handle());
}

TEST_F(Registry, UserClosingOrDestroyingTheWindowEndsItsRegistration)
{
    QWidget* closed = window("HH Parent", "Снедарь");
    closed->close();
    // After an ordinary close the end of the registration is checked once waiting events have run.
    // In the second half the window is destroyed and the lookup follows at once.
    QCoreApplication::processEvents();
    EXPECT_EQ(FindWindowA("HH Parent", cp("Снедарь")), 0u);

    QWidget* destroyed = window("HH Parent", "Снедарь");
    ASSERT_NE(FindWindowA("HH Parent", cp("Снедарь")), 0u);
    windows_.pop_back();
    (void)destroyed;
    EXPECT_EQ(FindWindowA("HH Parent", cp("Снедарь")), 0u);
    // Both endings must leave no entry file behind, not merely an entry that lookups skip.
    EXPECT_TRUE(QDir(dir()).entryList(QDir::Files).isEmpty());
}

TEST_F(Registry, LookupFindsFirstRegisteredAndEnumeratesTheRest)
{
    QWidget* first = window("HH Parent", "Снедарь");
    // A window with another caption is registered between the two matching ones, so continuing the
    // search has to step over it.
    window("HH Parent", "Другое");
    QWidget* second = window("HH Parent", "Снедарь");
    const std::string caption = cp("Снедарь");
    EXPECT_EQ(FindWindowA("HH Parent", caption), handleOf(first));
    // The second argument is the window to continue after. Starting from the first match gives the
    // second, and from the second gives 0. A parent in the first argument gives 0 too.
    EXPECT_EQ(FindWindowExA(0, handleOf(first), "HH Parent", caption), handleOf(second));
    EXPECT_EQ(FindWindowExA(0, handleOf(second), "HH Parent", caption), 0u);
    EXPECT_EQ(FindWindowExA(handleOf(first), 0, "HH Parent", caption), 0u);
}

// A socket file with nobody listening, as a viewer killed outright leaves behind.
void leaveDeadSocket(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // The zeroed structure supplies the byte that ends the path, which is why the name has to be
    // strictly shorter than sun_path.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    ASSERT_LT(size_t(name.size()), sizeof address.sun_path);
    memcpy(address.sun_path, name.constData(), size_t(name.size()));
    // bind creates the file and close does not remove it. As listen was never called, a connection
    // to it is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

TEST_F(Registry, EntriesOfDeadViewersAreSkippedAndRemoved)
{
    const QString d = hw::registryDir();
    const QString refused = d + "/00000011.sock";
    leaveDeadSocket(refused);
    // Two ways for a viewer to be gone: the socket file is there but refuses, or the file is
    // missing altogether. Both entries carry the class and caption searched for, so only the
    // failed contact can rule them out.
    const hw::Entry dead[] = {
        {0x11, qs("HH Parent"), qs("Снедарь"), refused, 999999, 1},
        {0x12, qs("HH Parent"), qs("Снедарь"), d + "/00000012.sock", 999999, 2},  // no socket
    };
    for (const hw::Entry& e : dead)
        ASSERT_TRUE(hw::writeEntry(d, e));

    EXPECT_EQ(FindWindowA("HH Parent", cp("Снедарь")), 0u);
    // The lookup itself does the clearing up. QDir::System adds sockets to the listing, so the
    // dead socket file must be gone as well as the entries.
    EXPECT_TRUE(QDir(d).entryList(QDir::Files | QDir::System).isEmpty());

    // The entries are written again, this time with a live window of the same name. The lookup
    // must get past both and return the live one. The socket file is not made again, so both now
    // name a missing one.
    for (const hw::Entry& e : dead)
        ASSERT_TRUE(hw::writeEntry(d, e));
    QWidget* live = window("HH Parent", "Снедарь");
    EXPECT_EQ(FindWindowA("HH Parent", cp("Снедарь")), handleOf(live));
    EXPECT_FALSE(QFileInfo::exists(hw::entryPath(d, 0x11)));
    EXPECT_FALSE(QFileInfo::exists(hw::entryPath(d, 0x12)));
    // Requests to a dead handle do nothing.
    ShowWindow(0x11, SW_RESTORE);
    SendMessageA(0x12, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(0x11));
}

TEST_F(Registry, UnreadableEntriesAreIgnored)
{
    const QString d = hw::registryDir();
    // The file name is right for a handle, but the contents cannot be parsed. The second file has
    // the right ending and a name that is no handle. The lookup must pass both and still find the
    // live window.
    QFile junk(hw::entryPath(d, 0x21));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("{ not json");
    junk.close();
    QFile stray(d + "/notahandle.window");
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.close();
    QWidget* live = window("HH Parent", "Снедарь");
    EXPECT_EQ(FindWindowA("HH Parent", cp("Снедарь")), handleOf(live));
}

// Only a regular file of a sane size is an entry. Anything else at an entry's name is skipped
// without blocking and removed; a link is removed, never the file it names.
TEST_F(Registry, EntriesThatAreNotRegularFilesAreSkippedAndRemoved)
{
    const QString d = hw::registryDir();
    QWidget* live = window("HH Parent", "Снедарь");
    // A copy of the live entry, so the link made from it would be a full match if it were
    // followed. The early registeredAt puts it ahead of the live window, and the lookup would then
    // return 0x32.
    const hw::Entry good = *hw::readEntry(d, handleOf(live));
    const QString elsewhere = runtime_.path() + "/elsewhere.window";
    hw::Entry linked = good;
    linked.handle = 0x32;
    linked.registeredAt = 1;
    ASSERT_TRUE(hw::writeEntry(runtime_.path(), linked));
    ASSERT_TRUE(QFile::rename(hw::entryPath(runtime_.path(), 0x32), elsewhere));

    const QString fifo = hw::entryPath(d, 0x31);
    // Opening a FIFO for reading normally waits until someone opens it for writing. A plain open
    // of this entry would therefore hang the lookup, which is what the time limit below is for.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(elsewhere, hw::entryPath(d, 0x32)));
    QFile big(hw::entryPath(d, 0x33));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write(QByteArray(70 * 1024, ' '));  // blanks that JSON would skip
    big.close();
    // A directory under an entry's name is the exception to the removal: it is skipped but stays
    // where it is.
    ASSERT_TRUE(QDir(d).mkdir("00000034.window"));
    const hostile::FifoWatchdog watchdog({fifo});

    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(FindWindowA("HH Parent", cp("Снедарь")), handleOf(live));
    // The calls that take a handle are tried as well as the lookup, since they too have to find
    // the entry for that handle.
    EXPECT_FALSE(IsWindow(0x31));
    ShowWindow(0x31, SW_HIDE);
    SendMessageA(0x31, WM_CLOSE, 0, 0);
    EXPECT_LT(timer.elapsed(), 1500);

    EXPECT_FALSE(QFileInfo::exists(fifo));
    // Asks about the link itself. Its target must still exist, as the next line checks, so the
    // removal took the link and not the file behind it.
    EXPECT_FALSE(QFileInfo(hw::entryPath(d, 0x32)).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(elsewhere));
    EXPECT_FALSE(QFileInfo::exists(hw::entryPath(d, 0x33)));
    EXPECT_TRUE(QFileInfo(hw::entryPath(d, 0x34)).isDir());
    EXPECT_TRUE(live->isVisible());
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
