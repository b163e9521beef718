// Paths and command lines of the help viewer: splitting a WinExec line, finding the program
// as Windows does, and resolving the help file name the viewer is given.
#pragma once

#include <QString>

namespace platform::help_windows {

struct CommandLine {
    QString program;   // the head: up to the first space, or a "quoted" name
    QString argument;  // the rest after the blanks that follow the head; may be empty
};
CommandLine splitCommandLine(const QString& line);

// The program's executable file: a name with a folder part as it stands (relative to the
// current folder); a bare name in the program's own folder, then the current folder, then
// the folders of `pathVariable`. A name without an extension is also tried with ".exe".
// Backslashes count as folder separators. Empty when nothing executable is found.
QString findProgram(const QString& name, const QString& ownDir, const QString& currentDir,
                    const QString& pathVariable);

// The help file the viewer is to open: backslashes taken as folder separators, doubled
// separators as one; a relative name resolved against the current folder when the file is
// there, else against the viewer's own folder when it is there, else (missing) against the
// current folder. Empty for an empty name.
QString resolveHelpFile(const QString& name, const QString& currentDir, const QString& ownDir);

}  // namespace platform::help_windows
