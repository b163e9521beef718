// What the Windows file calls (file_calls_windows.cpp) and the making of a save's new file like
// the file it replaces (file_access_windows.cpp) share: UTF-8 paths as UTF-16, handles opened
// sharing everything, and errno set from the system's last error. Windows only.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace core::file_calls::win32 {

inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Sets errno for the system's last error and gives it; sets errno to `err` and gives it.
int lastError();
int failWith(int err);

// A path's UTF-8 as UTF-16 (false where it is no UTF-8), and back (empty where it cannot be).
bool wide(const std::string& utf8, std::wstring& out);
std::string narrow(const wchar_t* text, std::size_t size);

// CreateFileW on a UTF-8 path, sharing everything: the handle, or INVALID_HANDLE_VALUE with
// errno set.
HANDLE openHandle(const std::string& path, DWORD access, DWORD disposition, DWORD flags);
// A handle for looking at the file or folder at `path`.
HANDLE lookAt(const std::string& path, bool followLinks);
// The handle of a descriptor of the C run-time.
HANDLE handleOf(int fd);

// A handle closed when this goes.
struct Handle {
    HANDLE h;
    ~Handle()
    {
        if (h != INVALID_HANDLE_VALUE)
            ::CloseHandle(h);
    }
};

}  // namespace core::file_calls::win32
