#include "safe_replace.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <tuple>
#include <utility>
#include <vector>

#include "errors.h"
#include "io_errors.h"

namespace core::safe_replace {
namespace {

using file_calls::Access;
using file_calls::inFolder;
using file_calls::Links;
using file_calls::lockFile;
using file_calls::locksUnsupported;
using file_calls::Status;
using file_calls::stillNamed;

constexpr std::size_t kNameMax = 255;  // bytes of one name in a folder
constexpr int kMaxLinks = 40;          // links followed in a row, as the system does

// This machine's name as it goes into a temporary file's name: no '/', at most 64 bytes.
const std::string& hostTag()
{
    static const std::string tag = [] {
        std::string name = file_calls::machineName();
        if (name.empty())
            return std::string("localhost");
        name.resize(std::min<std::size_t>(name.size(), 64));
        std::replace(name.begin(), name.end(), '/', '_');
        return name;
    }();
    return tag;
}

// The part of a temporary file's name after ".<stem>.": eight random characters, then the
// writer's process id and machine ("k3x9q0zt.4711@box"), so that a later save can tell a
// file whose writer is gone from one still being written.
std::string temporarySuffix(long pid)
{
    std::string suffix = file_calls::randomName(8);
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

// The part of the name of a complete copy of a file, kept while the file is written in place,
// that says which file it is a copy of: ".backup-<device>-<inode>-<birth>.", found through any
// of the file's names in the folder. The name starts ".<stem>" and ends with the writer's
// process id and machine.
std::string backupTag(std::uint64_t device, std::uint64_t inode, std::uint64_t birth)
{
    char tag[96];
    std::snprintf(tag, sizeof tag, ".backup-%llx-%llx-%llx.", static_cast<unsigned long long>(device),
                  static_cast<unsigned long long>(inode), static_cast<unsigned long long>(birth));
    return tag;
}

std::string backupName(const PathParts& target, const std::string& tag)
{
    const std::string writer = std::to_string(file_calls::processId()) + '@' + hostTag();
    const std::size_t room = kNameMax - 1 - tag.size() - 10 - 1 - hostTag().size();
    return '.' + target.name.substr(0, room) + tag + writer;
}

// Copies the whole of the file open as `from` over the start of the file open as `to`, and
// cuts `to` to the same size: 0, or the system's error (ENOSPC for a write that wrote nothing).
int copyContent(const FileCalls& calls, int from, int to) noexcept
{
    try {
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[1 << 20]);
        if (!buffer)
            return ENOMEM;
        constexpr std::size_t kSize = 1 << 20;
        off_t offset = 0;
        for (;;) {
            const ssize_t n = file_calls::readAt(calls, from, buffer.get(), kSize, offset);
            if (n < 0)
                return errno;
            if (n == 0)
                break;
            if (const int err = file_calls::writeAllAt(calls, to, buffer.get(), static_cast<std::size_t>(n), offset))
                return err;
            offset += n;
        }
        return file_calls::truncateTo(to, static_cast<std::uint64_t>(offset));
    } catch (...) {
        return ENOMEM;  // a test's stand-in for the system call ran out of memory
    }
}

// Opens a complete copy kept while a file was written in place, with its read lock taken
// without waiting: the descriptor; -1 when there is no such copy after all; -2 when it cannot
// be used: its writer still holds it, or this user may not read it.
int takeCopy(const std::string& path) noexcept
{
    Status st;
    if (file_calls::statusOf(path, st, false) != 0 || !st.regular())
        return -1;
    const int fd = file_calls::openExisting(path, Access::Read, Links::NoFollow);
    if (fd < 0)
        return errno == ENOENT ? -1 : -2;
    const int err = lockFile(fd, false, file_calls::LockKind::Shared);
    if (err != 0 && !locksUnsupported(err)) {
        file_calls::closeFile(fd);
        return -2;
    }
    if (!stillNamed(fd, path)) {
        file_calls::closeFile(fd);
        return -1;
    }
    return fd;
}

}  // namespace

PathParts splitPath(const std::string& path)
{
    return {file_calls::folderOf(path), file_calls::nameOf(path)};
}

// Removes the temporary files of this target that a save left behind when its process
// died (killed, or the machine went down): this user's, whose lock can be taken. A live
// writer holds its file's lock, so its file is left alone; so are other users' files.
void removeStaleTemporaries(const PathParts& target) noexcept
{
    try {
        std::vector<std::string> names;
        if (file_calls::listFolder(target.folder, names) != 0)
            return;
        const std::string prefix = temporaryPrefix(target);
        for (const std::string& name : names) {
            if (!isTemporaryName(name, prefix))
                continue;
            const std::string path = inFolder(target.folder, name);
            const file_calls::Fd fd = file_calls::takeAbandoned(path);
            if (fd)
                FileCalls::system().unlink(path.c_str());  // the name goes first; the lock goes with fd
        }
    } catch (...) {
        // Out of memory: the stale files wait for the next save.
    }
}

// Makes a new owner-only temporary file for the target, locked: its descriptor and name.
// The lock is taken before the file is used, and a file removed as stale in the moment
// between its making and its locking is made again.
std::pair<file_calls::Fd, std::string> makeTemporary(const PathParts& parts, const std::string& target)
{
    const std::string prefix = inFolder(parts.folder, temporaryPrefix(parts));
    for (int attempt = 0;; ++attempt) {
        std::string path = prefix + temporarySuffix(file_calls::processId());
        file_calls::Fd fd(file_calls::createExclusive(path));
        if (!fd) {
            if (errno == EEXIST && attempt < 100)
                continue;
            throw EInOutError(ioErrorForErrno(errno, target));
        }
        const int err = lockFile(fd.get(), true);
        if ((err == 0 || locksUnsupported(err)) && stillNamed(fd.get(), path))
            return {std::move(fd), std::move(path)};
        fd.reset();
        if (err != 0 && !locksUnsupported(err))
            throw EInOutError(ioErrorForErrno(err, target));
        if (attempt >= 100)
            throw EInOutError(io_error::AccessDenied);
    }
}

// Follows `path` through symbolic links to the file they name, which need not exist yet.
// A relative link is read from the folder the link is in. 0 or the system's error.
int resolveLinks(const std::string& path, std::string& resolved)
{
    std::string current = path;
    for (int hops = 0;; ++hops) {
        Status st;
        if (const int err = file_calls::statusOf(current, st, false)) {
            if (err != ENOENT)
                return err;
            break;  // not there yet: the file to make
        }
        if (!st.link())
            break;
        if (hops >= kMaxLinks)
            return ELOOP;
        std::string target;
        if (const int err = file_calls::readLink(current, target))
            return err;
        if (target.empty())
            return ENOENT;
        current = file_calls::rootLength(target) > 0 ? target : inFolder(splitPath(current).folder, target);
    }
    resolved = std::move(current);
    return 0;
}

// Puts back the target of a save that was writing it in place when its process died: the
// complete copy of the old file that the save kept beside it, found by the target's device and
// inode through whichever name it is reached, is written over the target, which is synced,
// and the copy removed. Nothing when there is none. "File access denied" when there is one
// that cannot be put back and removed (a save still writing it, another user's copy that this
// user may not read or remove), so that a half-written file is never read as whole.
void restoreInterruptedSave(const FileCalls& calls, const std::string& target)
{
    Status st;
    if (file_calls::statusOf(target, st) != 0 || !st.regular())
        return;
    const PathParts parts = splitPath(target);
    const std::string tag = backupTag(st.device, st.inode, file_calls::birthOf(target));
    std::vector<std::pair<int, std::string>> copies;  // taken, with their locks
    struct Close {
        std::vector<std::pair<int, std::string>>& copies;
        ~Close()
        {
            for (const auto& copy : copies)
                file_calls::closeFile(copy.first);
        }
    } closeAll{copies};
    {
        std::vector<std::string> names;
        if (file_calls::listFolder(parts.folder, names) != 0)
            return;  // no save writes in place in a folder it cannot list
        for (const std::string& name : names) {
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
    Status folder;
    if (file_calls::statusOf(parts.folder, folder) != 0 || file_calls::mayWrite(parts.folder) != 0)
        throw EInOutError(io_error::AccessDenied);
    if (folder.sticky() && !folder.mine)
        for (const auto& copy : copies) {
            Status mine;
            if (file_calls::statusOf(copy.first, mine) != 0 || !mine.mine)
                throw EInOutError(io_error::AccessDenied);
        }
    // Two saves killed at once: the older copy holds the file as it was before both.
    std::sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) {
        Status sa, sb;
        file_calls::statusOf(a.first, sa);
        file_calls::statusOf(b.first, sb);
        return sa.mtimeNs < sb.mtimeNs;
    });
    const int fd = file_calls::openExisting(target, Access::ReadWrite, Links::NoFollow);
    if (fd < 0)
        throw EInOutError(ioErrorForErrno(errno, target));
    Status now;
    int err = file_calls::statusOf(fd, now);
    if (err == 0 && (now.device != st.device || now.inode != st.inode))
        err = EAGAIN;
    if (err == 0)
        err = copyContent(calls, copies.front().first, fd);
    if (err == 0)
        err = file_calls::syncFile(calls, fd);
    file_calls::closeFile(fd);
    if (err != 0)
        throw EInOutError(ioErrorForErrno(err, target));
    // A copy that stayed would be put back again over whatever is saved next.
    for (const auto& copy : copies)
        if (calls.unlink(copy.second.c_str()) != 0 && errno != ENOENT)
            throw EInOutError(io_error::AccessDenied);
    if (file_calls::syncFolder(calls, parts.folder) != 0)
        throw EInOutError(io_error::AccessDenied);
}


bool sameSince(const Status& was, const Status& now)
{
    // The access time is not asked: reading the file, as the save's copy and the journal's do,
    // changes it.
    return now.device == was.device && now.inode == was.inode && now.size == was.size && now.mtimeNs == was.mtimeNs;
}

// The new records, complete and synced in the file open as `from`, go into the target itself:
// first a complete copy of the target is made beside it and synced (under a name that the
// next reset() or rewrite() looks for), then the target is written and synced, then the copy
// removed. A failure while the target is written puts the copy back at once.
int replaceInPlace(const FileCalls& calls, int from, const std::string& target, const Status& was,
                   const std::string& path) noexcept
{
    try {
        const PathParts parts = splitPath(target);
        const file_calls::Fd into(file_calls::openExisting(target, Access::ReadWrite, Links::NoFollow));
        if (!into)
            return ioErrorForErrno(errno, path);
        Status st;
        if (file_calls::statusOf(into.get(), st) != 0 || !st.regular() || !sameSince(was, st))
            return io_error::AccessDenied;  // another file put in its place since rewrite(), or written

        // 1. The copy, complete and synced before it takes the name that marks it complete. It
        // may be read by whoever may read the file, who may have to put it back.
        file_calls::Fd copy;
        std::string copyPath;
        try {
            std::tie(copy, copyPath) = makeTemporary(parts, target);
        } catch (const EInOutError& e) {
            return e.errorCode();
        }
        const std::string backup =
            inFolder(parts.folder, backupName(parts, backupTag(st.device, st.inode, file_calls::birthOf(into.get()))));
        int err = copyContent(calls, into.get(), copy.get());
        if (err == 0) {
            if (file_calls::setGroup(copy.get(), st.group) != 0) {
                // not a group of this user's: the copy stays this user's alone
            }
            if (file_calls::setMode(copy.get(), st.mode & 0666) != 0) {
                // a file system without modes
            }
            err = file_calls::syncFile(calls, copy.get());
        }
        // Renamed while locked: complete under its name from the first moment it has it.
        if (err == 0 && calls.rename(copyPath.c_str(), backup.c_str()) != 0)
            err = errno;
        if (err == 0 && (err = file_calls::syncFolder(calls, parts.folder)) != 0)
            calls.unlink(backup.c_str());
        if (err != 0) {
            calls.unlink(copyPath.c_str());
            return ioErrorForErrno(err, path);
        }

        // 2. The new records into the target, unless another program wrote it while it was
        // copied: its records are then left as they are, and the copy goes.
        Status now;
        if (file_calls::statusOf(into.get(), now) != 0 || !sameSince(was, now)) {
            calls.unlink(backup.c_str());
            (void)file_calls::syncFolder(calls, parts.folder);
            return io_error::AccessDenied;
        }
        err = copyContent(calls, from, into.get());
        if (err == 0)
            err = file_calls::syncFile(calls, into.get());
        if (err != 0) {
            // Put back at once; if even that fails, the next open or save of it does.
            if (copyContent(calls, copy.get(), into.get()) == 0 && file_calls::syncFile(calls, into.get()) == 0) {
                calls.unlink(backup.c_str());
                (void)file_calls::syncFolder(calls, parts.folder);
            }
            return ioErrorForErrno(err, path);
        }

        // 3. The copy goes, for good, before the save counts as done: a copy that stayed, or came
        // back after a power cut, would be put back over these records by the next open. Where it
        // cannot be made sure to go, the save fails. Where the copy stays, a failed save leaves the
        // old file: it is put back from the copy at once, so that the copy, put back later,
        // changes nothing (and if that fails half way, the copy is still there to put back).
        // Where the copy is gone but its removal could not be made durable, nothing is put back:
        // with no copy left, a put-back that failed half way would leave neither file; the new
        // records stay, whole and synced. A removal that reports an error may yet have been done
        // (a network file system's reply lost after the server removed it): only a copy still
        // found under its name is put back.
        if (calls.unlink(backup.c_str()) != 0 && errno != ENOENT) {
            err = errno;
            if (!file_calls::stillNamed(copy.get(), backup)) {
                (void)file_calls::syncFolder(calls, parts.folder);
                return ioErrorForErrno(err, path);
            }
            if (copyContent(calls, copy.get(), into.get()) == 0 && file_calls::syncFile(calls, into.get()) == 0) {
                // the old file again; if even that fails, the next open or save puts the copy back
            }
            return ioErrorForErrno(err, path);
        }
        if ((err = file_calls::syncFolder(calls, parts.folder)) != 0)
            return ioErrorForErrno(err, path);
        return 0;
    } catch (...) {
        return ioErrorForErrno(ENOMEM, path);
    }
}

}  // namespace core::safe_replace
