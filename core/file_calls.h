// The system calls on files that the record file and the journal make, in one place: the
// calls a test may make fail (FileCalls), retried after EINTR where that is safe, a descriptor
// that closes itself, the locks that tell a live writer's file from a gone writer's, one way
// to take a gone writer's file, one generator of new names and one rule for syncing a folder.
//
// This is the one seam between the core and the system. The rest of the core calls nothing
// else and is the same on both systems; file_calls_posix.cpp (Linux) and
// file_calls_windows.cpp (Windows) implement what differs, and the build picks one. Both
// speak the same language: descriptors are ints (on Windows the C run-time's, each wrapping
// the handle of a wide-character CreateFileW), paths are UTF-8, and a failure is -1 or a
// non-zero return with an errno value (POSIX numbers; on Windows GetLastError() mapped to
// the closest of them, or carried as is where none is close: io_errors.h reads both).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace core {

// The calls through which files are read, written, flushed, renamed and removed. Each answers
// as the system call does (-1 with errno set). On Windows they are ReadFile and WriteFile (at
// an offset given in an OVERLAPPED for pread and pwrite, which there move the file's position
// too: no descriptor here is written both at offsets and at its position), FlushFileBuffers
// for both syncs, MoveFileExW replacing the target and writing through, and DeleteFileW.
// system() calls the system; a test passes an
// object of its own to RecordFile or Journal to make a call fail, wait, or note what reached
// the disk. The object is called from whatever thread does the file work (a flush or a copy
// runs on a thread of its own), so a test's calls must be safe for that, and it must outlive
// the file objects it was given to.
struct FileCalls {
    std::function<ssize_t(int fd, void* buffer, std::size_t size, off_t offset)> pread;
    std::function<ssize_t(int fd, const void* buffer, std::size_t size, off_t offset)> pwrite;
    std::function<ssize_t(int fd, const void* buffer, std::size_t size)> write;
    std::function<int(int fd)> fsync;      // files of records, and every folder
    std::function<int(int fd)> fdatasync;  // journals and their snapshots
    std::function<int(const char* from, const char* to)> rename;
    std::function<int(const char* path)> unlink;

    FileCalls();  // every call the system's own
    static const FileCalls& system();
};

namespace file_calls {

// On Windows, a GetLastError() value that no errno value stands for travels as this plus the
// value, so that the message can name it ("I/O error 23"); io_errors.h reads it back.
inline constexpr int kSystemErrorBase = 0x40000000;

// What the system says about a file: stat() or lstat() on Linux; on Windows the file's
// information by handle (the volume's serial number and the file index stand for the device
// and the inode, nNumberOfLinks for the links, the read-only attribute for the write bits).
struct Status {
    enum class Type { Regular, Folder, Link, Other };
    Type type = Type::Other;
    std::uint64_t size = 0;
    std::uint64_t allocated = 0;  // bytes it takes on disk: fewer than size where it has holes
    std::int64_t mtimeNs = 0;     // the last modification, in ns since 1970
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t links = 0;      // its names; 0 once it has none left (removed while open)
    unsigned mode = 0;            // the permission bits, the sticky bit among them
    std::uint64_t owner = 0;      // user and group (on Windows always 0: see makeLike())
    std::uint64_t group = 0;
    bool mine = false;            // the (effective) user's own

