// Compiles a small help file with chmcmd in a test's folder: a title and a few pages, with no
// contents file and no start page, so the viewer has to fall back on the pages themselves.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <utility>
#include <vector>

// Pages are (file name, bytes). Returns the path of <dir>/<name>.chm, or empty on failure.
inline QString compileHelpFile(const QString& dir, const QString& name, const QString& title,
                               const std::vector<std::pair<QString, QByteArray>>& pages)
{
    QString project = "[OPTIONS]\nCompiled file=" + name + ".chm\nLanguage=0x419 Russian\n";
    if (!title.isEmpty())
        project += "Title=" + title + "\n";
    project += "\n[FILES]\n";
    for (const auto& [file, bytes] : pages) {
        QFile page(QDir(dir).filePath(file));
        if (!page.open(QIODevice::WriteOnly) || page.write(bytes) != bytes.size())
            return {};
        project += file + "\n";
    }
    QFile hhp(QDir(dir).filePath(name + ".hhp"));
    if (!hhp.open(QIODevice::WriteOnly))
        return {};
    hhp.write(project.toUtf8());
    hhp.close();

    QProcess chmcmd;
    chmcmd.setWorkingDirectory(dir);
    chmcmd.start(QStandardPaths::findExecutable("chmcmd"), {"--verbosity", "0", name + ".hhp"});
    if (!chmcmd.waitForFinished(20000) || chmcmd.exitCode() != 0)
        return {};
    const QString chm = QDir(dir).filePath(name + ".chm");
    return QFile::exists(chm) ? chm : QString();
}
