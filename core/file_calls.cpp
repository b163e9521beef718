// What the file calls are on both systems, in terms of the system's own (file_calls_posix.cpp,
// file_calls_windows.cpp).
#include "file_calls.h"

#include <cerrno>
#include <chrono>
#include <mutex>
#include <random>
#include <utility>

namespace core {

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
        closeFile(fd_);
    fd_ = fd;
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
    Status st;
    if (const int err = statusOf(fd, st))
        return err;
    if (st.size > limit)
        return EFBIG;
    out.resize(static_cast<std::size_t>(st.size));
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

bool stillNamed(int fd, const std::string& path)
{
    Status open, named;
    return statusOf(fd, open) == 0 && open.links > 0 && statusOf(path, named, false) == 0 &&
           named.device == open.device && named.inode == open.inode;
}

Fd takeAbandoned(const std::string& path, int* err)
{
    const auto fail = [err](int why) {
        if (err)
            *err = why;
        return Fd();
    };
    Status st;
    if (const int why = statusOf(path, st, false))
        return fail(why);
    if (!st.regular() || !st.mine)
        return fail(EACCES);
    Fd fd(openExisting(path, Access::ReadWrite, Links::NoFollow));
    if (!fd)
        return fail(errno);
    Status opened;
    if (statusOf(fd.get(), opened) != 0 || !opened.mine)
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
        static_cast<std::uint64_t>(processId()));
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

namespace {

std::size_t lastSeparator(const std::string& path)
{
    for (std::size_t i = path.size(); i > 0; --i)
        if (isSeparator(path[i - 1]))
            return i - 1;
    return std::string::npos;
}

}  // namespace

std::string folderOf(const std::string& path)
{
    const auto slash = lastSeparator(path);
    if (slash == std::string::npos)
        return ".";
    const std::size_t root = rootLength(path);
    return slash < root ? path.substr(0, root) : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const auto slash = lastSeparator(path);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string inFolder(const std::string& folder, const std::string& name)
{
    return !folder.empty() && isSeparator(folder.back()) ? folder + name : folder + separator() + name;
}

}  // namespace file_calls
}  // namespace core
