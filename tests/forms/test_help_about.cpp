// "Справка" with real viewer processes, and the About box. The viewer and the session bus it
// is found on are Linux's: on Windows Справка starts the system's viewer, which
// test_help_windows.cpp tests.
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <iostream>

#include "form_fixture.h"

#ifndef _WIN32
#include <csignal>

#include "platform/winapi.h"
#include "support/bus_peer_process.h"

namespace {

const std::string kHelpClass = "HH Parent";

// Lets the menu command start real viewer processes and records each start through the WinExec
// observer, so that tests can count the starts and TearDown can end the processes.
class Help : public FormTest {
public:
    void SetUp() override
    {
        FormTest::SetUp();
        // Started where the program lies, as from its own folder.
        previousDir = QDir::currentPath();
        QDir::setCurrent(QStringLiteral(SNEDAR_BIN_DIR));
        platform::setWinExecObserver(
            [this](const platform::WinExecLaunch& launch) { launches.push_back(launch); });
    }
    void TearDown() override
    {
        // Detached first: the observer captures this and must not be called once the fixture is
        // gone.
        platform::setWinExecObserver({});
        // A pid of 0 or below is skipped, because kill() would take it for a process group or for
        // many processes instead of one viewer.
        for (const auto& launch : launches)
            if (launch.pid > 0)
                ::kill(static_cast<pid_t>(launch.pid), SIGKILL);
        // The current directory belongs to the whole process, so later tests would otherwise run
        // from the changed one.
        QDir::setCurrent(previousDir);
        FormTest::TearDown();
    }

    // Waits (a few seconds at most) until `count` help windows with the title are found.
    int helpWindows(const std::string& caption, int count)
    {
        QElapsedTimer timer;
        timer.start();
        int found = 0;
        do {
            // Counted afresh on each pass, or a window seen in two passes would count twice.
            found = 0;
            // The handle just found is passed back as the place to search on from, so each call
            // gives the next match; 0 both starts the search and ends it.
            for (platform::HWND h = 0; (h = platform::FindWindowExA(0, h, kHelpClass, caption)) != 0;)
                ++found;
            if (found >= count)
                break;
            QTest::qWait(50);
        } while (timer.elapsed() < 8000);
        // Can be more than asked for or, after the timeout, fewer, so callers compare it for
        // equality.
        return found;
    }

    std::string title = cp("Снедарь");
    std::vector<platform::WinExecLaunch> launches;
    QString previousDir;
};

}  // namespace

TEST_F(Help, FirstCallStartsTheViewerSecondRaisesIt)
{
    form->N7->trigger();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].commandLine, cp("hh.exe Помощь") + "\\\\Help.chm");
    EXPECT_EQ(launches[0].commandLine.size(), 23u);
    EXPECT_EQ(launches[0].showCmd, 9);
    EXPECT_GT(launches[0].pid, 0);
    // Starting the viewer does not fill in the handle; it stays 0 until a later call finds the
    // window.
    EXPECT_EQ(HelpWnd, 0u);

    ASSERT_EQ(helpWindows(title, 1), 1);
    const platform::HWND window = platform::FindWindowA(kHelpClass, title);
    platform::ShowWindow(window, 6);  // minimised
    form->N7->trigger();
    EXPECT_EQ(launches.size(), 1u);  // nothing started
    EXPECT_EQ(HelpWnd, window);
    QElapsedTimer timer;
    timer.start();
    // The viewer is a separate process and may restore its window a little later, so its state is
    // polled.
    while (platform::IsIconic(window) && timer.elapsed() < 5000)
        QTest::qWait(50);
    EXPECT_FALSE(platform::IsIconic(window));
}

TEST_F(Help, ClosingTheProgramClosesOneOfTwoViewers)
{
    platform::WinExec(cp("hh.exe Помощь") + "\\\\Help.chm", 9);
    platform::WinExec(cp("hh.exe Помощь") + "\\\\Help.chm", 9);
    ASSERT_EQ(helpWindows(title, 2), 2);
    // Shown first, so that being hidden afterwards proves the close was accepted.
    form->show();
    form->close();
    EXPECT_FALSE(form->isVisible());
    // Asks for 2 though 1 is expected: with one window left the wait runs its full 8 seconds, so a
    // second viewer that closes late would give 0.
    EXPECT_EQ(helpWindows(title, 2), 1);
}

