#include "record_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "errors.h"
#include "file_calls.h"

namespace core {
namespace {

using file_calls::lockFile;
using file_calls::locksUnsupported;
using file_calls::openRetrying;
using file_calls::stillNamed;

constexpr int kFileNotOpen = 103;
constexpr int kDeviceIoError = 1117;
constexpr std::size_t kNameMax = 255;  // bytes of one name in a folder
constexpr std::size_t kBatchRecords = 1024;
constexpr int kMaxLinks = 40;         // links followed in a row, as the system does
constexpr int kFolderDependent = -1;  // ENOENT: which error depends on the folder

struct PathParts {
    std::string folder;
    std::string name;
};

PathParts splitPath(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

bool isFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

file_seam::Pread preadHook;
file_seam::Pwrite pwriteHook;
file_seam::Fsync fsyncHook;

ssize_t systemPread(int fd, void* buffer, std::size_t size, off_t offset)
{
    return preadHook ? preadHook(fd, buffer, size, offset) : ::pread(fd, buffer, size, offset);
}

ssize_t systemPwrite(int fd, const void* buffer, std::size_t size, off_t offset)
{
    return pwriteHook ? pwriteHook(fd, buffer, size, offset) : ::pwrite(fd, buffer, size, offset);
}

// 0, or the system's error. EINTR (a network or user-space file system may give it) says
// that nothing was flushed yet, so the flush is asked for again. Any other error is final:
// the system may have dropped the pages it could not write, and a second fsync() that
// succeeds would not mean they reached the disk.
int fsyncRetrying(int fd)
{
    for (;;) {
        const int r = fsyncHook ? fsyncHook(fd) : ::fsync(fd);
        if (r == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

// This machine's name as it goes into a temporary file's name: no '/', at most 64 bytes.
const std::string& hostTag()
{
    static const std::string tag = [] {
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
            return std::string("localhost");
        std::string name(host);
        name.resize(std::min<std::size_t>(name.size(), 64));
        std::replace(name.begin(), name.end(), '/', '_');
        return name;
    }();
    return tag;
}

// The part of a temporary file's name after ".<stem>.": eight random characters, then the
// writer's process id and machine ("k3x9q0zt.4711@box"), so that a later save can tell a
// file whose writer is gone from one still being written.
std::string temporarySuffix(pid_t pid)
{
    static std::mt19937_64 random(
        std::random_device{}() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        static_cast<std::uint64_t>(::getpid()));
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix;
    std::uint64_t bits = random();
    for (int i = 0; i < 8; ++i, bits /= 36)
        suffix += kDigits[bits % 36];
    suffix += '.';
    suffix += std::to_string(pid);
    suffix += '@';
    suffix += hostTag();
    return suffix;
}

// The target's name as it starts a temporary name: ".<stem>.", cut so that the whole
// temporary name fits in a folder entry.
std::string temporaryPrefix(const PathParts& target)
{
    const std::size_t longestSuffix = 8 + 1 + 10 + 1 + hostTag().size();
    const std::size_t stem = kNameMax - 2 - longestSuffix;
    return '.' + target.name.substr(0, stem) + '.';
}

std::string inFolder(const std::string& folder, const std::string& name)
{
    return folder.back() == '/' ? folder + name : folder + '/' + name;
}

// True when `name` is a temporary file of this target: the prefix, eight letters or
// digits, a process id and a machine, whichever machine or process namespace wrote it.
bool isTemporaryName(const std::string& name, const std::string& prefix)
{
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::string rest = name.substr(prefix.size());
    if (rest.size() < 12 || rest[8] != '.')
        return false;
    for (int i = 0; i < 8; ++i)
        if (!std::isalnum(static_cast<unsigned char>(rest[i])))
            return false;
    const auto at = rest.find('@', 9);
    if (at == std::string::npos || at == 9 || at - 9 > 10)
        return false;
    for (std::size_t i = 9; i < at; ++i)
        if (rest[i] < '0' || rest[i] > '9')
            return false;
    return true;
}

// Opens this user's file at `path` and takes its lock without waiting: the descriptor, or -1
// when it is not a regular file of this user's, cannot be opened, or is locked by a live
// writer. With the lock held, the name still leads to the file opened.
int takeAbandoned(const std::string& path) noexcept
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return -1;
    const int fd = openRetrying(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    if (lockFile(fd, false) != 0 || !stillNamed(fd, path)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Removes the temporary files of this target that a save left behind when its process
// died (killed, or the machine went down): this user's, whose lock can be taken. A live
// writer holds its file's lock, so its file is left alone; so are other users' files.
void removeStaleTemporaries(const PathParts& target) noexcept
{
    try {
        const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(target.folder.c_str()), ::closedir);
        if (!folder)
            return;
        const std::string prefix = temporaryPrefix(target);
        std::vector<std::string> candidates;
        while (const dirent* entry = ::readdir(folder.get()))
            if (isTemporaryName(entry->d_name, prefix))
                candidates.emplace_back(entry->d_name);
        for (const std::string& name : candidates) {
            const std::string path = inFolder(target.folder, name);
            const int fd = takeAbandoned(path);
            if (fd < 0)
                continue;
            ::unlink(path.c_str());
            ::close(fd);
        }
    } catch (...) {
        // Out of memory: the stale files wait for the next save.
    }
}

// Makes a new owner-only temporary file for the target, locked: its descriptor and name.
// The lock is taken before the file is used, and a file removed as stale in the moment
// between its making and its locking is made again.
std::pair<int, std::string> makeTemporary(const PathParts& parts, const std::string& target)
{
    const std::string prefix = inFolder(parts.folder, temporaryPrefix(parts));
    for (int attempt = 0;; ++attempt) {
        std::string path = prefix + temporarySuffix(::getpid());
        const int fd = openRetrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0) {
            if (errno == EEXIST && attempt < 100)
                continue;
            throw EInOutError(ioErrorForErrno(errno, target));
        }
        const int err = lockFile(fd, true);
        if ((err == 0 || locksUnsupported(err)) && stillNamed(fd, path))
            return {fd, std::move(path)};
        ::close(fd);
        if (err != 0 && !locksUnsupported(err))
            throw EInOutError(ioErrorForErrno(err, target));
        if (attempt >= 100)
            throw EInOutError(io_error::AccessDenied);
    }
}

// When the file at `path` was made (ns), where the file system says: with its device and inode
// it tells this file from a later one that was given the inode of a file removed since.
std::uint64_t birthOf(int folder, const char* path, int flags)
{
    struct statx st {};
    if (::statx(folder, path, flags, STATX_BTIME, &st) != 0 || !(st.stx_mask & STATX_BTIME))
        return 0;  // not kept here: the device and inode alone
    return static_cast<std::uint64_t>(st.stx_btime.tv_sec) * 1'000'000'000ULL + st.stx_btime.tv_nsec;
}

// The part of the name of a complete copy of a file, kept while the file is written in place,
// that says which file it is a copy of: ".backup-<device>-<inode>-<birth>.", found through any
// of the file's names in the folder. The name starts ".<stem>" and ends with the writer's
// process id and machine.
std::string backupTag(dev_t device, ino_t inode, std::uint64_t birth)
{
    char tag[96];
    std::snprintf(tag, sizeof tag, ".backup-%llx-%llx-%llx.", static_cast<unsigned long long>(device),
                  static_cast<unsigned long long>(inode), static_cast<unsigned long long>(birth));
    return tag;
}

std::string backupName(const PathParts& target, const std::string& tag)
{
    const std::string writer = std::to_string(::getpid()) + '@' + hostTag();
    const std::size_t room = kNameMax - 1 - tag.size() - 10 - 1 - hostTag().size();
    return '.' + target.name.substr(0, room) + tag + writer;
}

// Copies the whole of the file open as `from` over the start of the file open as `to`, and
// cuts `to` to the same size: 0, or the system's error (ENOSPC for a write that wrote nothing).
int copyContent(int from, int to) noexcept
{
    try {
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[1 << 20]);
        if (!buffer)
            return ENOMEM;
        constexpr std::size_t kSize = 1 << 20;
        off_t offset = 0;
        for (;;) {
            const ssize_t n = systemPread(from, buffer.get(), kSize, offset);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            if (n == 0)
                break;
            std::size_t done = 0;
            while (done < static_cast<std::size_t>(n)) {
                const ssize_t w = systemPwrite(to, buffer.get() + done, static_cast<std::size_t>(n) - done,
                                               offset + static_cast<off_t>(done));
                if (w > 0)
                    done += static_cast<std::size_t>(w);
                else if (w == 0)
                    return ENOSPC;
                else if (errno != EINTR)
                    return errno;
            }
            offset += n;
        }
        int r;
        do
            r = ::ftruncate(to, offset);
        while (r != 0 && errno == EINTR);
        return r == 0 ? 0 : errno;
    } catch (...) {
        return ENOMEM;  // a test's stand-in for the system call ran out of memory
    }
}

// The permission bits a newly made file gets from the process's umask: 0666 less it.
mode_t newFileMode()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return 0666 & ~static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    const mode_t mask = ::umask(022);  // an old kernel: read it by setting it
    ::umask(mask);
    return 0666 & ~mask;
}

// Follows `path` through symbolic links to the file they name, which need not exist yet.
// A relative link is read from the folder the link is in. 0 or the system's error.
int resolveLinks(const std::string& path, std::string& resolved)
{
    std::string current = path;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return errno;
            break;  // not there yet: the file to make
        }
        if (!S_ISLNK(st.st_mode))
            break;
        if (hops >= kMaxLinks)
            return ELOOP;
        std::string target(std::max<std::size_t>(static_cast<std::size_t>(st.st_size), 255) + 1, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0)
            return errno;
        if (static_cast<std::size_t>(n) >= target.size())
            return ENAMETOOLONG;  // changed while read; a link this long is no use anyway
        target.resize(static_cast<std::size_t>(n));
        if (target.empty())
            return ENOENT;
        current = target[0] == '/' ? target : inFolder(splitPath(current).folder, target);
    }
    resolved = std::move(current);
    return 0;
}

// Makes the folder's entries durable: 0, or the system's error. A folder that may be written
// but not read cannot be opened for it (EACCES); a file system that cannot sync folders says
// EINVAL, which counts as done, as sync() takes it for a file.
int syncFolder(const std::string& folder) noexcept
{
    const int fd = openRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int err = fsyncRetrying(fd);
    ::close(fd);
    return err == EINVAL ? 0 : err;
}

// The one table from the system's error numbers to the layer's. What is not here reads as
// the device I/O error, never as its own number, which may be one of the layer's.
const std::pair<int, int> kErrnoTable[] = {
    {ENOENT, kFolderDependent},        // the file, or a folder on the way, is not there
    {ESTALE, io_error::FileNotFound},  // removed on the server meanwhile
    {ENOTDIR, io_error::InvalidFilename},
    {ENAMETOOLONG, io_error::InvalidFilename},
    {ELOOP, io_error::InvalidFilename},   // a loop of links: the name leads nowhere
    {EINVAL, io_error::InvalidFilename},  // a name the file system cannot hold (FAT)
    {EILSEQ, io_error::InvalidFilename},
    {EMFILE, io_error::TooManyOpenFiles},
    {ENFILE, io_error::TooManyOpenFiles},
    {EACCES, io_error::AccessDenied},
    {EPERM, io_error::AccessDenied},
    {EROFS, io_error::AccessDenied},
    {EISDIR, io_error::AccessDenied},
    {ETXTBSY, io_error::AccessDenied},
    {EBUSY, io_error::AccessDenied},  // a mount point, or a file in use by the system
    {EXDEV, io_error::AccessDenied},  // a target mounted on its own cannot be replaced
    {ENXIO, io_error::AccessDenied},  // a device or pipe, not a file
    {ENODEV, io_error::AccessDenied},
    {EOPNOTSUPP, io_error::AccessDenied},
    {EAGAIN, io_error::AccessDenied},  // locked by another program
    {ENOSPC, io_error::DiskFull},
    {EDQUOT, io_error::DiskFull},
    {EFBIG, io_error::DiskFull},
};

// Opens a complete copy kept while a file was written in place, with its read lock taken
// without waiting: the descriptor; -1 when there is no such copy after all; -2 when it cannot
// be used: its writer still holds it, or this user may not read it.
int takeCopy(const std::string& path) noexcept
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    const int fd = openRetrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? -1 : -2;
    const int err = lockFile(fd, false, F_RDLCK);
    if (err != 0 && !locksUnsupported(err)) {
        ::close(fd);
        return -2;
    }
    if (!stillNamed(fd, path)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Puts back the target of a save that was writing it in place when its process died: the
// complete copy of the old file that the save kept beside it, found by the target's device and
// inode through whichever name it is reached, is written over the target, which is synced,
// and the copy removed. Nothing when there is none. "File access denied" when there is one
// that cannot be put back and removed (a save still writing it, another user's copy that this
// user may not read or remove), so that a half-written file is never read as whole.
void restoreInterruptedSave(const std::string& target)
{
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    const PathParts parts = splitPath(target);
    const std::string tag = backupTag(st.st_dev, st.st_ino, birthOf(AT_FDCWD, target.c_str(), 0));
    std::vector<std::pair<int, std::string>> copies;  // taken, with their locks
    struct Close {
        std::vector<std::pair<int, std::string>>& copies;
        ~Close()
        {
            for (const auto& copy : copies)
                ::close(copy.first);
        }
    } closeAll{copies};
    {
        const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(parts.folder.c_str()), ::closedir);
        if (!folder)
            return;  // no save writes in place in a folder it cannot list
        while (const dirent* entry = ::readdir(folder.get())) {
            const std::string name = entry->d_name;
            if (name.front() != '.' || name.find(tag) == std::string::npos)
                continue;
            std::string path = inFolder(parts.folder, name);
            const int fd = takeCopy(path);
            if (fd == -2)
                throw EInOutError(io_error::AccessDenied);
            if (fd >= 0)
                copies.emplace_back(fd, std::move(path));
        }
    }
    if (copies.empty())
        return;
    // A copy put back must also go, or a later open would put it back over newer records.
    struct stat folder {};
    if (::stat(parts.folder.c_str(), &folder) != 0 || ::faccessat(AT_FDCWD, parts.folder.c_str(), W_OK, AT_EACCESS) != 0)
        throw EInOutError(io_error::AccessDenied);
    if ((folder.st_mode & S_ISVTX) && folder.st_uid != ::geteuid())
        for (const auto& copy : copies) {
            struct stat mine {};
            if (::fstat(copy.first, &mine) != 0 || mine.st_uid != ::geteuid())
                throw EInOutError(io_error::AccessDenied);
        }
    // Two saves killed at once: the older copy holds the file as it was before both.
    std::sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) {
        struct stat sa {}, sb {};
        ::fstat(a.first, &sa);
        ::fstat(b.first, &sb);
        return std::make_pair(sa.st_mtim.tv_sec, sa.st_mtim.tv_nsec) <
               std::make_pair(sb.st_mtim.tv_sec, sb.st_mtim.tv_nsec);
    });
    const int fd = openRetrying(target.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw EInOutError(ioErrorForErrno(errno, target));
    struct stat now {};
    int err = ::fstat(fd, &now) != 0 ? errno : (now.st_dev != st.st_dev || now.st_ino != st.st_ino) ? EAGAIN : 0;
    if (err == 0)
        err = copyContent(copies.front().first, fd);
    if (err == 0)
        err = fsyncRetrying(fd);
    ::close(fd);
    if (err != 0)
        throw EInOutError(ioErrorForErrno(err, target));
    for (const auto& copy : copies)
        ::unlink(copy.second.c_str());
    (void)syncFolder(parts.folder);
}

}  // namespace

