// The file calls on Windows: the wide-character Win32 calls, a path's UTF-8 turned into UTF-16
// for each, and each handle kept as a descriptor of the C run-time (_open_osfhandle), so that
// the rest of the core, and its tests, see one interface on both systems.
//
// What else differs from Linux (what a save keeps of the file it replaces is said in
// file_access_windows.cpp):
// - Links: a symbolic link (a reparse point tagged IO_REPARSE_TAG_SYMLINK) and a junction (a
//   folder link, IO_REPARSE_TAG_MOUNT_POINT) are Status::Type::Link to one who looks at the
//   link itself, and readLink() gives the target they keep, so that the safe save replaces
//   the file a link names and the link stays, as on Linux; every other reparse point (a cloud
//   file's placeholder, a deduplicated file) is the file or folder it stands for. Hard links
//   are counted (nNumberOfLinks), and a file with two names is written in place as on Linux.
// - A folder cannot be synced: a rename is written through (MOVEFILE_WRITE_THROUGH) instead.
// - Locks are mandatory for the bytes they cover, so a lock covers one byte far past the end
//   of any file: it tells one who asks for the lock, and keeps no reader from the file's bytes.
#include <windows.h>
#include <aclapi.h>
#include <winioctl.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>
#include <cstring>

#include "file_calls.h"
#include "reparse_point.h"
#include "win32_files.h"

namespace core {
namespace file_calls {
using namespace win32;

namespace {

// The errno value that stands for a GetLastError() value; one without is carried as it is.
int errnoFor(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:  // another program holds the file without sharing it
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_PRIVILEGE_NOT_HELD:
        return EACCES;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_LOCK_VIOLATION:  // the bytes, or the lock, another holds
        return EAGAIN;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
        return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
        return EFBIG;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
        return EOPNOTSUPP;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
        return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_NO_UNICODE_TRANSLATION:
        return EILSEQ;
    case ERROR_CANT_RESOLVE_FILENAME:
        return ELOOP;
    case ERROR_BUSY:
        return EBUSY;
    default:
        return code > 0 && code < static_cast<DWORD>(INT_MAX - kSystemErrorBase) ? kSystemErrorBase + static_cast<int>(code)
                                                                                  : kSystemErrorBase;
    }
}

}  // namespace

namespace win32 {

// Sets errno for the system's last error and gives it.
int lastError()
{
    errno = errnoFor(::GetLastError());
    return errno;
}

int failWith(int err)
{
    errno = err;
    return err;
}

bool wide(const std::string& utf8, std::wstring& out)
{
    out.clear();
    if (utf8.empty())
        return true;
    if (utf8.size() > static_cast<std::size_t>(INT_MAX))
        return false;
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                        nullptr, 0);
    if (n <= 0)
        return false;
    out.resize(static_cast<std::size_t>(n));
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), out.data(),
                                 n) == n;
}

std::string narrow(const wchar_t* text, std::size_t size)
{
    if (size == 0 || size > static_cast<std::size_t>(INT_MAX))
        return {};
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), out.data(), n, nullptr, nullptr);
    return out;
}

// CreateFileW on a UTF-8 path: the handle, or INVALID_HANDLE_VALUE with errno set.
HANDLE openHandle(const std::string& path, DWORD access, DWORD disposition, DWORD flags)
{
    std::wstring name;
    if (!wide(path, name)) {
        failWith(EILSEQ);
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE h = ::CreateFileW(name.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // No handle was given to be invalid: the name is one the system takes for a device
        // that it cannot open as a file ("CON.txt"), as NUL and COM1 are devices we refuse.
        if (::GetLastError() == ERROR_INVALID_HANDLE)
            failWith(EACCES);
        else
            lastError();
    }
    return h;
}

HANDLE handleOf(int fd)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// A handle for looking at the file or folder at `path`, sharing everything with everyone.
HANDLE lookAt(const std::string& path, bool followLinks)
{
    return openHandle(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT));
}

}  // namespace win32

namespace {

// The handle as a descriptor of the C run-time, which closes it with the descriptor.
int descriptorOf(HANDLE h, bool write)
{
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), write ? 0 : _O_RDONLY);
    if (fd < 0) {
        ::CloseHandle(h);
        failWith(EMFILE);
    }
    return fd;
}

constexpr std::int64_t kEpochAsFileTime = 116444736000000000LL;  // 1970-01-01 in 100 ns since 1601

std::int64_t nsSince1970(const FILETIME& t)
{
    const std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    return (ticks - kEpochAsFileTime) * 100;
}

// The tag of the reparse point the open file or folder is, 0 where it is none.
DWORD reparseTagOf(HANDLE h, DWORD attributes)
{
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return 0;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    return ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ? tag.ReparseTag : 0;
}

