// What the tests need of the system's files beyond the core's own calls, the same on Linux and
// Windows: a temporary folder of a test's own, UTF-8 paths to and from std::filesystem, a file
// held open by another program that shares it with no one, the folder the journals live in,
// and what each system has that is no file of records (system_files_posix.cpp,
// system_files_windows.cpp).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace support {

// A path's UTF-8 text, and the path of a UTF-8 text (std::filesystem reads a std::string in
// the ANSI code page on Windows).
std::string utf8(const std::filesystem::path& path);
std::filesystem::path pathOf(const std::string& utf8);

// A new folder under the system's temporary folder, named `prefix` and random letters,
// removed with all it holds when this goes.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix);
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const;

private:
    std::string path_;
};

// The path of the file open as `fd` (empty where it cannot be told). Wine gives the name the
// file was opened under, not one it was renamed to since: journalIn() tells a journal.
std::string nameOfOpenFile(int fd);

// The journal in `folder` (a state folder's snedar) that `fd` is open on, told by its file
// number (the folder's files share a device, whose number Wine does not give for a file
// renamed since it was opened); empty where it is open on none.
std::string journalIn(const std::string& folder, int fd);

// True where the file calls sync a folder to make its entries durable: not on Windows,
// where a rename is written through instead.
bool foldersAreSynced();

// The file at a path held open for reading and writing and shared with no one, as another
// program may hold it on Windows, until this goes. held() is false where the system has no
// such thing (Linux: a file is never kept from another who may open it).
class ExclusiveHold {
public:
    explicit ExclusiveHold(const std::string& path);
    ExclusiveHold(const ExclusiveHold&) = delete;
    ExclusiveHold& operator=(const ExclusiveHold&) = delete;
    ~ExclusiveHold();

    bool held() const { return handle_ != nullptr; }

private:
    void* handle_ = nullptr;
};

// Puts the file `from` in place of `to`, as a save does (std::filesystem_error where it cannot).
// Windows puts no file in place of one that is open, and a window reads the file it opened for
// a while after its first change (its copy beside the journal): there this tries again, for a
// few seconds at most, as programs do.
void putInPlace(const std::string& from, const std::string& to);

// Points the folder that holds the program's state (file_calls::stateFolder(), the journals in
// its "snedar") at `folder`, for this process and the programs it starts: $XDG_STATE_HOME on
// Linux, %LOCALAPPDATA% on Windows.
void setStateFolder(const std::string& folder);

// Whether the system has FIFOs among its files (not Windows, whose named pipes live apart from
// its folders); makes one at `path` (std::system_error where it cannot).
bool hasFifos();
void makeFifo(const std::string& path);

// Whether a test makes symbolic links with std::filesystem (Linux); on Windows a link takes a
// privilege or the developer mode, which a test cannot count on.
bool symlinksFollowed();

// Makes a symbolic link at `link` naming `target` as given (a relative one from the link's
// folder; on Windows with backslashes): false where this system makes none for this user (on
// Windows without the privilege or the developer mode, or under Wine, whose call makes nothing).
bool makeSymlink(const std::string& target, const std::string& link);
// Whether `path` itself is a symbolic link.
bool isSymlink(const std::string& path);

// Names in any folder that the system takes for a device, not a file (on Windows NUL, CON and
// COM1, also with an extension); none on Linux.
std::vector<std::string> reservedNames();

// Devices a user can name as a file: on Linux /dev/zero, which reads without end, and
// /dev/null; on Windows NUL.
std::vector<std::string> deviceNames();

// True where a folder can be made read-only to the files in it (no write permission for
// anyone): not on Windows, where a folder's read-only attribute keeps no file from being made.
bool foldersCanBeReadOnly();

}  // namespace support