int ioErrorForErrno(int err, const std::string& path)
{
    for (const auto& [system, code] : kErrnoTable) {
        if (system != err)
            continue;
        if (code == kFolderDependent)
            return isFolder(splitPath(path).folder) ? io_error::FileNotFound : io_error::InvalidFilename;
        return code;
    }
    return kDeviceIoError;
}

std::uint64_t recordsInFile(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return 0;
    if (!S_ISREG(st.st_mode))
        throw EInOutError(io_error::AccessDenied);
    return recordCountForSize(static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)));
}

bool savingCannotReplace(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return true;
    return S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
}

RecordFile::~RecordFile()
{
    dropTemporary();
}

void RecordFile::dropTemporary() noexcept
{
    // The name goes first: the lock held through fd_ keeps a cleaner from the file until then.
    if (!tempPath_.empty())
        ::unlink(tempPath_.c_str());
    tempPath_.clear();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    synced_ = false;
    inPlace_ = false;
    position_ = 0;
    buffer_.clear();
    bufferPending_ = false;
    knownRecords_ = 0;
    recordLimit_ = 0;
}

void RecordFile::fail(int code)
{
    dropTemporary();
    throw EInOutError(code);
}

void RecordFile::startHash()
{
    hasher_ = ContentHasher();
    hashed_ = 0;
    hashing_ = true;
}