TEST_F(Help, AWindowWithAnotherCaptionIsNeverFound)
{
    const BusPeerProcess other(
        QStringLiteral(SNEDAR_BUS_PEER),
        {QStringLiteral("window"), QStringLiteral("--title"), QStringLiteral("Другая справка")});
    ASSERT_TRUE(other.ready());
    form->N7->trigger();
    form->N7->trigger();  // the started viewer may not be there yet: started again
    EXPECT_EQ(launches.size(), 2u);
    EXPECT_EQ(HelpWnd, 0u);
}

// A viewer that cannot find its help file (one outside the program's folder here) is still
// the one help window: Справка raises it instead of starting another, closing the program
// closes it.
TEST_F(Help, ViewerWithoutHelpFileIsRaisedAndClosedWithTheProgram)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString alone = elsewhere.filePath(QStringLiteral("hh.exe"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(SNEDAR_BIN_DIR "/hh.exe"), alone));
    QDir::setCurrent(elsewhere.path());
    // Appended, not "\"" + ...: GCC 12 at -O3 warns falsely (-Wrestrict) on that.
    std::string line = "\"";
    // The path goes in the file system's encoding and the argument in the code page, so they are
    // converted separately. The quotes keep a path with spaces together.
    line += QFile::encodeName(alone).toStdString();
    line += "\" ";
    line += cp("Помощь\\\\Help.chm");
    platform::WinExec(line, 9);
    ASSERT_EQ(helpWindows(title, 1), 1);
    const platform::HWND window = platform::FindWindowA(kHelpClass, title);
    platform::ShowWindow(window, 6);
    ASSERT_TRUE(platform::IsIconic(window));

    // Starts are counted from here, so the direct WinExec above does not matter.
    const std::size_t started = launches.size();
    form->N7->trigger();
    form->N7->trigger();
    EXPECT_EQ(launches.size(), started);
    EXPECT_EQ(HelpWnd, window);
    EXPECT_FALSE(platform::IsIconic(window));

    form->show();
    form->close();
    // Checked without polling: the viewer's window must be gone by the time close() returns.
    EXPECT_FALSE(platform::IsWindow(window));
}

// A peer that took the viewers' name first and never answers is no window and holds up
// neither Справка nor closing: Справка starts the viewer, then raises the one queued behind
// the peer; closing closes that viewer.
TEST_F(Help, ASilentPeerFirstInTheQueueHoldsNothingUp)
{
    const BusPeerProcess silent(QStringLiteral(SNEDAR_BUS_PEER), {QStringLiteral("silent")});
    ASSERT_TRUE(silent.ready());
    form->N7->trigger();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(HelpWnd, 0u);
    ASSERT_EQ(helpWindows(title, 1), 1);
    const platform::HWND window = platform::FindWindowA(kHelpClass, title);
    platform::ShowWindow(window, 6);
    ASSERT_TRUE(platform::IsIconic(window));

    const std::size_t started = launches.size();
    QElapsedTimer timer;
    timer.start();
    form->N7->trigger();
    const qint64 help = timer.restart();
    EXPECT_EQ(launches.size(), started);
    EXPECT_EQ(HelpWnd, window);
    EXPECT_FALSE(platform::IsIconic(window));

    form->show();
    timer.restart();
    form->close();
    const qint64 closing = timer.elapsed();
    EXPECT_FALSE(platform::IsWindow(window));
    std::cout << "[ figures ] silent peer first: Справка " << help << " ms, closing " << closing << " ms\n";
    // Far from the bus's own 25 s: the deadlines hold (the figures are the benchmark's).
    EXPECT_LT(help, 1000);
    EXPECT_LT(closing, 1000);
}

