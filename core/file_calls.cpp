#include "file_calls.h"

#include <sys/stat.h>

#include <cerrno>

namespace core::file_calls {

int openRetrying(const char* path, int flags, mode_t mode)
{
    int fd;
    do
        fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int lockFile(int fd, bool wait, short type)
{
    struct flock lock {};
    lock.l_type = type;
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

bool stillNamed(int fd, const std::string& path)
{
    struct stat open {}, named {};
    return ::fstat(fd, &open) == 0 && open.st_nlink > 0 && ::lstat(path.c_str(), &named) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

}  // namespace core::file_calls