void RecordFile::hashFrom(std::uint64_t offset, const char* bytes, std::size_t size)
{
    if (!hashing_ || offset != hashed_) {
        hashing_ = false;
        return;
    }
    hasher_.update(bytes, size);
    hashed_ += size;
}

bool RecordFile::contentHash(std::uint64_t& hash, std::uint64_t& bytes) const
{
    if (!hashing_)
        return false;
    hash = hasher_.finish();
    bytes = hashed_;
    return true;
}

void RecordFile::assign(std::string path)
{
    dropTemporary();
    hashing_ = false;
    path_ = std::move(path);
    target_.clear();
}

void RecordFile::reset()
{
    dropTemporary();
    if (path_.empty())
        throw EInOutError(io_error::FileNotFound);

    // A save killed while it wrote this file in place left a complete copy of the old file:
    // that is the file.
    std::string resolved;
    if (resolveLinks(path_, resolved) == 0)
        restoreInterruptedSave(resolved);

    // Only a file of records opens: a folder, a pipe or a device is refused before it is
    // opened (a pipe would wait for a writer, a device would read forever or not at all).
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0)
        throw EInOutError(ioErrorForErrno(errno, path_));
    if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0)
        throw EInOutError(io_error::AccessDenied);

    // Swapped for a pipe since: O_NONBLOCK keeps open() from waiting, fstat() sees it.
    const int fd = openRetrying(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        throw EInOutError(ioErrorForErrno(errno, path_));
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        throw EInOutError(io_error::AccessDenied);
    }
    fd_ = fd;
    target_ = path_;
    startHash();
    // A file that another program keeps adding to is read as far as it went now.
    recordLimit_ = recordCountForSize(static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)));
}

