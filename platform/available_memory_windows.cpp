#include "available_memory.h"

#include <algorithm>
#include <limits>
#include <windows.h>

namespace platform {
namespace {

std::uint64_t availableOverride = 0;

}  // namespace

std::uint64_t availableMemory()
{
    if (availableOverride != 0)
        return availableOverride;
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status))
        return std::numeric_limits<std::uint64_t>::max();
    // The lower of the free physical memory and what the process's address space still has.
    return std::min<std::uint64_t>(status.ullAvailPhys, status.ullAvailVirtual);
}

namespace memory_seam {
void setAvailable(std::uint64_t bytes)
{
    availableOverride = bytes;
}
}  // namespace memory_seam

}  // namespace platform
