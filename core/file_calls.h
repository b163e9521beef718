// The system calls on files that the record file and the journal make, in one place: the
// calls a test may make fail (FileCalls), retried after EINTR where that is safe, a descriptor
// that closes itself, the locks that tell a live writer's file from a gone writer's, one way
// to take a gone writer's file, one generator of new names and one rule for syncing a folder.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace core {

// The calls through which files are read, written, flushed, renamed and removed. Each answers
// as the system call does (-1 with errno set). system() calls the system; a test passes an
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

// open(), asked again after EINTR: the descriptor, or -1 with errno set.
int openRetrying(const char* path, int flags, mode_t mode = 0);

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
// as it can: that counts as done, for the record file and the journal alike.
int syncFolder(const FileCalls& calls, const std::string& folder);

// Takes a lock (F_WRLCK or F_RDLCK) of the open file description `fd`, which the system lets
// go when the last descriptor of it closes or its process dies, in whatever process namespace
// or on whatever machine that is. 0, or the system's error: EAGAIN when another holds it, and
// one of those locksUnsupported() names where the file system keeps no locks.
int lockFile(int fd, bool wait, short type = F_WRLCK);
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
