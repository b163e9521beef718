// A test that hangs says where it hangs. CTest's timeout would end it without a word, and a
// test that never ends holds up the whole run; so once a test process has run for
// SNEDAR_TEST_HANG_SECONDS (240 unless set; 0: never), the stacks of all its threads go to
// stderr (through gdb, where the machine has it), then those of the copies of it that it
// forked or started (a death test's child, a window it kills); everything below it is ended
// with it, and the process aborts. Linked into every test program built for Linux; a child that
// a test starts from the same program keeps its own count, a forked one has none.
//
// An alarm rather than a thread of its own: a process with a second thread could not fork
// children that start threads under ThreadSanitizer. The alarm's handler may only make
// async-signal-safe calls (the thread it interrupts may hold malloc's lock), so it hands the
// work to a shell, whose script is written before.
#include "support/hang_report.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Where the reports go: the stderr this process was started with. A death test takes stderr
// for its child's words while that runs, and a report written there would be lost.
int reportFd()
{
    static const int fd = [] {
        const int copy = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        return copy >= 0 ? copy : STDERR_FILENO;
    }();
    return fd;
}

// Shows the stacks of process $1 under the title $2, through gdb where there is one.
constexpr const char* kShowStacks =
    "stacks() { echo \"$2\"; if command -v gdb >/dev/null 2>&1; then"
    " gdb -nx -batch -p \"$1\" -ex 'thread apply all bt 30' </dev/null 2>&1;"
    " else echo '(no gdb here to show them)'; fi; }\n";

// The alarm's report, run by /bin/sh with this process's id as its argument: its stacks; below
// it, every process but the report's own (parents first); the stacks of those that are copies
// of this program; then all of them ended.
constexpr const char* kReport =
    "me=$1; self=$(readlink /proc/$me/exe)\n"
    "stacks \"$me\" 'The stacks of its threads:'\n"
    "below=$(cat /proc/[0-9]*/stat 2>/dev/null | awk -v root=\"$me\" -v report=$$ '{ line = $0; sub(/.*\\) /, \"\", line);"
    " split(line, field, \" \"); kids[field[2]] = kids[field[2]] \" \" $1 }"
    " END { n = split(root, queue, \" \"); for (i = 1; i <= n; ++i) { m = split(kids[queue[i]], k, \" \");"
    " for (j = 1; j <= m; ++j) if (k[j] != report) { queue[++n] = k[j]; print k[j] } } }')\n"
    "for pid in $below; do [ \"$(readlink /proc/$pid/exe 2>/dev/null)\" = \"$self\" ] &&"
    " stacks \"$pid\" \"== Its child $pid, a copy of it, is still there too. Its stacks:\"; done\n"
    // Ended with it: one left would hold this test's output, and CTest would wait for it.
    "for pid in $below; do echo \"ended with it: $pid ($(tr '\\0' ' ' </proc/$pid/cmdline 2>/dev/null))\";"
    " kill -9 \"$pid\" 2>/dev/null; done\n";

struct Alarm {
    std::string heading;
    std::string script;
    std::string pid;
    const char* argv[6] = {};
};
Alarm* alarmReport = nullptr;

void onHang(int)
{
    const Alarm& a = *alarmReport;
    for (std::size_t done = 0; done < a.heading.size();) {
        const ssize_t n = ::write(reportFd(), a.heading.data() + done, a.heading.size() - done);
        if (n <= 0 && errno != EINTR)
            break;
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    // Where only a process's ancestors may trace it, gdb (its grandchild) may trace it too.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const pid_t shell = ::fork();
    if (shell == 0) {
        ::dup2(reportFd(), STDOUT_FILENO);
        ::dup2(reportFd(), STDERR_FILENO);
        const int none = ::open("/dev/null", O_RDONLY);
        if (none >= 0)
            ::dup2(none, STDIN_FILENO);
        ::execve("/bin/sh", const_cast<char* const*>(a.argv), environ);
        ::_exit(127);
    }
    if (shell > 0) {
        while (::waitpid(shell, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    std::abort();
}

const bool watching = [] {
    const char* value = std::getenv("SNEDAR_TEST_HANG_SECONDS");
    const unsigned long seconds = value ? std::strtoul(value, nullptr, 10) : 240;
    if (seconds == 0)
        return false;
    reportFd();
    alarmReport = new Alarm;
    Alarm& a = *alarmReport;
    a.heading = "\n== This test still runs after " + std::to_string(seconds) + " s: it hangs.\n";
    a.script = std::string(kShowStacks) + kReport;
    a.pid = std::to_string(::getpid());
    const char* argv[] = {"sh", "-c", a.script.c_str(), "sh", a.pid.c_str(), nullptr};
    std::memcpy(a.argv, argv, sizeof argv);
    struct sigaction action {};
    action.sa_handler = onHang;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    ::alarm(static_cast<unsigned>(seconds));
    return true;
}();

}  // namespace

namespace support {

void showStacks(pid_t pid, const char* title)
{
    std::fflush(stderr);
    const std::string script = std::string(kShowStacks) + "stacks \"$1\" \"$2\"";
    const std::string target = std::to_string(pid);
    const char* argv[] = {"sh", "-c", script.c_str(), "sh", target.c_str(), title, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, reportFd(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, reportFd(), STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t shell = 0;
    if (::posix_spawn(&shell, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ) == 0) {
        while (::waitpid(shell, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

}  // namespace support
