#include "record_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "errors.h"
#include "io_errors.h"
#include "safe_replace.h"

namespace core {
namespace {

using file_calls::Status;
using safe_replace::splitPath;

constexpr std::size_t kBatchRecords = 1024;

}  // namespace

std::uint64_t recordsInFile(const std::string& path)
{
    Status st;
    if (path.empty() || file_calls::statusOf(path, st) != 0)
        return 0;
    if (!st.regular())
        throw EInOutError(io_error::AccessDenied);
    return recordCountForSize(st.size);
}

bool savingCannotReplace(const std::string& path)
{
    Status st;
    if (path.empty() || file_calls::statusOf(path, st) != 0)
        return true;
    return st.regular() && st.readOnly();
}

std::optional<bool> holdsMoreThanRecords(const std::string& path, const FileCalls& calls,
                                         const CheckProgress& progress)
{
    const file_calls::Fd fd(file_calls::openExisting(path, file_calls::Access::Read));
    if (!fd)
        return errno != ENOENT && errno != ENOTDIR;
    Status st;
    if (file_calls::statusOf(fd.get(), st) != 0)
        return true;
    if (!st.regular())
        return false;  // no file of records: a save refuses it
    if (st.size % TProduct::kSize != 0)
        return true;
    std::string batch(kBatchRecords * TProduct::kSize, '\0');
    TProduct record;
    for (off_t at = 0;;) {
        const ssize_t n = file_calls::readAt(calls, fd.get(), batch.data(), batch.size(), at);
        if (n < 0)
            return true;
        if (n == 0)
            return false;
        const auto got = static_cast<std::size_t>(n);
        if (got % TProduct::kSize != 0)
            return true;  // grown by a remainder since
        for (std::size_t i = 0; i < got; i += TProduct::kSize) {
            std::memcpy(record.bytes.data(), batch.data() + i, TProduct::kSize);
            if (lengthPastCapacity(record))
                return true;
        }
        at += n;
        if (!progress(static_cast<std::uint64_t>(at) / TProduct::kSize))
            return std::nullopt;
    }
}

std::optional<bool> savingLosesBytes(const NotedFile& noted, const std::string& path, const FileCalls& calls,
                                     const CheckProgress& progress)
{
    if (noted.path.empty())
        return false;
    // The file noted is the one read or written, also where another file has taken its name
    // since and it is left under another name (a hard link).
    Status st;
    const bool notedThere = noted.identity.exists && file_calls::statusOf(path, st) == 0 &&
                             st.device == noted.identity.device && st.inode == noted.identity.inode;
    if (!notedThere && !sameFile(noted.path, path))
        return false;
    if (noted.content != FileContent::Unknown && unchangedSince(noted.identity, path))
        return noted.content == FileContent::MoreThanRecords;
    return holdsMoreThanRecords(path, calls, progress);
}

RecordFile::~RecordFile()
{
    dropTemporary();
}

void RecordFile::dropTemporary() noexcept
{
    // The name goes first: the lock held through fd_ keeps a cleaner from the file until then.
    if (!tempPath_.empty())
        FileCalls::system().unlink(tempPath_.c_str());
    tempPath_.clear();
    if (fd_ >= 0)
        file_calls::closeFile(fd_);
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
    if (safe_replace::resolveLinks(path_, resolved) == 0)
        safe_replace::restoreInterruptedSave(*calls_, resolved);

    // Only a file of records opens: a folder, a pipe or a device is refused before it is
    // opened (a pipe would wait for a writer, a device would read forever or not at all).
    Status st;
    if (const int err = file_calls::statusOf(path_, st))
        throw EInOutError(ioErrorForErrno(err, path_));
    if (!st.regular() || st.readOnly())
        throw EInOutError(io_error::AccessDenied);

    // Swapped for a pipe since: opened without waiting for its other end, its status shows it.
    const int fd = file_calls::openExisting(path_, file_calls::Access::ReadWrite);
    if (fd < 0)
        throw EInOutError(ioErrorForErrno(errno, path_));
    if (file_calls::statusOf(fd, st) != 0 || !st.regular() || file_calls::waitingIo(fd) != 0) {
        file_calls::closeFile(fd);
        throw EInOutError(io_error::AccessDenied);
    }
    fd_ = fd;
    target_ = path_;
    startHash();
    // A file that another program keeps adding to is read as far as it went now.
    recordLimit_ = recordCountForSize(st.size);
}

void RecordFile::rewrite()
{
    dropTemporary();
    if (path_.empty())
        throw EInOutError(io_error::FileNotFound);

    // Through a link the new file replaces the file linked to, not the link, also when that
    // file is not there yet.
    std::string target;
    if (const int err = safe_replace::resolveLinks(path_, target))
        throw EInOutError(ioErrorForErrno(err, path_));

    Status st;
    bool exists = false;
    if (const int err = file_calls::statusOf(target, st); err == 0) {
        // A folder, a device or a pipe is never replaced by a file of records.
        if (!st.regular() || st.readOnly())
            throw EInOutError(io_error::AccessDenied);
        // Nor is a file that this user could not write in place, whatever the folder allows.
        if (const int why = file_calls::mayWrite(target))
            throw EInOutError(ioErrorForErrno(why, target));
        exists = true;
    } else if (err != ENOENT) {
        throw EInOutError(ioErrorForErrno(err, target));
    }

    const safe_replace::PathParts parts = splitPath(target);
    if (parts.name.empty() || parts.name == "." || parts.name == "..")
        throw EInOutError(ioErrorForErrno(ENOENT, target));  // names a folder that is not there
    Status folder;
    if (const int err = file_calls::statusOf(parts.folder, folder))
        throw EInOutError(ioErrorForErrno(err, target));
    if (!folder.folder())
        throw EInOutError(io_error::InvalidFilename);
    if (folder.readOnly())
        throw EInOutError(io_error::AccessDenied);

    safe_replace::restoreInterruptedSave(*calls_, target);
    safe_replace::removeStaleTemporaries(parts);
    // The target as it is now, after a copy put back: close() replaces it only while it is still so.
    if (exists) {
        if (const int err = file_calls::statusOf(target, st))
            throw EInOutError(ioErrorForErrno(err, target));
        if (!st.regular())
            throw EInOutError(io_error::AccessDenied);
    }

    // Owner-only from the moment it exists: no one else may read the new records before
    // they replace the old ones. close() gives it its final permissions.
    auto [fd, tempPath] = safe_replace::makeTemporary(parts, target);
    startHash();
    fd_ = fd.release();
    tempPath_ = std::move(tempPath);
    target_ = std::move(target);
    targetMode_ = exists ? (st.mode & 0777) : file_calls::newFileMode();
    targetExists_ = exists;
    targetWas_ = exists ? st : Status();

    // A rename keeps the target what it is to others only when the new file can be made like
    // it (its owner and group; on Windows its access list and attributes) and the target has
    // no other name.
    inPlace_ = exists && (st.links > 1 || file_calls::makeLike(fd_, target_, st) != 0);
    // The copy that writing in place keeps must be found again, and its name made durable.
    if (inPlace_ && file_calls::mayList(parts.folder) != 0)
        fail(io_error::AccessDenied);
}

// True while the target is the file that rewrite() saw there, as it was then (or still none):
// another program may have put another file in its place since, or written into it, which this
// save must not replace. Reading the file (ours too) changes neither its size nor its time.
bool RecordFile::targetUnchanged() const
{
    Status st;
    if (const int err = file_calls::statusOf(target_, st, false))
        return !targetExists_ && err == ENOENT;
    return targetExists_ && st.regular() && safe_replace::sameSince(targetWas_, st);
}

// The finished new file takes the old file's owner (rewrite() gave it already where it could
// be given) and its permissions; a new file those that open() would have given it (0666 less
// the umask). A file system without them (FAT) refuses; the records matter more.
void RecordFile::settlePermissions() noexcept
{
    if (file_calls::setMode(fd_, targetMode_) != 0) {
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
            calls_->pwrite(fd_, buffer_.data() + done, buffer_.size() - done, offset + static_cast<off_t>(done));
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
        throw EInOutError(io_error::FileNotOpen);
    flushPending();
    if (position_ < knownRecords_)
        return false;  // look again only near the end
    Status st;
    if (const int err = file_calls::statusOf(fd_, st))
        fail(ioErrorForErrno(err, path_));
    knownRecords_ = std::min<unsigned long long>(recordLimit_, recordCountForSize(st.size));
    return position_ >= knownRecords_;
}

unsigned long long RecordFile::recordCount()
{
    if (fd_ < 0)
        throw EInOutError(io_error::FileNotOpen);
    flushPending();
    Status st;
    if (const int err = file_calls::statusOf(fd_, st))
        fail(ioErrorForErrno(err, path_));
    return recordCountForSize(st.size);
}

std::uint64_t RecordFile::bytesAfterPosition()
{
    if (fd_ < 0)
        throw EInOutError(io_error::FileNotOpen);
    flushPending();
    Status st;
    if (const int err = file_calls::statusOf(fd_, st))
        fail(ioErrorForErrno(err, path_));
    const std::uint64_t size = st.size;
    const std::uint64_t done = position_ * TProduct::kSize;
    return size > done ? size - done : 0;
}

void RecordFile::read(TProduct& record)
{
    if (fd_ < 0)
        throw EInOutError(io_error::FileNotOpen);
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
                calls_->pread(fd_, buffer_.data() + done, buffer_.size() - done, offset + static_cast<off_t>(done));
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
        throw EInOutError(io_error::FileNotOpen);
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
        throw EInOutError(io_error::FileNotOpen);
    flushPending();
    if (tempPath_.empty())
        return;
    if (!inPlace_)
        settlePermissions();
    // A file system that cannot sync (EINVAL) keeps the data all the same.
    if (const int err = file_calls::syncFile(*calls_, fd_); err != 0 && err != EINVAL)
        fail(ioErrorForErrno(err, path_));
    synced_ = true;
}

void RecordFile::close()
{
    if (fd_ < 0)
        throw EInOutError(io_error::FileNotOpen);

    flushPending();
    if (tempPath_.empty()) {
        const int fd = fd_;
        fd_ = -1;
        position_ = 0;
        buffer_.clear();
        knownRecords_ = 0;
        recordLimit_ = 0;
        if (const int err = file_calls::closeFile(fd); err != 0 && err != EINTR)
            throw EInOutError(ioErrorForErrno(err, path_));
        return;
    }

    if (!synced_)
        sync();
    if (inPlace_) {
        const int err = safe_replace::replaceInPlace(*calls_, fd_, target_, targetWas_, path_);
        dropTemporary();
        if (err != 0)
            throw EInOutError(err);
        return;
    }
    if (!targetUnchanged())
        fail(io_error::AccessDenied);
    // Renamed while still open, and so locked: no cleaner takes it for a dead writer's.
    if (calls_->rename(tempPath_.c_str(), target_.c_str()) != 0)
        fail(ioErrorForErrno(errno, path_));
    tempPath_.clear();
    // Synced and in place: what close() could still report cannot undo that.
    file_calls::closeFile(fd_);
    fd_ = -1;
    synced_ = false;
    position_ = 0;
    knownRecords_ = 0;
    recordLimit_ = 0;
    // The rename is durable only once the folder is synced. A folder that may be written but
    // not read cannot be opened for that; such a save stays as durable as the system makes it.
    if (const int err = file_calls::syncFolder(*calls_, splitPath(target_).folder); err != 0 && err != EACCES)
        throw EInOutError(ioErrorForErrno(err, path_));
}

}  // namespace core
