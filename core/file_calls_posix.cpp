// The file calls on Linux: POSIX and the few Linux calls the core needs (open file description
// locks, statx for a file's birth).
#include <fcntl.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "file_calls.h"

namespace core {

FileCalls::FileCalls()
    : pread(::pread), pwrite(::pwrite), write(::write), fsync(::fsync), fdatasync(::fdatasync), rename(::rename),
      unlink(::unlink)
{}

namespace file_calls {
namespace {

// open(), asked again after EINTR: the descriptor, or -1 with errno set.
int openRetrying(const char* path, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

Status statusFrom(const struct stat& st)
{
    Status s;
    s.type = S_ISREG(st.st_mode)   ? Status::Type::Regular
             : S_ISDIR(st.st_mode) ? Status::Type::Folder
             : S_ISLNK(st.st_mode) ? Status::Type::Link
                                   : Status::Type::Other;
    s.size = static_cast<std::uint64_t>(st.st_size < 0 ? 0 : st.st_size);
    s.allocated = static_cast<std::uint64_t>(st.st_blocks) * 512;
    s.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.inode = static_cast<std::uint64_t>(st.st_ino);
    s.links = static_cast<std::uint64_t>(st.st_nlink);
    s.mode = static_cast<unsigned>(st.st_mode & 07777);
    s.owner = st.st_uid;
    s.group = st.st_gid;
    s.mine = st.st_uid == ::geteuid();
    return s;
}

std::uint64_t birthAt(int folder, const char* path, int flags)
{
    struct statx st {};
    if (::statx(folder, path, flags, STATX_BTIME, &st) != 0 || !(st.stx_mask & STATX_BTIME))
        return 0;  // not kept here: the device and inode alone
    return static_cast<std::uint64_t>(st.stx_btime.tv_sec) * 1'000'000'000ULL + st.stx_btime.tv_nsec;
}

}  // namespace

int statusOf(const std::string& path, Status& status, bool followLinks)
{
    struct stat st {};
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
        return errno;
    status = statusFrom(st);
    return 0;
}

int statusOf(int fd, Status& status)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errno;
    status = statusFrom(st);
    return 0;
}

std::uint64_t birthOf(const std::string& path)
{
    return birthAt(AT_FDCWD, path.c_str(), 0);
}

std::uint64_t birthOf(int fd)
{
    return birthAt(fd, "", AT_EMPTY_PATH);
}

int openExisting(const std::string& path, Access access, Links links)
{
    const int flags = (access == Access::Read ? O_RDONLY : O_RDWR) | (links == Links::NoFollow ? O_NOFOLLOW : 0);
    return openRetrying(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

int waitingIo(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ? errno : 0;
}

int createExclusive(const std::string& path)
{
    return openRetrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
}

int duplicate(int fd)
{
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

int closeFile(int fd)
{
    return ::close(fd) == 0 ? 0 : errno;
}

int truncateTo(int fd, std::uint64_t size)
{
    int r;
    do
        r = ::ftruncate(fd, static_cast<off_t>(size));
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
}

int seekTo(int fd, std::uint64_t offset)
{
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
}

int mayWrite(const std::string& path)
{
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

int mayList(const std::string& folder)
{
    return ::faccessat(AT_FDCWD, folder.c_str(), R_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

int makeLike(int fd, const std::string&, const Status& was)
{
    struct stat mine {};
    if (::fstat(fd, &mine) != 0)
        return errno;
    if (mine.st_uid == was.owner && mine.st_gid == was.group)
        return 0;
    return ::fchown(fd, static_cast<uid_t>(was.owner), static_cast<gid_t>(was.group)) == 0 ? 0 : errno;
}

int setGroup(int fd, std::uint64_t group)
{
    return ::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(group)) == 0 ? 0 : errno;
}

int setMode(int fd, unsigned mode)
{
    return ::fchmod(fd, static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

unsigned newFileMode()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return 0666 & ~static_cast<unsigned>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    const mode_t mask = ::umask(022);  // an old kernel: read it by setting it
    ::umask(mask);
    return 0666 & ~static_cast<unsigned>(mask);
}

int readLink(const std::string& path, std::string& target)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno;
    std::string bytes(std::max<std::size_t>(static_cast<std::size_t>(st.st_size), 255) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), bytes.data(), bytes.size());
    if (n < 0)
        return errno;
    if (static_cast<std::size_t>(n) >= bytes.size())
        return ENAMETOOLONG;  // changed while read; a link this long is no use anyway
    bytes.resize(static_cast<std::size_t>(n));
    target = std::move(bytes);
    return 0;
}

int listFolder(const std::string& folder, std::vector<std::string>& names)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return errno;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    return 0;
}

int makeFolder(const std::string& folder)
{
    return ::mkdir(folder.c_str(), 0700) == 0 ? 0 : errno;
}

long processId()
{
    return static_cast<long>(::getpid());
}

std::string machineName()
{
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        return {};
    return host;
}

std::string stateFolder()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return state;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/state";
}

char separator()
{
    return '/';
}

bool isSeparator(char c)
{
    return c == '/';
}

std::size_t rootLength(const std::string& path)
{
    return !path.empty() && path[0] == '/' ? 1 : 0;
}

int syncFolder(const FileCalls& calls, const std::string& folder)
{
    const Fd fd(openRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return errno;
    const int err = syncFile(calls, fd.get());
    return err == EINVAL || err == ENOTSUP ? 0 : err;
}

int lockFile(int fd, bool wait, LockKind kind)
{
    struct flock lock {};
    lock.l_type = kind == LockKind::Exclusive ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    int r;
    do
        r = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
}

bool locksUnsupported(int err)
{
    return err == EINVAL || err == ENOLCK || err == EOPNOTSUPP;
}

}  // namespace file_calls
}  // namespace core
