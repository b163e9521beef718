#include "file_identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "content_hash.h"
#include "errors.h"
#include "file_calls.h"
#include "io_errors.h"

namespace core {
namespace {

using file_calls::Fd;
using file_calls::openRetrying;

// Hashes the open file through: 0 or errno.
int hashFile(int fd, std::uint64_t& hash)
{
    ContentHasher hasher;
    std::vector<char> buffer(1 << 20);
    off_t at = 0;
    for (;;) {
        const ssize_t n = file_calls::readAt(FileCalls::system(), fd, buffer.data(), buffer.size(), at);
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        hasher.update(buffer.data(), static_cast<std::size_t>(n));
        at += n;
    }
    hash = hasher.finish();
    return 0;
}

}  // namespace

FileIdentity identityOf(const struct stat& st)
{
    FileIdentity id;
    id.exists = true;
    id.size = static_cast<std::uint64_t>(st.st_size);
    id.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.device = static_cast<std::uint64_t>(st.st_dev);
    return id;
}

bool sameMetadata(const FileIdentity& noted, const struct stat& st)
{
    const FileIdentity now = identityOf(st);
    return noted.exists && noted.size == now.size && noted.mtimeNs == now.mtimeNs && noted.inode == now.inode &&
           noted.device == now.device;
}

FileIdentity identify(const std::string& path, bool withHash)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    FileIdentity id = identityOf(st);
    if (withHash) {
        const Fd fd(openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!fd)
            throw EInOutError(ioErrorForErrno(errno, path));
        struct stat after {};
        const int err = hashFile(fd.get(), id.hash);
        if (err != 0)
            throw EInOutError(ioErrorForErrno(err, path));
        id.hasHash = ::fstat(fd.get(), &after) == 0 && identityOf(after) == identityOf(st);  // else changed while read
    }
    return id;
}

bool unchangedSince(const FileIdentity& noted, const std::string& path)
{
    if (!noted.exists)
        return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    if (sameMetadata(noted, st))
        return true;
    if (!noted.hasHash || static_cast<std::uint64_t>(st.st_size) != noted.size)
        return false;
    const Fd fd(openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    std::uint64_t hash = 0;
    return fd && hashFile(fd.get(), hash) == 0 && hash == noted.hash;
}

bool sameFile(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool changedByAnother(const NotedFile& noted, const std::string& currentFileName)
{
    if (noted.path != currentFileName)
        return false;
    if (noted.unknown)
        return true;
    return noted.identity.exists && !unchangedSince(noted.identity, currentFileName);
}

}  // namespace core
