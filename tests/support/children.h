// A child process that a test forks (Linux): waited for with a bound, and never left behind.
// A child left running holds the test's output, for which CTest waits, and a test that waits
// for a child with no bound hangs with it; so a check that fails before the test's kill, or a
// child that blocks, ends the child and fails the test with its stacks shown.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>

namespace support {

// How long a test waits for a child of its own to answer or to end before it counts it hung:
// many times what the slowest of them takes on a loaded machine, and well before the test's
// own process counts as hung.
inline constexpr std::chrono::seconds kChildLimit{120};

class Child {
public:
    // Forks. In the child pid() is 0, and the child is killed (SIGKILL) when the test's
    // process ends; in the test it is the child's, or -1 where fork failed.
    Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Kills and reaps the child where it still runs.
    ~Child();

    pid_t pid() const { return pid_; }

    // The child's exit status once it has ended, waiting at most `limit`; nothing where it was
    // still running then: its stacks go to stderr and it is killed.
    std::optional<int> wait(std::chrono::milliseconds limit = kChildLimit);
    // Kills the child (SIGKILL) and gives its exit status.
    int kill();

private:
    pid_t pid_;
    bool reaped_ = false;
};

// Reads exactly `size` bytes from `fd` into `data`, waiting at most `limit` in all: false where
// the writer closed its end, the read failed or the time ran out.
bool readWithin(int fd, void* data, std::size_t size, std::chrono::milliseconds limit = kChildLimit);

// Closes both ends of a pipe (-1 ends are skipped) and marks them closed.
void closePipe(int (&fds)[2]);

}  // namespace support
