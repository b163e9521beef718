#include <windows.h>
#include <io.h>
#include <stdlib.h>

#include <system_error>

#include "system_files.h"

namespace support {

std::string nameOfOpenFile(int fd)
{
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    std::wstring name(32768, L'\0');
    const DWORD n = ::GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
    if (n == 0 || n >= name.size())
        return {};
    name.resize(n);
    return utf8(std::filesystem::path(name));
}

ExclusiveHold::ExclusiveHold(const std::string& path)
{
    const HANDLE h = ::CreateFileW(pathOf(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE)
        handle_ = h;
}

ExclusiveHold::~ExclusiveHold()
{
    if (handle_)
        ::CloseHandle(handle_);
}

void setStateFolder(const std::string& folder)
{
    // The C run-time's copy of the environment and the system's, which the file calls read.
    ::_wputenv_s(L"LOCALAPPDATA", pathOf(folder).make_preferred().c_str());
}

bool hasFifos()
{
    return false;
}

void makeFifo(const std::string& path)
{
    throw std::system_error(std::make_error_code(std::errc::function_not_supported), "mkfifo " + path);
}

bool symlinksFollowed()
{
    return false;
}

bool makeSymlink(const std::string& target, const std::string& link)
{
    constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    if (!::CreateSymbolicLinkW(pathOf(link).c_str(), pathOf(target).c_str(), kUnprivileged) &&
        !::CreateSymbolicLinkW(pathOf(link).c_str(), pathOf(target).c_str(), 0))
        return false;
    return isSymlink(link);  // Wine answers that it made one and makes nothing
}

bool isSymlink(const std::string& path)
{
    WIN32_FIND_DATAW entry{};
    const HANDLE find = ::FindFirstFileW(pathOf(path).c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    ::FindClose(find);
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && entry.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
}

std::vector<std::string> reservedNames()
{
    return {"NUL", "CON.txt", "COM1.dat"};
}

std::vector<std::string> deviceNames()
{
    return {"NUL"};
}

bool foldersCanBeReadOnly()
{
    return false;
}

}  // namespace support
