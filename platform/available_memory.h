// How much memory the program may still take, so that a file too big for it is refused
// before it is read.
#pragma once

#include <cstdint>

namespace platform {

// The memory this process may still take: the lower of what the system has available and
// what its control group's limit leaves.
std::uint64_t availableMemory();

// For tests: availableMemory() answers this instead (0: the real figure again).
namespace memory_seam {
void setAvailable(std::uint64_t bytes);
}

}  // namespace platform
