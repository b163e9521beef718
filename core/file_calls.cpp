#include "file_calls.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <random>
#include <utility>

namespace core {

FileCalls::FileCalls()
    : pread(::pread), pwrite(::pwrite), write(::write), fsync(::fsync), fdatasync(::fdatasync), rename(::rename),
      unlink(::unlink)
{}

const FileCalls& FileCalls::system()
{
    static const FileCalls calls;
    return calls;
}

namespace file_calls {

Fd& Fd::operator=(Fd&& other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

int Fd::release() noexcept
{
    return std::exchange(fd_, -1);
}

void Fd::reset(int fd) noexcept
{
    // What close() says cannot undo anything here: every write that mattered was synced and
    // checked before.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

int openRetrying(const char* path, int flags, mode_t mode)
{
    int fd;
    do
        fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

namespace {

// Hands `size` bytes to `write(done)`, which writes from byte `done` on, until all are taken.
template <class Write>
int writeEach(std::size_t size, Write&& write)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

int writeAll(const FileCalls& calls, int fd, const void* data, std::size_t size)
{
    const auto* p = static_cast<const char*>(data);
    return writeEach(size, [&](std::size_t done) { return calls.write(fd, p + done, size - done); });
}

int writeAllAt(const FileCalls& calls, int fd, const void* data, std::size_t size, off_t offset)
{
    const auto* p = static_cast<const char*>(data);
    return writeEach(size, [&](std::size_t done) {
        return calls.pwrite(fd, p + done, size - done, offset + static_cast<off_t>(done));
    });
}

ssize_t readAt(const FileCalls& calls, int fd, void* buffer, std::size_t size, off_t offset)
{
    auto* p = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = calls.pread(fd, p + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

int readWhole(const FileCalls& calls, int fd, std::string& out, std::uint64_t limit)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errno;
    if (static_cast<std::uint64_t>(st.st_size) > limit)
        return EFBIG;
    out.resize(static_cast<std::size_t>(st.st_size));
    const ssize_t n = readAt(calls, fd, out.data(), out.size(), 0);
    if (n < 0)
        return errno;
    out.resize(static_cast<std::size_t>(n));
    return 0;
}

namespace {

int retryingSync(const std::function<int(int)>& call, int fd)
{
    for (;;) {
        if (call(fd) == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

}  // namespace

int syncFile(const FileCalls& calls, int fd)
{
    return retryingSync(calls.fsync, fd);
}

int syncData(const FileCalls& calls, int fd)
{
    return retryingSync(calls.fdatasync, fd);
}

int syncFolder(const FileCalls& calls, const std::string& folder)
{
    const Fd fd(openRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return errno;
    const int err = syncFile(calls, fd.get());
    return err == EINVAL || err == ENOTSUP ? 0 : err;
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

Fd takeAbandoned(const std::string& path, int* err)
{
    const auto fail = [err](int why) {
        if (err)
            *err = why;
        return Fd();
    };
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return fail(errno);
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return fail(EACCES);
    Fd fd(openRetrying(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd)
        return fail(errno);
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || opened.st_uid != ::geteuid())
        return fail(EACCES);
    if (lockFile(fd.get(), false) != 0)
        return fail(EAGAIN);
    if (!stillNamed(fd.get(), path))
        return fail(EACCES);
    return fd;
}

std::string randomName(std::size_t length)
{
    static std::mutex mutex;
    static std::mt19937_64 random(
        std::random_device{}() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        static_cast<std::uint64_t>(::getpid()));
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string name;
    const std::lock_guard<std::mutex> hold(mutex);
    std::uint64_t bits = random();
    for (std::size_t i = 0; i < length; ++i, bits /= 36) {
        if (i % 12 == 0 && i > 0)
            bits = random();  // 36^12 < 2^64: twelve characters a draw
        name += kDigits[bits % 36];
    }
    return name;
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string inFolder(const std::string& folder, const std::string& name)
{
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + '/' + name;
}

}  // namespace file_calls
}  // namespace core
