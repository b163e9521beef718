#include <sys/wait.h>

#include <csignal>
#include <cstdlib>

#include "kills.h"

namespace support {

void killNow()
{
    ::raise(SIGKILL);
    std::_Exit(127);  // not reached: SIGKILL cannot be caught
}

bool killedNow(int exitStatus)
{
    return WIFSIGNALED(exitStatus) && WTERMSIG(exitStatus) == SIGKILL;
}

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

void setEnvironment(const char* name, const std::string& value)
{
    if (value.empty())
        ::unsetenv(name);
    else
        ::setenv(name, value.c_str(), 1);
}

}  // namespace support
