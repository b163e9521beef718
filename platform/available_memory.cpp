#include "available_memory.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <string>

namespace platform {
namespace {

std::uint64_t availableOverride = 0;

// A number from a one-line file (a control group's), or `fallback` when it is missing or "max".
std::uint64_t numberFromFile(const std::string& path, std::uint64_t fallback)
{
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return fallback;
    try {
        return std::stoull(text);
    } catch (...) {
        return fallback;
    }
}

// The control group this process is in (cgroup v2), as a folder; empty when unknown.
std::string cgroupFolder()
{
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("0::", 0) == 0)
            return "/sys/fs/cgroup" + line.substr(3);
    return {};
}

}  // namespace

std::uint64_t availableMemory()
{
    if (availableOverride != 0)
        return availableOverride;
    constexpr auto kUnknown = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t available = kUnknown;
    {
        std::ifstream in("/proc/meminfo");
        std::string key;
        std::uint64_t kb = 0;
        std::string unit;
        while (in >> key >> kb) {
            std::getline(in, unit);
            if (key == "MemAvailable:") {
                available = kb * 1024;
                break;
            }
        }
    }
    const std::string folder = cgroupFolder();
    if (!folder.empty()) {
        const std::uint64_t limit = numberFromFile(folder + "/memory.max", kUnknown);
        if (limit != kUnknown) {
            const std::uint64_t used = numberFromFile(folder + "/memory.current", 0);
            available = std::min(available, limit > used ? limit - used : 0);
        }
    }
    return available;
}

namespace memory_seam {
void setAvailable(std::uint64_t bytes)
{
    availableOverride = bytes;
}
}  // namespace memory_seam

}  // namespace platform
