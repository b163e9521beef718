// The installed layout: the program, the viewer and the help side by side, and the viewer
// finding the help from a current folder that is not its own (as when started from a menu).
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "core/codepage.h"
#include "platform/winapi.h"

TEST(InstalledLayout, ViewerFindsTheHelpBesideItself)
{
    QTemporaryDir prefix, elsewhere, runtime;
    ASSERT_TRUE(prefix.isValid() && elsewhere.isValid() && runtime.isValid());
    QProcess install;
    install.start(QStringLiteral(SNEDAR_CMAKE_COMMAND),
                  {QStringLiteral("--install"), QStringLiteral(SNEDAR_BUILD_DIR), QStringLiteral("--prefix"),
                   prefix.path()});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    const QDir root(prefix.path());
    const QFileInfo link(root.filePath(QStringLiteral("bin/snedar")));
    ASSERT_TRUE(link.isSymLink());
    const QDir appDir = QFileInfo(link.canonicalFilePath()).dir();
    EXPECT_TRUE(QFileInfo::exists(appDir.filePath(QStringLiteral("hh.exe"))));
    EXPECT_TRUE(QFileInfo::exists(appDir.filePath(QString::fromUtf8("Помощь/Help.chm"))));
    EXPECT_TRUE(QFileInfo::exists(root.filePath(QStringLiteral("share/applications/snedar.desktop"))));
    EXPECT_TRUE(
        QFileInfo::exists(root.filePath(QStringLiteral("share/icons/hicolor/64x64/apps/snedar.png"))));

    qputenv("SNEDAR_RUNTIME_DIR", runtime.path().toLocal8Bit());
    QProcess viewer;
    viewer.setWorkingDirectory(elsewhere.path());
    viewer.start(appDir.filePath(QStringLiteral("hh.exe")), {QString::fromUtf8("Помощь\\\\Help.chm")});
    ASSERT_TRUE(viewer.waitForStarted(5000));
    const std::string title = core::utf8ToCp1251("Снедарь");
    QElapsedTimer timer;
    timer.start();
    platform::HWND window = 0;
    while ((window = platform::FindWindowA("HH Parent", title)) == 0 && timer.elapsed() < 8000)
        QTest::qWait(50);
    EXPECT_NE(window, 0u);
    if (window)
        platform::SendMessageA(window, platform::WM_CLOSE, 0, 0);
    if (!viewer.waitForFinished(5000))
        viewer.kill();
}
