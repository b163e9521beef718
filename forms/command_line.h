// The program's command line: snedar [--help] [--version] [FILE], and Qt's standard options,
// which the application object takes as in every Qt program.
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

// `arguments` as main() gets them, the program's name first, Qt's options still among them:
// those are passed over (the application object takes them), and only what remains is ours.
CommandLine parseCommandLine(const QStringList& arguments);

// Opens the file given at start as Open does once its dialog is confirmed, with the same
// error boxes through the guard.
void openFileGivenAtStart(TForm1& form, const std::string& file);
