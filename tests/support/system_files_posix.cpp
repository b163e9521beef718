#include <unistd.h>

#include "system_files.h"

namespace support {

std::string nameOfOpenFile(int fd)
{
    char name[4096] = {};
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(proc.c_str(), name, sizeof name - 1);
    return n > 0 ? std::string(name, static_cast<std::size_t>(n)) : std::string();
}

ExclusiveHold::ExclusiveHold(const std::string&) {}

ExclusiveHold::~ExclusiveHold() = default;

}  // namespace support
