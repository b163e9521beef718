// "Справка" on Windows, with the system's HTML Help viewer (under Wine, Wine's hh.exe, whose
// window has the class "HH Parent" and the help file's title as its caption). Needs a desktop
// for the viewer's window: scripts/windows/check-windows.sh runs it under Xvfb.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include "form_fixture.h"
#include "platform/winapi.h"
// After winapi.h, whose constants share their names with these macros.
#include <windows.h>

namespace {

const std::string kHelpClass = "HH Parent";

// Top-level windows of the class with the caption, the system's own count.
int countWindows(const std::string& caption)
{
    int found = 0;
    for (::HWND h = nullptr; (h = ::FindWindowExA(nullptr, h, kHelpClass.c_str(), caption.c_str())) != nullptr;)
        ++found;
    return found;
}

// A window of the viewer's class with another caption, as another program's help would be.
class ForeignViewer {
public:
    explicit ForeignViewer(const std::string& caption)
    {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = ::DefWindowProcA;
        windowClass.hInstance = ::GetModuleHandleA(nullptr);
        windowClass.lpszClassName = kHelpClass.c_str();
        ::RegisterClassA(&windowClass);
        window_ = ::CreateWindowA(kHelpClass.c_str(), caption.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                  nullptr, nullptr, windowClass.hInstance, nullptr);
        ::ShowWindow(window_, SW_SHOWMINIMIZED);
    }
    ~ForeignViewer() { ::DestroyWindow(window_); }
    ForeignViewer(const ForeignViewer&) = delete;
    ForeignViewer& operator=(const ForeignViewer&) = delete;
    ::HWND window() const { return window_; }

private:
    ::HWND window_ = nullptr;
};

class Help : public FormTest {
public:
    void SetUp() override
    {
        FormTest::SetUp();
        // Started where the program lies, as from its own folder: the command line names the
        // help file relative to it.
        previousDir = QDir::currentPath();
        QDir::setCurrent(QCoreApplication::applicationDirPath());
        ASSERT_TRUE(QFile::exists(QStringLiteral("Помощь/Help.chm")));
        platform::setWinExecObserver(
            [this](const platform::WinExecLaunch& launch) { launches.push_back(launch); });
        ASSERT_EQ(countWindows(title), 0) << "a viewer of an earlier test is still open";
    }
    void TearDown() override
    {
        platform::setWinExecObserver({});
        for (::HWND h; (h = ::FindWindowA(kHelpClass.c_str(), title.c_str())) != nullptr;) {
            ::SendMessageA(h, WM_CLOSE, 0, 0);
            waitFor([&] { return !::IsWindow(h); });
        }
        QDir::setCurrent(previousDir);
        FormTest::TearDown();
    }

    // Waits (processing events, 30 s at most: a viewer may start slowly under a busy Wine)
    // until `done` holds; says whether it did.
    template <typename Done>
    static bool waitFor(Done done)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > 30000)
                return false;
            QTest::qWait(50);
        }
        return true;
    }

    std::string title = cp("Снедарь");
    std::vector<platform::WinExecLaunch> launches;
    QString previousDir;
};

}  // namespace

TEST_F(Help, FirstCallStartsTheViewerSecondRaisesItClosingTheProgramClosesIt)
{
    form->N7->trigger();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].commandLine, cp("hh.exe Помощь") + "\\\\Help.chm");
    EXPECT_EQ(launches[0].showCmd, 9);
    EXPECT_NE(launches[0].pid, 0) << "the system's WinExec started nothing";
    EXPECT_EQ(HelpWnd, 0u);

    ASSERT_TRUE(waitFor([&] { return countWindows(title) == 1; })) << "no viewer window captioned Снедарь";
    const ::HWND window = ::FindWindowA(kHelpClass.c_str(), title.c_str());
    ::ShowWindow(window, SW_MINIMIZE);
    ASSERT_TRUE(waitFor([&] { return ::IsIconic(window) != FALSE; }));

    form->N7->trigger();
    EXPECT_EQ(launches.size(), 1u) << "a second viewer started";
    EXPECT_EQ(HelpWnd, reinterpret_cast<platform::HWND>(window));
    EXPECT_TRUE(waitFor([&] { return ::IsIconic(window) == FALSE; })) << "the viewer stayed minimised";
    QTest::qWait(500);
    EXPECT_EQ(countWindows(title), 1);

    form->show();
    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(waitFor([&] { return !::IsWindow(window); })) << "the viewer outlived the program";
}

TEST_F(Help, AViewerOfAnotherCaptionIsNeverFound)
{
    const ForeignViewer other(cp("Другая справка"));
    ASSERT_NE(other.window(), nullptr);
    form->N7->trigger();
    EXPECT_EQ(launches.size(), 1u);
    EXPECT_EQ(HelpWnd, 0u);
    EXPECT_NE(::IsIconic(other.window()), FALSE) << "the other program's viewer was restored";
    ASSERT_TRUE(waitFor([&] { return countWindows(title) == 1; }));

    form->show();
    form->close();
    EXPECT_TRUE(waitFor([&] { return countWindows(title) == 0; }));
    EXPECT_NE(::IsWindow(other.window()), FALSE) << "closing the program closed the other viewer";
}