int statusOfHandle(HANDLE h, Status& status)
{
    Status s;
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        s.type = Status::Type::Other;
        s.mode = 0666;
        s.mine = true;
        status = s;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info))
        return lastError();
    FILE_STANDARD_INFO standard{};
    const bool hasStandard = ::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) != 0;
    // Only a handle opened on a link itself (FILE_FLAG_OPEN_REPARSE_POINT) is one.
    s.type = reparse_point::isLink(reparseTagOf(h, info.dwFileAttributes)) ? Status::Type::Link
             : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)           ? Status::Type::Folder
                                                                            : Status::Type::Regular;
    s.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    s.allocated = hasStandard ? static_cast<std::uint64_t>(standard.AllocationSize.QuadPart) : s.size;
    s.mtimeNs = nsSince1970(info.ftLastWriteTime);
    s.device = info.dwVolumeSerialNumber;
    s.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    s.links = hasStandard && standard.DeletePending ? 0 : info.nNumberOfLinks;
    // A folder's read-only attribute says nothing about its entries (Explorer sets it on
    // folders it customises).
    s.mode = s.folder() ? 0777 : (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    s.mine = true;
    status = s;
    return 0;
}

constexpr DWORD kChunk = 1u << 30;  // bytes handed to one ReadFile or WriteFile

ssize_t readAtOffset(int fd, void* buffer, std::size_t size, off_t offset)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD done = 0;
    if (!::ReadFile(handleOf(fd), buffer, static_cast<DWORD>(std::min<std::size_t>(size, kChunk)), &done, &at)) {
        if (::GetLastError() == ERROR_HANDLE_EOF)
            return 0;
        lastError();
        return -1;
    }
    return static_cast<ssize_t>(done);
}

ssize_t writeAtOffset(int fd, const void* buffer, std::size_t size, off_t offset)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD done = 0;
    if (!::WriteFile(handleOf(fd), buffer, static_cast<DWORD>(std::min<std::size_t>(size, kChunk)), &done, &at)) {
        lastError();
        return -1;
    }
    return static_cast<ssize_t>(done);
}

ssize_t writeHere(int fd, const void* buffer, std::size_t size)
{
    DWORD done = 0;
    if (!::WriteFile(handleOf(fd), buffer, static_cast<DWORD>(std::min<std::size_t>(size, kChunk)), &done, nullptr)) {
        lastError();
        return -1;
    }
    return static_cast<ssize_t>(done);
}

int flush(int fd)
{
    if (::FlushFileBuffers(handleOf(fd)))
        return 0;
    lastError();
    return -1;
}

int renameOver(const char* from, const char* to)
{
    std::wstring a, b;
    if (!wide(from, a) || !wide(to, b)) {
        failWith(EILSEQ);
        return -1;
    }
    if (::MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    lastError();
    return -1;
}

int removeFile(const char* path)
{
    std::wstring name;
    if (!wide(path, name)) {
        failWith(EILSEQ);
        return -1;
    }
    if (::DeleteFileW(name.c_str()))
        return 0;
    lastError();
    return -1;
}

}  // namespace

}  // namespace file_calls

FileCalls::FileCalls()
    : pread(file_calls::readAtOffset), pwrite(file_calls::writeAtOffset), write(file_calls::writeHere),
      fsync(file_calls::flush), fdatasync(file_calls::flush), rename(file_calls::renameOver),
      unlink(file_calls::removeFile)
{}

