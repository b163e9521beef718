// A test that hangs says where it hangs. CTest's timeout would end it without a word, and a
// test that never ends holds up the whole run; so once a test process has run for
// SNEDAR_TEST_HANG_SECONDS (240 unless set; 0: never), the stacks of all its threads go to
// stderr (through gdb, where the machine has it) and the process aborts. Linked into every
// test program built for Linux; a child that a test starts from the same program keeps its own
// count.
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

extern char** environ;

namespace {

[[noreturn]] void reportAndAbort(unsigned long seconds)
{
    std::fprintf(stderr, "\n== This test still runs after %lu s: it hangs. The stacks of its threads:\n", seconds);
    std::fflush(stderr);
    const std::string pid = std::to_string(::getpid());
    const char* argv[] = {"gdb", "-nx", "-batch", "-p", pid.c_str(), "-ex", "thread apply all bt 30", nullptr};
    // Where only a process's ancestors may trace it, gdb (its child) may trace it too.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t gdb = 0;
    if (::posix_spawnp(&gdb, "gdb", &actions, nullptr, const_cast<char**>(argv), environ) == 0) {
        while (::waitpid(gdb, nullptr, 0) < 0 && errno == EINTR) {
        }
    } else {
        std::fprintf(stderr, "(no gdb here to show them)\n");
    }
    posix_spawn_file_actions_destroy(&actions);
    std::abort();
}

const bool watching = [] {
    const char* value = std::getenv("SNEDAR_TEST_HANG_SECONDS");
    const unsigned long seconds = value ? std::strtoul(value, nullptr, 10) : 240;
    if (seconds == 0)
        return false;
    std::thread([seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        reportAndAbort(seconds);
    }).detach();
    return true;
}();

}  // namespace
