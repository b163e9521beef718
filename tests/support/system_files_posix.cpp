#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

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

void setStateFolder(const std::string& folder)
{
    ::setenv("XDG_STATE_HOME", folder.c_str(), 1);
}

bool hasFifos()
{
    return true;
}

void makeFifo(const std::string& path)
{
    if (::mkfifo(path.c_str(), 0644) != 0)
        throw std::system_error(errno, std::generic_category(), "mkfifo " + path);
}

bool symlinksFollowed()
{
    return true;
}

bool makeSymlink(const std::string& target, const std::string& link)
{
    std::filesystem::create_symlink(pathOf(target), pathOf(link));
    return true;
}

bool isSymlink(const std::string& path)
{
    return std::filesystem::is_symlink(pathOf(path));
}

std::vector<std::string> reservedNames()
{
    return {};
}

std::vector<std::string> deviceNames()
{
    return {"/dev/zero", "/dev/null"};
}

bool foldersCanBeReadOnly()
{
    return true;
}

}  // namespace support
