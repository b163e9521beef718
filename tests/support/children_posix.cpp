#include "children.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <algorithm>
#include <thread>

#include "hang_report.h"

namespace support {
namespace {

pid_t reapNow(pid_t pid, int& status, int options)
{
    pid_t r;
    do {
        r = ::waitpid(pid, &status, options);
    } while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace

Child::Child()
{
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ != 0)
        return;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The test shows the stacks of a child that hangs (gdb is the test's child, not its
    // ancestor).
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    if (::getppid() != parent)  // the test ended before the child could ask to end with it
        ::_exit(126);
}

Child::~Child()
{
    if (pid_ > 0 && !reaped_)
        kill();
}

std::optional<int> Child::wait(std::chrono::milliseconds limit)
{
    if (pid_ <= 0 || reaped_)
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    int status = 0;
    for (;;) {
        const pid_t r = reapNow(pid_, status, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            return status;
        }
        if (r < 0) {  // not ours to wait for any more
            reaped_ = true;
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "\n== The child %d of this test still runs after %lld s: it hangs, and is killed.\n",
                 static_cast<int>(pid_), static_cast<long long>(limit.count() / 1000));
    showStacks(pid_, "The stacks of its threads:");
    kill();
    return std::nullopt;
}

int Child::kill()
{
    int status = 0;
    if (pid_ <= 0 || reaped_)
        return status;
    ::kill(pid_, SIGKILL);
    reapNow(pid_, status, 0);  // a SIGKILL ends it: the wait is the kernel's, not the child's
    reaped_ = true;
    return status;
}

bool readWithin(int fd, void* data, std::size_t size, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto* at = static_cast<char*>(data);
    while (size > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t n = ::read(fd, at, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void closePipe(int (&fds)[2])
{
    for (int& fd : fds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

}  // namespace support
