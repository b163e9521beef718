#include <cstdlib>
#include <fstream>

#include "machine.h"

namespace bench {

std::string processorName()
{
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line))
        if (line.starts_with("model name")) {
            const auto colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    return "unknown processor";
}

long peakResidentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = "VmHWM:";
    while (std::getline(status, line))
        if (line.starts_with(prefix))
            return std::atol(line.c_str() + prefix.size());
    return -1;
}

void useStateFolder(const std::string& path)
{
    ::setenv("XDG_STATE_HOME", path.c_str(), 1);
}

}  // namespace bench