void RecordFile::rewrite()
{
    dropTemporary();
    if (path_.empty())
        throw EInOutError(io_error::FileNotFound);

    // Through a link the new file replaces the file linked to, not the link, also when that
    // file is not there yet.
    std::string target;
    if (const int err = resolveLinks(path_, target))
        throw EInOutError(ioErrorForErrno(err, path_));

    struct stat st {};
    bool exists = false;
    if (::stat(target.c_str(), &st) == 0) {
        // A folder, a device or a pipe is never replaced by a file of records.
        if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0)
            throw EInOutError(io_error::AccessDenied);
        // Nor is a file that this user could not write in place, whatever the folder allows.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            throw EInOutError(ioErrorForErrno(errno, target));
        exists = true;
    } else if (errno != ENOENT) {
        throw EInOutError(ioErrorForErrno(errno, target));
    }

    const PathParts parts = splitPath(target);
    if (parts.name.empty() || parts.name == "." || parts.name == "..")
        throw EInOutError(ioErrorForErrno(ENOENT, target));  // names a folder that is not there
    struct stat folder {};
    if (::stat(parts.folder.c_str(), &folder) != 0)
        throw EInOutError(ioErrorForErrno(errno, target));
    if (!S_ISDIR(folder.st_mode))
        throw EInOutError(io_error::InvalidFilename);
    if ((folder.st_mode & 0222) == 0)
        throw EInOutError(io_error::AccessDenied);

    restoreInterruptedSave(target);
    removeStaleTemporaries(parts);

    // Owner-only from the moment it exists: no one else may read the new records before
    // they replace the old ones. close() gives it its final permissions.
    auto [fd, tempPath] = makeTemporary(parts, target);
    startHash();
    fd_ = fd;
    tempPath_ = std::move(tempPath);
    target_ = std::move(target);
    targetMode_ = exists ? (st.st_mode & 0777) : newFileMode();
    targetExists_ = exists;
    targetDevice_ = exists ? st.st_dev : 0;
    targetInode_ = exists ? st.st_ino : 0;

    // A rename keeps the target what it is to others only when the new file can take its
    // owner and group and the target has no other name.
    inPlace_ = false;
    if (exists) {
        struct stat mine {};
        if (st.st_nlink > 1 || ::fstat(fd_, &mine) != 0)
            inPlace_ = true;
        else if ((mine.st_uid != st.st_uid || mine.st_gid != st.st_gid) && ::fchown(fd_, st.st_uid, st.st_gid) != 0)
            inPlace_ = true;
    }
    // The copy that writing in place keeps must be found again, and its name made durable.
    if (inPlace_ && ::faccessat(AT_FDCWD, parts.folder.c_str(), R_OK | X_OK, AT_EACCESS) != 0)
        fail(io_error::AccessDenied);
}

