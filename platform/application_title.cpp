/*
 * Derives the program's title from the path of the running executable.
 */
#include "application_title.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace platform {

QString applicationTitle()
{
    return titleFromFileName(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
}

QString titleFromFileName(QString name)
{
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    // "VIEWER.x86.exe" arrives here as "VIEWER" and leaves as "Viewer".
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

}  // namespace platform
