// A save's new file made what the file it replaces is to others, on Windows: its access list
// and attributes (makeLike()), its permission bits (setMode()).
//
// What a save keeps of the file it replaces, in Windows' terms. A file written in place (two
// names, another owner, or a new file that cannot be made like it) keeps all of itself; a new
// file renamed over it is first made like it (makeLike(), setMode()):
// - Owner: a new file's owner is its maker, so a target of another owner is written in place.
//   Status::owner and group are 0, and Status::mine holds for every file (files of other users
//   are kept from us by their access lists).
// - Access list: where the new file's differs from the target's (entries of the target's own,
//   a list kept from the folder's), it takes the target's, through a second handle that may
//   change it. A list that takes the folder's entries takes them anew from the folder, where
//   the target's came from.
// - Attributes: hidden, system and not content indexed are the target's; read-only is the
//   permission bits' (setMode(); a read-only target is refused before); archive is set, as on
//   every file written, for a backup program to see it changed. The new file has them before
//   it replaces the target. (No file here is opened with CREATE_ALWAYS or TRUNCATE_EXISTING,
//   which Windows refuses for a hidden or system file unless those are asked for too.)
//   Compressed, encrypted and sparse stay as the folder makes a new file.
// - Not kept: the primary group (it decides no access here), the system access list (its
//   auditing entries take a privilege to read; nor is an integrity label in it copied), the
//   creation time, the short name and other data streams of the file.
// - The permission bits are the read-only attribute; a new file is not owner-only while it is
//   written (it has the access its folder gives, and journals live in the user's own
//   %LOCALAPPDATA%).
#include <windows.h>
#include <aclapi.h>

#include <cerrno>
#include <cstring>

#include "file_calls.h"
#include "win32_files.h"

namespace core {
namespace file_calls {
using namespace win32;

namespace {

// The security descriptor's parts of a file: its owner, and its access list.
struct Security {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ~Security()
    {
        if (descriptor)
            ::LocalFree(descriptor);
    }
};

// True when two access lists hold the same entries in the same order; no list at all (which
// lets everyone do everything) equals only none.
bool sameEntries(PACL a, PACL b)
{
    if (!a || !b)
        return a == b;
    if (a->AceCount != b->AceCount)
        return false;
    for (DWORD i = 0; i < a->AceCount; ++i) {
        void* x = nullptr;
        void* y = nullptr;
        if (!::GetAce(a, i, &x) || !::GetAce(b, i, &y))
            return false;
        const WORD size = static_cast<ACE_HEADER*>(x)->AceSize;
        if (size != static_cast<ACE_HEADER*>(y)->AceSize || std::memcmp(x, y, size) != 0)
            return false;
    }
    return true;
}

// Whether the access list is kept from taking the folder's entries; false also where that
// cannot be told (the caller compares it with another's).
bool isProtected(PSECURITY_DESCRIPTOR descriptor)
{
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    return ::GetSecurityDescriptorControl(descriptor, &control, &revision) && (control & SE_DACL_PROTECTED) != 0;
}

// The attributes a user sets on a file that the new file of a save takes from it. Read-only
// is the permission bits' (setMode()); archive says that a file changed since a backup program
// last cleared it, and so a saved file always has it.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Gives the open file `h` the kept attributes of the file at `target`: 0 or errno. Both are
// read through a handle: by its name Wine calls a file whose name begins with a dot hidden,
// and the new file's name does.
int takeAttributesOf(HANDLE h, const std::string& target)
{
    FILE_BASIC_INFO was{}, basic{};
    {
        const Handle t{lookAt(target, true)};
        if (t.h == INVALID_HANDLE_VALUE)
            return errno;
        if (!::GetFileInformationByHandleEx(t.h, FileBasicInfo, &was, sizeof was))
            return lastError();
    }
    if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
        return lastError();
    const DWORD wanted =
        (basic.FileAttributes & ~kKeptAttributes) | (was.FileAttributes & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE;
    if (wanted == basic.FileAttributes)
        return 0;
    basic.FileAttributes = wanted;
    basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = 0;  // 0: each left as it is
    basic.LastWriteTime.QuadPart = basic.ChangeTime.QuadPart = 0;
    return ::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) ? 0 : lastError();
}

}  // namespace

int makeLike(int fd, const std::string& target, const Status&)
{
    std::wstring name;
    if (!wide(target, name))
        return failWith(EILSEQ);
    constexpr SECURITY_INFORMATION kParts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    Security was, mine;
    if (::GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, kParts, &was.owner, nullptr, &was.dacl, nullptr,
                                &was.descriptor) != ERROR_SUCCESS ||
        ::GetSecurityInfo(handleOf(fd), SE_FILE_OBJECT, kParts, &mine.owner, nullptr, &mine.dacl, nullptr,
                          &mine.descriptor) != ERROR_SUCCESS)
        return failWith(EACCES);
    if (!was.owner || !mine.owner || !::EqualSid(was.owner, mine.owner))
        return failWith(EPERM);  // another user's file keeps its owner only when written in place
    // The new file has the entries its folder passes on; most files have just those.
    const bool wasProtected = isProtected(was.descriptor);
    if (wasProtected != isProtected(mine.descriptor) || !sameEntries(was.dacl, mine.dacl)) {
        // The handle the file is written through may not change its access list (its owner
        // may, asking for that right).
        const Handle h{::ReOpenFile(handleOf(fd), READ_CONTROL | WRITE_DAC, kShareAll, 0)};
        if (h.h == INVALID_HANDLE_VALUE)
            return failWith(EPERM);
        const DWORD what = DACL_SECURITY_INFORMATION | (wasProtected ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                     : UNPROTECTED_DACL_SECURITY_INFORMATION);
        if (::SetSecurityInfo(h.h, SE_FILE_OBJECT, what, nullptr, nullptr, was.dacl, nullptr) != ERROR_SUCCESS)
            return failWith(EPERM);
    }
    return takeAttributesOf(handleOf(fd), target);
}

int setGroup(int, std::uint64_t)
{
    return 0;  // a file's group means nothing to access here
}

int setMode(int fd, unsigned mode)
{
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(handleOf(fd), FileBasicInfo, &basic, sizeof basic))
        return lastError();
    const DWORD readOnly = (mode & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : 0;
    if ((basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == readOnly)
        return 0;
    basic.FileAttributes = (basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY) | readOnly;
    if (basic.FileAttributes == 0)
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = 0;  // 0: each left as it is
    basic.LastWriteTime.QuadPart = basic.ChangeTime.QuadPart = 0;
    return ::SetFileInformationByHandle(handleOf(fd), FileBasicInfo, &basic, sizeof basic) ? 0 : lastError();
}

unsigned newFileMode()
{
    return 0666;
}

}  // namespace file_calls
}  // namespace core
