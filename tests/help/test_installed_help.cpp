// The installed layout: the program, the viewer and the help side by side, and the viewer
// finding the help from a current folder that is not its own (as when started from a menu), and
// the menu entry opening the file it is given.
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "core/codepage.h"
#include "platform/winapi.h"

TEST(InstalledLayout, ViewerFindsTheHelpBesideItself)
{
    QTemporaryDir prefix, elsewhere;
    ASSERT_TRUE(prefix.isValid() && elsewhere.isValid());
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
    EXPECT_TRUE(QFileInfo::exists(root.filePath(QStringLiteral("share/applications/io.github.snedar.Snedar.desktop"))));
    EXPECT_TRUE(
        QFileInfo::exists(root.filePath(QStringLiteral("share/icons/hicolor/64x64/apps/snedar.png"))));
    EXPECT_TRUE(QFileInfo::exists(
        root.filePath(QStringLiteral("share/metainfo/io.github.snedar.Snedar.metainfo.xml"))));
    EXPECT_TRUE(QFileInfo::exists(root.filePath(QStringLiteral("share/man/man1/snedar.1"))));

    // The menu entry's command, with a file given to it, opens that file: it is the folder
    // the program then remembers for its dialogs.
    QFile entry(root.filePath(QStringLiteral("share/applications/io.github.snedar.Snedar.desktop")));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly | QIODevice::Text));
    QString exec;
    for (const QString& line : QString::fromUtf8(entry.readAll()).split(u'\n'))
        if (line.startsWith(QLatin1String("Exec=")))
            exec = line.mid(5);
    EXPECT_EQ(exec, QStringLiteral("snedar %f"));
    QStringList command = exec.split(u' ');
    ASSERT_EQ(command.size(), 2);
    QDir(elsewhere.path()).mkdir(QStringLiteral("stock room"));
    const QString file = elsewhere.filePath(QString::fromUtf8("stock room/записи.txt"));
    QFile(file).open(QIODevice::WriteOnly);
    command[1].replace(QLatin1String("%f"), file);
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"),
               root.filePath(QStringLiteral("bin")) + ":" + env.value(QStringLiteral("PATH")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), elsewhere.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.setProgram(QStandardPaths::findExecutable(command[0], {root.filePath(QStringLiteral("bin"))}));
    program.setArguments({command[1]});
    program.start();
    ASSERT_TRUE(program.waitForStarted(5000));
    const QString settings = elsewhere.filePath(QStringLiteral("config/snedar/snedar.conf"));
    auto remembered = [&] {
        QFile f(settings);
        return f.open(QIODevice::ReadOnly) &&
               QString::fromUtf8(f.readAll()).contains(QStringLiteral("stock room"));
    };
    EXPECT_TRUE(QTest::qWaitFor(remembered, 10000));
    program.terminate();
    if (!program.waitForFinished(5000))
        program.kill();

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