// True while the target is the file that rewrite() saw there (or still none): another
// program may have put another file in its place since, which this save must not replace.
bool RecordFile::targetUnchanged() const
{
    struct stat st {};
    if (::lstat(target_.c_str(), &st) != 0)
        return !targetExists_ && errno == ENOENT;
    return targetExists_ && S_ISREG(st.st_mode) && st.st_dev == targetDevice_ && st.st_ino == targetInode_;
}

// The finished new file takes the old file's owner (rewrite() gave it already where it could
// be given) and its permissions; a new file those that open() would have given it (0666 less
// the umask). A file system without them (FAT) refuses; the records matter more.
void RecordFile::settlePermissions() noexcept
{
    if (::fchmod(fd_, targetMode_) != 0) {
        // keep owner-only
    }
}

void RecordFile::flushPending()
{
    if (!bufferPending_)
        return;
    const auto offset = static_cast<off_t>(bufferFirst_ * TProduct::kSize);
    hashFrom(static_cast<std::uint64_t>(offset), buffer_.data(), buffer_.size());
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n =
            systemPwrite(fd_, buffer_.data() + done, buffer_.size() - done, offset + static_cast<off_t>(done));
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n == 0)
            fail(io_error::DiskFull);
        else if (errno != EINTR)
            fail(ioErrorForErrno(errno, path_));
    }
    buffer_.clear();
    bufferPending_ = false;
}

