#include "kills.h"

#include <algorithm>
#include <filesystem>

namespace support {
namespace {

constexpr const char* kFolderVariable = "SNEDAR_KILL_FOLDER";

std::string nameOfFile(int fd)
{
    core::file_calls::Status st;
    if (core::file_calls::statusOf(fd, st) == 0 && st.folder())
        return "the folder";
    return core::file_calls::nameOf(nameOfOpenFile(fd));
}

}  // namespace

KillFolder::KillFolder(const std::string& prefix)
{
    const std::string handed = environment(kFolderVariable);
    std::error_code error;
    if (!handed.empty() && std::filesystem::is_directory(pathOf(handed), error)) {
        path_ = handed;
        return;
    }
    owned_ = std::make_unique<TempFolder>(prefix);
    path_ = owned_->path();
    setEnvironment(kFolderVariable, path_);
}

KillFolder::~KillFolder()
{
    if (owned_)
        setEnvironment(kFolderVariable, {});
}

std::string KillFolder::operator/(const std::string& name) const
{
    return utf8(pathOf(path_) / pathOf(name));
}

KillingCalls::KillingCalls() : KillingCalls(KillPoint{}) {}

KillingCalls::KillingCalls(KillPoint at) : at_(at), thread_(std::this_thread::get_id())
{
    const core::FileCalls& system = core::FileCalls::system();
    calls_.pwrite = [this, &system](int fd, const void* buffer, std::size_t size, off_t offset) -> ssize_t {
        const Kill kill = counted("write", nameOfFile(fd));
        if (kill == Kill::HalfWay)
            (void)system.pwrite(fd, buffer, std::max<std::size_t>(size / 2, 1), offset);
        if (kill != Kill::No)
            killNow();
        return system.pwrite(fd, buffer, size, offset);
    };
    calls_.write = [this, &system](int fd, const void* buffer, std::size_t size) -> ssize_t {
        const Kill kill = counted("write", nameOfFile(fd));
        if (kill == Kill::HalfWay)
            (void)system.write(fd, buffer, std::max<std::size_t>(size / 2, 1));
        if (kill != Kill::No)
            killNow();
        return system.write(fd, buffer, size);
    };
    calls_.fsync = [this, &system](int fd) {
        if (counted("sync", nameOfFile(fd)) != Kill::No)
            killNow();
        return system.fsync(fd);
    };
    calls_.fdatasync = [this, &system](int fd) {
        if (counted("sync", nameOfFile(fd)) != Kill::No)
            killNow();
        return system.fdatasync(fd);
    };
    calls_.rename = [this, &system](const char* from, const char* to) {
        if (counted("rename", core::file_calls::nameOf(from) + " to " + core::file_calls::nameOf(to)) != Kill::No)
            killNow();
        return system.rename(from, to);
    };
    calls_.unlink = [this, &system](const char* path) {
        if (counted("unlink", core::file_calls::nameOf(path)) != Kill::No)
            killNow();
        return system.unlink(path);
    };
}

// Notes a call of this thread's, and says whether it is the one to kill at. Other threads' calls
// are not looked at: what this object holds is this thread's alone.
KillingCalls::Kill KillingCalls::counted(const char* kind, std::string what)
{
    if (std::this_thread::get_id() != thread_)
        return Kill::No;
    made_.push_back({kind, std::move(what), stage_});
    if (at_.call != made_.size())
        return Kill::No;
    return at_.halfWritten ? Kill::HalfWay : Kill::Before;
}

void KillingCalls::finished() const
{
    if (at_.call > made_.size())
        killNow();
}

std::vector<KillPoint> KillingCalls::pointsOf(const std::vector<Call>& calls)
{
    std::vector<KillPoint> points;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        points.push_back({i + 1, false});
        if (calls[i].kind == "write")
            points.push_back({i + 1, true});
    }
    points.push_back({calls.size() + 1, false});
    return points;
}

std::string KillingCalls::describe(const KillPoint& point, const std::vector<Call>& calls)
{
    if (point.call > calls.size())
        return "once the last of " + std::to_string(calls.size()) + " calls was made";
    std::string text = point.halfWritten ? "half way through call " : "before call ";
    text += std::to_string(point.call) + " of " + std::to_string(calls.size());
    if (point.call >= 1 && point.call <= calls.size()) {
        const Call& call = calls[point.call - 1];
        text += " (" + call.kind + " " + call.what + ")";
    }
    return text;
}

}  // namespace support
