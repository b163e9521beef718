#include "help_window_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace platform::help_windows {
namespace {

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

QString executableAt(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
}

}  // namespace

CommandLine splitCommandLine(const QString& line)
{
    qsizetype i = 0;
    while (i < line.size() && isBlank(line[i]))
        ++i;
    CommandLine parts;
    if (i < line.size() && line[i] == QLatin1Char('"')) {
        const qsizetype close = line.indexOf(QLatin1Char('"'), i + 1);
        const qsizetype end = close < 0 ? line.size() : close;
        parts.program = line.mid(i + 1, end - i - 1);
        i = close < 0 ? line.size() : close + 1;
    } else {
        qsizetype end = i;
        while (end < line.size() && !isBlank(line[end]))
            ++end;
        parts.program = line.mid(i, end - i);
        i = end;
    }
    while (i < line.size() && isBlank(line[i]))
        ++i;
    parts.argument = line.mid(i);
    return parts;
}

QString findProgram(const QString& name, const QString& ownDir, const QString& currentDir,
                    const QString& pathVariable)
{
    QString file = name;
    file.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (file.isEmpty())
        return {};
    QStringList names{file};
    if (QFileInfo(file).suffix().isEmpty())
        names << file + ".exe";

    QStringList dirs;
    if (file.contains(QLatin1Char('/'))) {
        dirs << (QDir::isAbsolutePath(file) ? QString() : currentDir);
    } else {
        dirs << ownDir << currentDir;
        for (const QString& dir : pathVariable.split(QDir::listSeparator(), Qt::SkipEmptyParts))
            dirs << dir;
    }
    for (const QString& dir : dirs) {
        for (const QString& n : names) {
            const QString found = executableAt(dir.isEmpty() ? n : QDir(dir).filePath(n));
            if (!found.isEmpty())
                return found;
        }
    }
    return {};
}

QString resolveHelpFile(const QString& name, const QString& currentDir, const QString& ownDir)
{
    QString file = name.trimmed();
    if (file.size() >= 2 && file.startsWith(QLatin1Char('"')) && file.endsWith(QLatin1Char('"')))
        file = file.mid(1, file.size() - 2);
    file.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (file.isEmpty())
        return {};
    file = QDir::cleanPath(file);
    if (QDir::isAbsolutePath(file))
        return file;
    const QString inCurrent = QDir::cleanPath(QDir(currentDir).absoluteFilePath(file));
    if (QFileInfo::exists(inCurrent))
        return inCurrent;
    const QString inOwn = QDir::cleanPath(QDir(ownDir).absoluteFilePath(file));
    return QFileInfo::exists(inOwn) ? inOwn : inCurrent;
}

}  // namespace platform::help_windows
