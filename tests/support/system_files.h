// What the core tests need of the system's files beyond the core's own calls, the same on
// Linux and Windows: a temporary folder of a test's own, UTF-8 paths to and from
// std::filesystem, and a file held open by another program that shares it with no one
// (system_files_posix.cpp, system_files_windows.cpp).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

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

// The path of the file open as `fd` (empty where it cannot be told).
std::string nameOfOpenFile(int fd);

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

}  // namespace support
