// The program's command line: snedar [--help] [--version] [FILE].
#pragma once

#include <QStringList>
#include <string>

class TForm1;

struct CommandLine {
    bool run = true;  // false: the program ends at once with exitCode
    int exitCode = 0;
    std::string file;    // the file to open at start (the file system's encoding), or empty
    std::string output;  // what to print: on stdout when exitCode is 0, else on stderr
};

// `arguments` as QCoreApplication::arguments() gives them, the program's name first.
CommandLine parseCommandLine(const QStringList& arguments);

// Opens the file given at start as Open does once its dialog is confirmed, with the same
// error boxes through the guard.
void openFileGivenAtStart(TForm1& form, const std::string& file);
