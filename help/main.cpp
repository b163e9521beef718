// The help viewer: shows the compiled help file named by its argument in a window that the
// program can find on the session bus (class "HH Parent", caption the help file's title),
// raise and close.
#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QStringList>

#include "platform/help_window_paths.h"
#include "platform/qt_translation.h"
#include "help/viewer_window.h"
#include "help/window_service.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    platform::translateQtTexts(QLocale::system());
    // The program passes the file as one argument; a name typed with spaces by hand arrives
    // in pieces.
    const QString name = QCoreApplication::arguments().mid(1).join(QLatin1Char(' '));
    const QString file = platform::help_windows::resolveHelpFile(name, QDir::currentPath(),
                                                                 QCoreApplication::applicationDirPath());

    help::HelpViewerWindow window(file);
    // Without its help file the viewer still answers to the caption the file would have
    // given it, so that the program raises this one window and closes it as usual.
    if (!window.isLoaded())
        window.setWindowTitle(QStringLiteral(SNEDAR_HELP_TITLE));
    window.show();
    new help::HelpWindowService(&window, QStringLiteral("HH Parent"));
    return app.exec();
}
