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
#include <utility>
#include <vector>

#include "errors.h"

namespace core {
namespace {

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

int openRetrying(const char* path, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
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

// The writer's process id when `name` is a temporary file of this target made on this
// machine, else 0.
pid_t temporaryWriter(const std::string& name, const std::string& prefix)
{
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return 0;
    const std::string rest = name.substr(prefix.size());
    if (rest.size() < 12 || rest[8] != '.')
        return 0;
    for (int i = 0; i < 8; ++i)
        if (!std::isalnum(static_cast<unsigned char>(rest[i])))
            return 0;
    const auto at = rest.find('@', 9);
    if (at == std::string::npos || at == 9 || at - 9 > 10 || rest.substr(at + 1) != hostTag())
        return 0;
    long long pid = 0;
    for (std::size_t i = 9; i < at; ++i) {
        if (rest[i] < '0' || rest[i] > '9')
            return 0;
        pid = pid * 10 + (rest[i] - '0');
    }
    return pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? static_cast<pid_t>(pid) : 0;
}

// Removes the temporary files of this target that a save left behind when its process
// died (killed, or the machine went down). A file whose writer still runs, or whose
// process id is taken again by another process, is left alone; so are other users' files.
void removeStaleTemporaries(const PathParts& target) noexcept
{
    try {
        const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(target.folder.c_str()), ::closedir);
        if (!folder)
            return;
        const std::string prefix = temporaryPrefix(target);
        const pid_t self = ::getpid();
        std::vector<std::string> stale;
        while (const dirent* entry = ::readdir(folder.get())) {
            const pid_t writer = temporaryWriter(entry->d_name, prefix);
            if (writer == 0 || writer == self)
                continue;
            if (::kill(writer, 0) == -1 && errno == ESRCH)
                stale.emplace_back(entry->d_name);
        }
        for (const std::string& name : stale) {
            const std::string path = inFolder(target.folder, name);
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
                ::unlink(path.c_str());
        }
    } catch (...) {
        // Out of memory: the stale files wait for the next save.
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

void syncFolder(const std::string& folder) noexcept
{
    const int fd = openRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // The new file is already in place; a folder that cannot be synced changes nothing.
    (void)::fsync(fd);
    ::close(fd);
}

// The one table from the system's error numbers to the layer's. What is not here keeps
// its own number ("I/O error %d").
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
    {EIO, kDeviceIoError},  // not 5, which would read "File access denied"
};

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
    return err;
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

RecordFile::~RecordFile()
{
    dropTemporary();
}

void RecordFile::dropTemporary() noexcept
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!tempPath_.empty())
        ::unlink(tempPath_.c_str());
    tempPath_.clear();
    synced_ = false;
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

void RecordFile::assign(std::string path)
{
    dropTemporary();
    path_ = std::move(path);
    target_.clear();
}

void RecordFile::reset()
{
    dropTemporary();
    if (path_.empty())
        throw EInOutError(io_error::FileNotFound);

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

    removeStaleTemporaries(parts);

    // Owner-only from the moment it exists: no one else may read the new records before
    // they replace the old ones. close() gives it its final permissions.
    const std::string prefix = inFolder(parts.folder, temporaryPrefix(parts));
    std::string tempPath;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        tempPath = prefix + temporarySuffix(::getpid());
        fd = openRetrying(tempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0 && (errno != EEXIST || attempt >= 100))
            throw EInOutError(ioErrorForErrno(errno, target));
    }
    fd_ = fd;
    tempPath_ = std::move(tempPath);
    target_ = std::move(target);
    targetExists_ = exists;
    targetMode_ = exists ? (st.st_mode & 0777) : newFileMode();
    targetUid_ = st.st_uid;
    targetGid_ = st.st_gid;
}

// The finished new file takes the old file's owner where we may set it, and its
// permissions; a new file those that open() would have given it (0666 less the umask).
// A file system without them (FAT) refuses; the records matter more.
void RecordFile::settlePermissions() noexcept
{
    if (targetExists_) {
        struct stat mine {};
        if (::fstat(fd_, &mine) == 0 && (mine.st_uid != targetUid_ || mine.st_gid != targetGid_)) {
            if (::fchown(fd_, targetUid_, targetGid_) != 0) {
                // Not ours to give away: the file stays ours.
            }
        }
    }
    if (::fchmod(fd_, targetMode_) != 0) {
        // keep owner-only
    }
}

void RecordFile::flushPending()
{
    if (!bufferPending_)
        return;
    const auto offset = static_cast<off_t>(bufferFirst_ * TProduct::kSize);
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n =
            ::pwrite(fd_, buffer_.data() + done, buffer_.size() - done, offset + static_cast<off_t>(done));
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
                ::pread(fd_, buffer_.data() + done, buffer_.size() - done, offset + static_cast<off_t>(done));
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else if (n == 0)
                break;
            else if (errno != EINTR)
                fail(ioErrorForErrno(errno, path_));
        }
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
    settlePermissions();
    // A file system that cannot sync (EINVAL) keeps the data all the same.
    if (::fsync(fd_) != 0 && errno != EINVAL)
        fail(ioErrorForErrno(errno, path_));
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
    synced_ = false;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR)
        fail(ioErrorForErrno(errno, path_));
    if (::rename(tempPath_.c_str(), target_.c_str()) != 0)
        fail(ioErrorForErrno(errno, path_));
    tempPath_.clear();
    position_ = 0;
    knownRecords_ = 0;
    recordLimit_ = 0;
    syncFolder(splitPath(target_).folder);
}

}  // namespace core