    bool regular() const { return type == Type::Regular; }
    bool folder() const { return type == Type::Folder; }
    bool link() const { return type == Type::Link; }
    // No write permission for anyone: the read-only attribute.
    bool readOnly() const { return (mode & 0222) == 0; }
    bool sticky() const { return (mode & 01000) != 0; }
};

// The status of the file at `path`, a link followed or (followLinks false) the link itself;
// of the open file `fd`. 0, or the system's error (errno is set to it too).
int statusOf(const std::string& path, Status& status, bool followLinks = true);
int statusOf(int fd, Status& status);

// When the file was made (ns), where the file system keeps that (0 where not): with its
// device and inode it tells this file from a later one given the inode of one removed since.
// It must not change while the file lives. On Windows always 0 (the creation time can change).
std::uint64_t birthOf(const std::string& path);
std::uint64_t birthOf(int fd);

// Opens an existing file, never waiting for a pipe's other end; with Links::NoFollow a link
// itself is not opened (an error). The descriptor, or -1 with errno set. On Windows every
// file is opened sharing reading, writing and removal with others, so that a file of ours may
// be renamed or removed while it is open; another program that shares less keeps us out.
enum class Access { Read, ReadWrite };
enum class Links { Follow, NoFollow };
int openExisting(const std::string& path, Access access, Links links = Links::Follow);
// A file opened by openExisting() reads and writes waiting again (the file it opened is no
// pipe): 0, or the system's error.
int waitingIo(int fd);
// Makes a new file of this user's alone at `path` for reading and writing, never through a
// link, failing (EEXIST) where anything is there: the descriptor, or -1 with errno set.
int createExclusive(const std::string& path);
// A second descriptor of the open file `fd` (sharing its position and its lock), or -1.
int duplicate(int fd);
// close(): 0, or the system's error.
int closeFile(int fd);

// Cuts or extends the open file to `size` bytes; moves its position to `offset`. 0 or errno.
int truncateTo(int fd, std::uint64_t size);
int seekTo(int fd, std::uint64_t offset);

// May this user write the file at `path` (on Windows: open it for writing now)? May it list
// the folder and reach the files in it? 0, or why not (EACCES, ...).
int mayWrite(const std::string& path);
int mayList(const std::string& folder);

// Makes the new file open as `fd` what `target` (its status `was`) is to others, where they
// differ: on Linux its owner and group; on Windows its access list (the entries, and whether it
// takes the folder's) and the attributes its user sets (hidden, system, not content indexed),
// where the owner is the same (a new file's owner is its maker, and a target of another owner
// counts as not made like). 0, or why it cannot: then a rename would change what the file is
// to others. Its permission bits come once it is complete (setMode()).
int makeLike(int fd, const std::string& target, const Status& was);
// Gives the open file the group `group` where this user may; 0 or errno.
int setGroup(int fd, std::uint64_t group);
// Gives the open file the permission bits `mode` (on Windows: the read-only attribute when
// it has no write bit): 0 or errno.
int setMode(int fd, unsigned mode);
// The permission bits a newly made file gets: 0666 less the umask (on Windows 0666).
unsigned newFileMode();

// The target of the symbolic link at `path`: 0 or errno (EINVAL where it is no link).
int readLink(const std::string& path, std::string& target);

// The names in a folder ("." and ".." left out): 0, or the system's error.
int listFolder(const std::string& folder, std::vector<std::string>& names);
// Makes a folder of this user's alone: 0, or the system's error (EEXIST where one is there).
int makeFolder(const std::string& folder);

// This process's number, and this machine's name (empty where it has none).
long processId();
std::string machineName();

// The folder where a program keeps the state it leaves for its next run: $XDG_STATE_HOME
// when that is set and absolute, else $HOME/.local/state; on Windows %LOCALAPPDATA%.
std::string stateFolder();

// The separator of a path's parts, and the length of its root ("/" on Linux; "C:\", "C:" or
// "\\server\share\" on Windows; 0 for a relative path).
char separator();
bool isSeparator(char c);
std::size_t rootLength(const std::string& path);

// An open file descriptor, closed when this goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() noexcept;
    void reset(int fd = -1) noexcept;

private:
    int fd_ = -1;
};

// Writes all of `size` bytes at the file's position (write) or at `offset` (pwrite), asked
// again after EINTR and for what a call left: 0, or the system's error; a write that takes
// nothing counts as a full disk (ENOSPC).
int writeAll(const FileCalls& calls, int fd, const void* data, std::size_t size);
int writeAllAt(const FileCalls& calls, int fd, const void* data, std::size_t size, off_t offset);

// Reads up to `size` bytes at `offset`, fewer only at the file's end: how many, or -1 with
// errno set.
ssize_t readAt(const FileCalls& calls, int fd, void* buffer, std::size_t size, off_t offset);

// Reads the whole open file into `out`; a file of more than `limit` bytes is EFBIG. 0 or errno.
int readWhole(const FileCalls& calls, int fd, std::string& out, std::uint64_t limit);

// fsync() and fdatasync(), asked again only after EINTR, which says that nothing was flushed
// yet: after any other error the system may have dropped the pages it could not write, and a
// second flush that succeeds would not mean they reached the disk. 0, or the system's error.
int syncFile(const FileCalls& calls, int fd);
int syncData(const FileCalls& calls, int fd);

// Makes the folder's entries (names made, renamed or removed) durable: 0, or the system's
// error. A file system that cannot sync a folder (EINVAL, ENOTSUP) keeps its entries as well
// as it can: that counts as done, for the record file and the journal alike. Windows has no
// such sync (a rename is made durable with the file, MOVEFILE_WRITE_THROUGH): done.
int syncFolder(const FileCalls& calls, const std::string& folder);

// Takes a lock (exclusive, or shared) of the open file description `fd`, which the system
// lets go when the last descriptor of it closes or its process dies, in whatever process
// namespace or on whatever machine that is. 0, or the system's error: EAGAIN when another
// holds it, and one of those locksUnsupported() names where the file system keeps no locks.
// On Linux an open file description's lock (F_OFD_SETLK) of the whole file; on Windows
// LockFileEx of one byte far past any file's end, so that the lock keeps no one from the
// file's bytes (Windows' locks are mandatory for the range they cover) and only tells one
// who asks for it too.
enum class LockKind { Exclusive, Shared };
int lockFile(int fd, bool wait, LockKind kind = LockKind::Exclusive);
bool locksUnsupported(int err);

// True while `path` names the file open as `fd`.
bool stillNamed(int fd, const std::string& path);

// A file of a writer that is gone: opened for reading and writing without following a link,
// this user's regular file, its lock taken without waiting, and still under its name. An empty
// Fd when it is none of these; `err`, when given, then says why (the system's error, EACCES for
// another user's file or one that is no regular file, EAGAIN while its writer lives).
Fd takeAbandoned(const std::string& path, int* err = nullptr);

// Random letters and digits for the names of new files, from one generator for the process.
std::string randomName(std::size_t length);

// The folder of a path ("." for a bare name) and the name in it; a name joined to a folder.
std::string folderOf(const std::string& path);
std::string nameOf(const std::string& path);
std::string inFolder(const std::string& folder, const std::string& name);

}  // namespace file_calls
}  // namespace core