bool RecordFile::eof()
{
    if (fd_ < 0)
        throw EInOutError(kFileNotOpen);
    flushPending();
    if (position_ < knownRecords_)
        return false;  // look again only near the end
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        fail(ioErrorForErrno(errno, path_));
    knownRecords_ = std::min<unsigned long long>(
        recordLimit_, recordCountForSize(static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0))));
    return position_ >= knownRecords_;
}

unsigned long long RecordFile::recordCount()
{
    if (fd_ < 0)
        throw EInOutError(kFileNotOpen);
    flushPending();
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        fail(ioErrorForErrno(errno, path_));
    return recordCountForSize(static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)));
}

void RecordFile::read(TProduct& record)
{
    if (fd_ < 0)
        throw EInOutError(kFileNotOpen);
    flushPending();

    const auto cached = buffer_.size() / TProduct::kSize;
    if (position_ < bufferFirst_ || position_ >= bufferFirst_ + cached) {
        // Read ahead a batch of records, or what is left of the file.
        buffer_.resize(kBatchRecords * TProduct::kSize);
        bufferFirst_ = position_;
        const auto offset = static_cast<off_t>(position_ * TProduct::kSize);
        std::size_t done = 0;
        while (done < buffer_.size()) {
            const ssize_t n =
                systemPread(fd_, buffer_.data() + done, buffer_.size() - done, offset + static_cast<off_t>(done));
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else if (n == 0)
                break;
            else if (errno != EINTR)
                fail(ioErrorForErrno(errno, path_));
        }
        hashFrom(static_cast<std::uint64_t>(offset), buffer_.data(), done);  // a remainder at the end too
        buffer_.resize(done - done % TProduct::kSize);
        if (buffer_.empty())
            fail(io_error::ReadBeyondEnd);
    }
    const auto at = static_cast<std::size_t>(position_ - bufferFirst_) * TProduct::kSize;
    std::memcpy(record.bytes.data(), buffer_.data() + at, TProduct::kSize);
    ++position_;
}

