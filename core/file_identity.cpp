#include "file_identity.h"

#include <cerrno>
#include <vector>

#include "content_hash.h"
#include "errors.h"
#include "file_calls.h"
#include "io_errors.h"

namespace core {
namespace {

using file_calls::Access;
using file_calls::Fd;
using file_calls::Status;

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

FileIdentity identityOf(const Status& st)
{
    FileIdentity id;
    id.exists = true;
    id.size = st.size;
    id.mtimeNs = st.mtimeNs;
    id.inode = st.inode;
    id.device = st.device;
    return id;
}

bool sameMetadata(const FileIdentity& noted, const Status& st)
{
    const FileIdentity now = identityOf(st);
    return noted.exists && noted.size == now.size && noted.mtimeNs == now.mtimeNs && noted.inode == now.inode &&
           noted.device == now.device;
}

FileIdentity identify(const std::string& path, bool withHash)
{
    Status st;
    if (file_calls::statusOf(path, st) != 0)
        return {};
    FileIdentity id = identityOf(st);
    if (withHash) {
        const Fd fd(file_calls::openExisting(path, Access::Read));
        if (!fd)
            throw EInOutError(ioErrorForErrno(errno, path));
        Status after;
        const int err = hashFile(fd.get(), id.hash);
        if (err != 0)
            throw EInOutError(ioErrorForErrno(err, path));
        id.hasHash = file_calls::statusOf(fd.get(), after) == 0 && identityOf(after) == identityOf(st);  // else changed while read
    }
    return id;
}

bool unchangedSince(const FileIdentity& noted, const std::string& path)
{
    if (!noted.exists)
        return false;
    Status st;
    if (file_calls::statusOf(path, st) != 0)
        return false;
    if (sameMetadata(noted, st))
        return true;
    if (!noted.hasHash || st.size != noted.size)
        return false;
    const Fd fd(file_calls::openExisting(path, Access::Read));
    std::uint64_t hash = 0;
    return fd && hashFile(fd.get(), hash) == 0 && hash == noted.hash;
}

bool sameFile(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    Status sa, sb;
    return file_calls::statusOf(a, sa) == 0 && file_calls::statusOf(b, sb) == 0 && sa.device == sb.device &&
           sa.inode == sb.inode;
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