// Without a session bus, none in the environment or one that cannot be reached, Справка still
// starts the viewer every time and closing ends at once; nothing is shown to the user, and
// one line goes to stderr. The child runs this same test with no bus.
TEST_F(Help, WithoutASessionBusHelpStillStartsTheViewer)
{
    if (qEnvironmentVariableIsSet("SNEDAR_NO_BUS_CHILD")) {
        form->N7->trigger();
        form->N7->trigger();
        ASSERT_EQ(launches.size(), 2u);
        EXPECT_GT(launches[0].pid, 0);
        EXPECT_EQ(HelpWnd, 0u);
        form->show();
        QElapsedTimer timer;
        timer.start();
        form->close();
        EXPECT_LT(timer.elapsed(), 1000);
        EXPECT_FALSE(form->isVisible());
        EXPECT_TRUE(platform::message_seam::shown().empty());
        return;
    }
    QTemporaryDir runtime;  // a runtime folder with no bus in it
    ASSERT_TRUE(runtime.isValid());
    for (const char* how : {"none", "unreachable"}) {
        SCOPED_TRACE(how);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SNEDAR_NO_BUS_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("SNEDAR_TEST_BUS"), QString::fromLatin1(how));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=Help.WithoutASessionBusHelpStillStartsTheViewer")});
        ASSERT_TRUE(child.waitForFinished(60000));
        const QByteArray out = child.readAllStandardOutput();
        const QByteArray err = child.readAllStandardError();
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString() << err.toStdString();
        int aboutTheBus = 0;
        for (const QByteArray& line : err.split('\n'))
            aboutTheBus += line.startsWith("forms_help_about: no session bus");
        EXPECT_EQ(aboutTheBus, 1) << err.toStdString();
    }
}

#endif

using About = FormTest;

TEST_F(About, OpensCentredIgnoresEscAndClosesEachWay)
{
    struct Case {
        const char* name;
        std::function<void(TAboutBox*)> close;
        int result;
    };
    const Case cases[] = {
        {"OK", [](TAboutBox* box) { box->OKButton->click(); }, 1},
        {"Enter", [](TAboutBox* box) { QTest::keyClick(box, Qt::Key_Return); }, 1},
        {"close box", [](TAboutBox* box) { box->close(); }, 2},
    };
    for (const Case& c : cases) {
        bool stillOpenAfterEsc = false;
        QString caption, product;
        QPoint centre;
        // Queued beforehand because ShowModal blocks until the box closes; the timer fires inside
        // its event loop, while the captured locals are still alive.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<TAboutBox*>(QApplication::activeModalWidget());
            ASSERT_EQ(box, AboutBox);
            caption = box->windowTitle();
            product = box->ProductName->text();
            centre = box->frameGeometry().center();
            // Qt dialogs close on Esc by default, so visibility is read right after the key and
            // before the real close.
            QTest::keyClick(box, Qt::Key_Escape);
            stillOpenAfterEsc = box->isVisible();
            c.close(box);
        });
        EXPECT_EQ(AboutBox->ShowModal(), c.result) << c.name;
        EXPECT_TRUE(stillOpenAfterEsc) << c.name;
        EXPECT_FALSE(AboutBox->isVisible()) << c.name;
        EXPECT_EQ(caption.toStdString(), "О программе");
        EXPECT_EQ(product.toStdString(), "Программа  работы с базой данных");
        const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
        // The horizontal and vertical offsets together may reach 4 pixels: 2 and 2 pass, 3 and 2
        // do not.
        EXPECT_LE((centre - screenCentre).manhattanLength(), 4) << c.name;
    }
    bool shownByTheMenu = false;
    QTimer::singleShot(0, [&] {
        shownByTheMenu = QApplication::activeModalWidget() == AboutBox;
        AboutBox->OKButton->click();
    });
    form->N8->trigger();
    EXPECT_TRUE(shownByTheMenu);
    EXPECT_EQ(AboutBox->Version->text().toStdString(), "Версия 1.0.0.1");
    EXPECT_EQ(AboutBox->Comments->text().toStdString(), "Дата создания: 02/01/2012");
    EXPECT_EQ(AboutBox->size(), QSize(298, 215));
}