void RecordFile::write(const TProduct& record)
{
    if (fd_ < 0)
        throw EInOutError(kFileNotOpen);
    if (!bufferPending_ || position_ != bufferFirst_ + buffer_.size() / TProduct::kSize ||
        buffer_.size() >= kBatchRecords * TProduct::kSize) {
        flushPending();
        buffer_.clear();  // records read ahead may be overwritten now
        bufferFirst_ = position_;
        bufferPending_ = true;
    }
    buffer_.append(reinterpret_cast<const char*>(record.bytes.data()), TProduct::kSize);
    synced_ = false;
    ++position_;
    recordLimit_ = std::max(recordLimit_, position_);  // our own records count
}

void RecordFile::sync()
{
    if (fd_ < 0)
        throw EInOutError(kFileNotOpen);
    flushPending();
    if (tempPath_.empty())
        return;
    if (!inPlace_)
        settlePermissions();
    // A file system that cannot sync (EINVAL) keeps the data all the same.
    if (const int err = fsyncRetrying(fd_); err != 0 && err != EINVAL)
        fail(ioErrorForErrno(err, path_));
    synced_ = true;
}

void RecordFile::close()
{
    if (fd_ < 0)
        throw EInOutError(kFileNotOpen);

    flushPending();
    if (tempPath_.empty()) {
        const int fd = fd_;
        fd_ = -1;
        position_ = 0;
        buffer_.clear();
        knownRecords_ = 0;
        recordLimit_ = 0;
        if (::close(fd) != 0 && errno != EINTR)
            throw EInOutError(ioErrorForErrno(errno, path_));
        return;
    }

    if (!synced_)
        sync();
    if (inPlace_) {
        replaceInPlace();
        return;
    }
    if (!targetUnchanged())
        fail(io_error::AccessDenied);
    // Renamed while still open, and so locked: no cleaner takes it for a dead writer's.
    if (::rename(tempPath_.c_str(), target_.c_str()) != 0)
        fail(ioErrorForErrno(errno, path_));
    tempPath_.clear();
    // Synced and in place: what close() could still report cannot undo that.
    ::close(fd_);
    fd_ = -1;
    synced_ = false;
    position_ = 0;
    knownRecords_ = 0;
    recordLimit_ = 0;
    // The rename is durable only once the folder is synced. A folder that may be written but
    // not read cannot be opened for that; such a save stays as durable as the system makes it.
    if (const int err = syncFolder(splitPath(target_).folder); err != 0 && err != EACCES)
        throw EInOutError(ioErrorForErrno(err, path_));
}