namespace file_calls {

int statusOf(const std::string& path, Status& status, bool followLinks)
{
    const Handle h{lookAt(path, followLinks)};
    if (h.h == INVALID_HANDLE_VALUE)
        return errno;
    return statusOfHandle(h.h, status);
}

int statusOf(int fd, Status& status)
{
    const HANDLE h = handleOf(fd);
    if (h == INVALID_HANDLE_VALUE)
        return failWith(EBADF);
    return statusOfHandle(h, status);
}

// No birth: a file's index is its own for as long as it lives (NTFS's carries a count of the
// index's reuse), while its creation time is no birth. Any program may set it (SetFileTime), and
// Wine gives the last write as it, which the writing of a file in place changes: the copy kept
// beside it would not be found again after a kill, and a half-written file would be taken for
// whole.
std::uint64_t birthOf(const std::string&)
{
    return 0;
}

std::uint64_t birthOf(int)
{
    return 0;
}

int openExisting(const std::string& path, Access access, Links links)
{
    const bool write = access == Access::ReadWrite;
    const HANDLE h = openHandle(path, GENERIC_READ | (write ? GENERIC_WRITE : 0), OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | (links == Links::NoFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0));
    if (h != INVALID_HANDLE_VALUE && links == Links::NoFollow) {
        // A link opened itself is refused, as O_NOFOLLOW refuses one.
        FILE_BASIC_INFO basic{};
        if (::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
            reparse_point::isLink(reparseTagOf(h, basic.FileAttributes))) {
            ::CloseHandle(h);
            failWith(ELOOP);
            return -1;
        }
    }
    return descriptorOf(h, write);
}

int waitingIo(int)
{
    return 0;  // a handle of a file never waits for another end
}

int createExclusive(const std::string& path)
{
    return descriptorOf(openHandle(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL), true);
}

int duplicate(int fd)
{
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (!::DuplicateHandle(::GetCurrentProcess(), handleOf(fd), ::GetCurrentProcess(), &copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        lastError();
        return -1;
    }
    return descriptorOf(copy, true);
}

int closeFile(int fd)
{
    return ::_close(fd) == 0 ? 0 : errno;
}

int truncateTo(int fd, std::uint64_t size)
{
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return ::SetFileInformationByHandle(handleOf(fd), FileEndOfFileInfo, &end, sizeof end) ? 0 : lastError();
}

int seekTo(int fd, std::uint64_t offset)
{
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(handleOf(fd), to, nullptr, FILE_BEGIN) ? 0 : lastError();
}

int mayWrite(const std::string& path)
{
    const Handle h{openHandle(path, GENERIC_WRITE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS)};
    return h.h == INVALID_HANDLE_VALUE ? errno : 0;
}

int mayList(const std::string& folder)
{
    const Handle h{openHandle(folder, FILE_LIST_DIRECTORY | FILE_TRAVERSE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS)};
    return h.h == INVALID_HANDLE_VALUE ? errno : 0;
}

int readLink(const std::string& path, std::string& target)
{
    const Handle h{lookAt(path, false)};
    if (h.h == INVALID_HANDLE_VALUE)
        return errno;
    // The most a reparse point holds (MAXIMUM_REPARSE_DATA_BUFFER_SIZE), DWORD-aligned.
    std::vector<DWORD> buffer(16 * 1024 / sizeof(DWORD));
    DWORD size = 0;
    if (!::DeviceIoControl(h.h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                           static_cast<DWORD>(buffer.size() * sizeof(DWORD)), &size, nullptr))
        return ::GetLastError() == ERROR_NOT_A_REPARSE_POINT ? failWith(EINVAL) : lastError();
    std::u16string text;
    if (!reparse_point::targetOf(reinterpret_cast<const unsigned char*>(buffer.data()), size, text))
        return failWith(EINVAL);  // a reparse point of another kind: no link
    std::wstring name(text.begin(), text.end());
    target = narrow(name.data(), name.size());
    if (target.empty() && !name.empty())
        return failWith(EILSEQ);
    return 0;
}

int listFolder(const std::string& folder, std::vector<std::string>& names)
{
    std::wstring pattern;
    if (!wide(inFolder(folder, "*"), pattern))
        return failWith(EILSEQ);
    WIN32_FIND_DATAW entry{};
    const HANDLE find =
        ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : lastError();
    int err = 0;
    do {
        const std::wstring_view name(entry.cFileName);
        if (name != L"." && name != L"..")
            names.push_back(narrow(name.data(), name.size()));
    } while (::FindNextFileW(find, &entry));
    if (::GetLastError() != ERROR_NO_MORE_FILES)
        err = lastError();
    ::FindClose(find);
    return err;
}

int makeFolder(const std::string& folder)
{
    std::wstring name;
    if (!wide(folder, name))
        return failWith(EILSEQ);
    return ::CreateDirectoryW(name.c_str(), nullptr) ? 0 : lastError();
}

long processId()
{
    return static_cast<long>(::GetCurrentProcessId());
}

std::string machineName()
{
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!::GetComputerNameW(name, &size))
        return {};
    return narrow(name, size);
}

std::string stateFolder()
{
    for (const wchar_t* variable : {L"LOCALAPPDATA", L"USERPROFILE"}) {
        std::wstring value(MAX_PATH, L'\0');
        DWORD n = ::GetEnvironmentVariableW(variable, value.data(), static_cast<DWORD>(value.size()));
        if (n >= value.size()) {
            value.resize(n);
            n = ::GetEnvironmentVariableW(variable, value.data(), static_cast<DWORD>(value.size()));
        }
        if (n == 0 || n >= value.size())
            continue;
        const std::string folder = narrow(value.data(), n);
        return variable[0] == L'L' ? folder : inFolder(inFolder(folder, "AppData"), "Local");
    }
    return ".";
}

char separator()
{
    return '\\';
}

bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

std::size_t rootLength(const std::string& path)
{
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        // \\server\share\: the server's name, then the share's.
        std::size_t at = 2;
        for (int part = 0; part < 2 && at < path.size(); ++part) {
            while (at < path.size() && !isSeparator(path[at]))
                ++at;
            if (at < path.size())
                ++at;
        }
        return at;
    }
    if (path.size() >= 2 && path[1] == ':')
        return path.size() >= 3 && isSeparator(path[2]) ? 3 : 2;
    return !path.empty() && isSeparator(path[0]) ? 1 : 0;
}

int syncFolder(const FileCalls&, const std::string&)
{
    return 0;
}

int lockFile(int fd, bool wait, LockKind kind)
{
    OVERLAPPED at{};
    at.OffsetHigh = 0x40000000;  // byte 2^62: past the end of any file
    const DWORD flags =
        (kind == LockKind::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (::LockFileEx(handleOf(fd), flags, 0, 1, 0, &at))
        return 0;
    const DWORD code = ::GetLastError();
    return code == ERROR_IO_PENDING ? EAGAIN : lastError();
}

bool locksUnsupported(int err)
{
    return err == EINVAL || err == ENOLCK || err == EOPNOTSUPP;
}

}  // namespace file_calls
}  // namespace core
