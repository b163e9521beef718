#include "record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>

#include "errors.h"

namespace core {
namespace {

constexpr int kFileNotOpen = 103;
constexpr int kDeviceIoError = 1117;
constexpr std::size_t kMaxTempStem = 240;
constexpr std::size_t kBatchRecords = 1024;  // of the target's name, so the temporary name fits NAME_MAX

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

// A hidden name next to the target that no one else is likely to pick.
std::string temporaryName(const PathParts& target)
{
    static std::mt19937_64 random(
        std::random_device{}() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        static_cast<std::uint64_t>(::getpid()));
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string name = target.folder;
    if (name.back() != '/')
        name += '/';
    name += '.';
    name += target.name.substr(0, kMaxTempStem);
    name += '.';
    std::uint64_t bits = random();
    for (int i = 0; i < 8; ++i, bits /= 36)
        name += kDigits[bits % 36];
    return name;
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

}  // namespace

int ioErrorForErrno(int err, const std::string& path)
{
    switch (err) {
        case ENOENT:
            return isFolder(splitPath(path).folder) ? io_error::FileNotFound : io_error::InvalidFilename;
        case ENOTDIR:
        case ENAMETOOLONG:
            return io_error::InvalidFilename;
        case EMFILE:
        case ENFILE:
            return io_error::TooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY:
            return io_error::AccessDenied;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return io_error::DiskFull;
        case EIO:
            return kDeviceIoError;
        default:
            return err;
    }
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
    position_ = 0;
    buffer_.clear();
    bufferPending_ = false;
    knownRecords_ = 0;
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

    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0)
        throw EInOutError(ioErrorForErrno(errno, path_));
    if (S_ISDIR(st.st_mode) || (st.st_mode & 0222) == 0)
        throw EInOutError(io_error::AccessDenied);

    const int fd = openRetrying(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw EInOutError(ioErrorForErrno(errno, path_));
    fd_ = fd;
    target_ = path_;
}

void RecordFile::rewrite()
{
    dropTemporary();
    if (path_.empty())
        throw EInOutError(io_error::FileNotFound);

    // Through a link the new file replaces the file linked to, not the link.
    std::string target = path_;
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(target.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }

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

    // A new file gets 0666 less the umask (and the folder's default ACL) from open().
    std::string tempPath;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        tempPath = temporaryName(parts);
        fd = openRetrying(tempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 100))
            throw EInOutError(ioErrorForErrno(errno, target));
    }
    fd_ = fd;
    tempPath_ = std::move(tempPath);
    target_ = std::move(target);

    if (exists) {
        // The replacement keeps the old file's permissions, and its owner where we may set
        // it. A file system without them (FAT) refuses; the records matter more.
        if (::fchmod(fd_, st.st_mode & 0777) != 0) {
            // keep what open() gave
        }
        struct stat mine {};
        if (::fstat(fd_, &mine) == 0 && (mine.st_uid != st.st_uid || mine.st_gid != st.st_gid)) {
            if (::fchown(fd_, st.st_uid, st.st_gid) != 0) {
                // Not ours to give away: the file stays ours.
            }
        }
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
        return false;  // a file only grows under our writes; look again only near the end
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        fail(ioErrorForErrno(errno, path_));
    knownRecords_ = recordCountForSize(static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)));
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
    ++position_;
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
        if (::close(fd) != 0 && errno != EINTR)
            throw EInOutError(ioErrorForErrno(errno, path_));
        return;
    }

    // A file system that cannot sync (EINVAL) keeps the data all the same.
    if (::fsync(fd_) != 0 && errno != EINVAL)
        fail(ioErrorForErrno(errno, path_));
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR)
        fail(ioErrorForErrno(errno, path_));
    if (::rename(tempPath_.c_str(), target_.c_str()) != 0)
        fail(ioErrorForErrno(errno, path_));
    tempPath_.clear();
    position_ = 0;
    knownRecords_ = 0;
    syncFolder(splitPath(target_).folder);
}

}  // namespace core
