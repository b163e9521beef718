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

int main(int argc, char** argv)
{
    // The command line is read before the window system is reached, so that --help,
    // --version and a wrong call answer without a display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine command = parseCommandLine(arguments);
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
