// Kills made to happen in a test, the same on Linux and Windows: a process ended as another
// program would end it (SIGKILL; TerminateProcess), file calls that kill at a chosen call, and a
// folder that a death test's child works in too (kills_posix.cpp, kills_windows.cpp).
//
// The kills run in GoogleTest death tests (EXPECT_EXIT). On Linux the child is a fork of the
// test; on Windows it is a new process that runs the test again from its start, skipping the
// death tests before its own. So a test kills first, each kill in a folder of its own, and
// judges what the kills left after the last one: a child then does no more than what comes
// before its kill, and finds the test's folder through the environment (KillFolder).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/file_calls.h"
#include "support/system_files.h"

namespace support {

// Ends this process at once: SIGKILL on Linux, TerminateProcess on Windows. Nothing is flushed,
// closed or unlocked by this program; its other threads stop wherever they are.
[[noreturn]] void killNow();

// For EXPECT_EXIT: true for the exit status of a process that killNow() ended.
bool killedNow(int exitStatus);

// A temporary folder of a test that its death tests' children work in too: made by the test and
// named in the environment while it lives, found again there by a child that runs the test anew
// (which neither makes nor removes it).
class KillFolder {
public:
    explicit KillFolder(const std::string& prefix);
    KillFolder(const KillFolder&) = delete;
    KillFolder& operator=(const KillFolder&) = delete;
    ~KillFolder();

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const;

private:
    std::unique_ptr<TempFolder> owned_;  // none in a child
    std::string path_;
};

// The environment variable of this process named `name` (empty where there is none), and set
// to `value` (removed where it is empty).
std::string environment(const char* name);
void setEnvironment(const char* name, const std::string& value);

// Where a process is killed: before its `call`-th counted file call (from 1) is made, or, for a
// write, once half of its bytes are written; one past the last call, once the work is done.
struct KillPoint {
    std::size_t call = 0;
    bool halfWritten = false;
};

// The system's file calls, the writes, flushes, renames and removals among them counted in the
// order that the thread that made this makes them; with a kill point, the process is killed
// there. Calls on other threads (the journal's work aside) go through uncounted: their order
// against this thread's is the system's.
class KillingCalls {
public:
    struct Call {
        std::string kind;  // "write", "sync", "rename", "unlink"
        std::string what;  // the name of the file it touched
        int stage = 0;     // as enter() said when it was made
    };

    KillingCalls();  // counts, and kills nowhere
    explicit KillingCalls(KillPoint at);
    KillingCalls(const KillingCalls&) = delete;
    KillingCalls& operator=(const KillingCalls&) = delete;

    const core::FileCalls& calls() const { return calls_; }
    // The calls made from now on are of the caller's step `stage`.
    void enter(int stage) { stage_ = stage; }
    const std::vector<Call>& made() const { return made_; }
    // The work is done: killed here where the kill point is past its last call.
    void finished() const;

    // Every kill point of a run that made `calls`: before each, half way through each write, and
    // once the work is done.
    static std::vector<KillPoint> pointsOf(const std::vector<Call>& calls);
    // "half way through call 3 of 10 (write stock.dat)", for a failure's message.
    static std::string describe(const KillPoint& point, const std::vector<Call>& calls);

private:
    enum class Kill { No, Before, HalfWay };
    Kill counted(const char* kind, std::string what);

    core::FileCalls calls_;
    KillPoint at_;
    std::thread::id thread_;
    int stage_ = 0;
    std::vector<Call> made_;
};

}  // namespace support
