// A test that hangs says where it hangs. CTest's timeout would end it without a word, and a
// test that never ends holds up the whole run; so once a test process has run for
// SNEDAR_TEST_HANG_SECONDS (240 unless set; 0: never), the stacks of all its threads go to
// stderr (through gdb, where the machine has it) and the process aborts. Linked into every
// test program built for Linux; a child that a test starts from the same program keeps its own
// count, a forked one none.
//
// An alarm rather than a thread of its own: a process with a second thread could not fork
// children that start threads under ThreadSanitizer, and the death tests would warn of it.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// All made before the alarm, since its handler may only make async-signal-safe calls.
struct Report {
    std::string heading;
    std::string gdb;  // its path; empty where there is none
    std::string pid;
    std::string command = "thread apply all bt 30";
    const char* argv[8] = {};
};
Report* report = nullptr;

std::string found(const char* program)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= folders.size();) {
        std::size_t end = folders.find(':', at);
        if (end == std::string::npos)
            end = folders.size();
        const std::string candidate = folders.substr(at, end - at) + "/" + program;
        if (end > at && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return {};
}

void write(const std::string& text)
{
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n <= 0 && errno != EINTR)
            return;
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
}

void onHang(int)
{
    write(report->heading);
    if (report->gdb.empty()) {
        write("(no gdb here to show them)\n");
        std::abort();
    }
    // Where only a process's ancestors may trace it, gdb (its child) may trace it too.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const pid_t gdb = ::fork();
    if (gdb == 0) {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        const int none = ::open("/dev/null", O_RDONLY);
        if (none >= 0)
            ::dup2(none, STDIN_FILENO);
        ::execve(report->gdb.c_str(), const_cast<char* const*>(report->argv), environ);
        ::_exit(127);
    }
    if (gdb > 0) {
        while (::waitpid(gdb, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    std::abort();
}

const bool watching = [] {
    const char* value = std::getenv("SNEDAR_TEST_HANG_SECONDS");
    const unsigned long seconds = value ? std::strtoul(value, nullptr, 10) : 240;
    if (seconds == 0)
        return false;
    report = new Report;
    report->heading = "\n== This test still runs after " + std::to_string(seconds) +
                      " s: it hangs. The stacks of its threads:\n";
    report->gdb = found("gdb");
    report->pid = std::to_string(::getpid());
    const char* argv[] = {"gdb", "-nx", "-batch", "-p", report->pid.c_str(), "-ex", report->command.c_str(), nullptr};
    std::memcpy(report->argv, argv, sizeof argv);
    struct sigaction action {};
    action.sa_handler = onHang;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    ::alarm(static_cast<unsigned>(seconds));
    return true;
}();

}  // namespace
