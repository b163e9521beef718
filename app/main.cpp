// Program entry: the application object, the main window and the About box, the loop.
#include <QApplication>
#include <QLocale>
#include <QTimer>
#include <cstdio>

#include "forms/Unit1.h"
#include "forms/command_line.h"
#include "forms/Unit3.h"
#include "app/desktop_entry.h"
#include "app/display.h"
#include "app/termination.h"
#include "platform/decimal_separator.h"
#include "platform/qt_translation.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

// The program's arguments as the system holds them. On Windows that is the wide command line:
// argv has them in the ANSI code page, where a file name with a letter outside it (as "Open
// with" gives one) would arrive with "?" in its place.
QStringList programArguments(int argc, char** argv)
{
    QStringList arguments;
#ifdef _WIN32
    int count = 0;
    if (LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            arguments << QString::fromWCharArray(wide[i]);
        ::LocalFree(wide);
        return arguments;
    }
#endif
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

}  // namespace

int main(int argc, char** argv)
{
    // The command line is read before the window system is reached, so that --help,
    // --version and a wrong call answer without a display.
    const CommandLine command = parseCommandLine(programArguments(argc, argv));
    if (!command.run) {
        std::fputs(command.output.c_str(), command.exitCode == 0 ? stdout : stderr);
        return command.exitCode;
    }
    if (!app::displayAvailable()) {
        std::fputs(
            "snedar: no display to show the window on; run it in a desktop session, or under a "
            "virtual one: xvfb-run -a snedar\n",
            stderr);
        return 1;
    }
    QGuiApplication::setDesktopFileName(QString::fromLatin1(app::kDesktopEntry));
    QApplication app(argc, argv);
    platform::translateQtTexts(QLocale::system());
    platform::watchDecimalSeparator();
    Form1 = new TForm1;
    AboutBox = new TAboutBox(Form1);
    AboutBox->hide();
    Form1->show();
    app::syncJournalOnTermination();
    // Unsaved changes of a window that ended first; a file given on the command line after.
    QTimer::singleShot(0, Form1, [&command] {
        if (!Form1->RecoverChanges() && !command.file.empty())
            openFileGivenAtStart(*Form1, command.file);
    });
    const int result = app.exec();
    delete Form1;
    return result;
}