// The new records, complete and synced in the temporary file, go into the target itself:
// first a complete copy of the target is made beside it and synced (under a name that the
// next reset() or rewrite() looks for), then the target is written and synced, then the copy
// removed. A failure while the target is written puts the copy back at once.
void RecordFile::replaceInPlace()
{
    const PathParts parts = splitPath(target_);
    const int target = openRetrying(target_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (target < 0)
        fail(ioErrorForErrno(errno, path_));
    struct stat st {};
    if (::fstat(target, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != targetDevice_ ||
        st.st_ino != targetInode_) {
        ::close(target);
        fail(io_error::AccessDenied);  // another file put in its place since rewrite()
    }

    // 1. The copy, complete and synced before it takes the name that marks it complete. It
    // may be read by whoever may read the file, who may have to put it back.
    int copy = -1;
    std::string copyPath;
    try {
        std::tie(copy, copyPath) = makeTemporary(parts, target_);
    } catch (const EInOutError& e) {
        ::close(target);
        fail(e.errorCode());
    }
    const std::string backup = inFolder(parts.folder, backupName(parts, backupTag(st.st_dev, st.st_ino, birthOf(target, "", AT_EMPTY_PATH))));
    int err = copyContent(target, copy);
    if (err == 0) {
        if (::fchown(copy, static_cast<uid_t>(-1), st.st_gid) != 0) {
            // not a group of this user's: the copy stays this user's alone
        }
        if (::fchmod(copy, st.st_mode & 0666) != 0) {
            // a file system without modes
        }
        err = fsyncRetrying(copy);
    }
    // Renamed while locked: complete under its name from the first moment it has it.
    if (err == 0 && ::rename(copyPath.c_str(), backup.c_str()) != 0)
        err = errno;
    if (err == 0 && (err = syncFolder(parts.folder)) != 0)
        ::unlink(backup.c_str());
    if (err != 0) {
        ::unlink(copyPath.c_str());
        ::close(copy);
        ::close(target);
        fail(ioErrorForErrno(err, path_));
    }

    // 2. The new records into the target.
    err = copyContent(fd_, target);
    if (err == 0)
        err = fsyncRetrying(target);
    if (err != 0) {
        // Put back at once; if even that fails, the next open or save of it does.
        if (copyContent(copy, target) == 0 && fsyncRetrying(target) == 0) {
            ::unlink(backup.c_str());
            (void)syncFolder(parts.folder);
        }
        ::close(copy);
        ::close(target);
        fail(ioErrorForErrno(err, path_));
    }

    // 3. The copy goes, for good, before the save counts as done: a copy that came back after
    // a power cut would be put back over these records.
    ::unlink(backup.c_str());
    err = syncFolder(parts.folder);
    ::close(copy);
    ::close(target);
    dropTemporary();
    if (err != 0)
        throw EInOutError(ioErrorForErrno(err, path_));
}

namespace file_seam {

void setPread(Pread hook)
{
    preadHook = std::move(hook);
}

void setPwrite(Pwrite hook)
{
    pwriteHook = std::move(hook);
}

void setFsync(Fsync hook)
{
    fsyncHook = std::move(hook);
}

void clear()
{
    preadHook = nullptr;
    pwriteHook = nullptr;
    fsyncHook = nullptr;
}

}  // namespace file_seam

}  // namespace core
