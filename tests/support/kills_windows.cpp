#include <windows.h>

#include <cstdlib>

#include "kills.h"

namespace support {
namespace {

// The exit code of a process that killNow() ended: none of our programs ends with it.
constexpr UINT kKilled = 0x4B494C4C;  // "KILL"

}  // namespace

void killNow()
{
    ::TerminateProcess(::GetCurrentProcess(), kKilled);
    std::_Exit(127);  // not reached: the process ends within the call
}

bool killedNow(int exitStatus)
{
    return static_cast<UINT>(exitStatus) == kKilled;
}

std::string environment(const char* name)
{
    const std::wstring wide = pathOf(name).wstring();
    std::wstring value(32767, L'\0');
    const DWORD n = ::GetEnvironmentVariableW(wide.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0 || n >= value.size())
        return {};
    value.resize(n);
    return utf8(std::filesystem::path(value));
}

void setEnvironment(const char* name, const std::string& value)
{
    const std::wstring wide = pathOf(name).wstring();
    ::SetEnvironmentVariableW(wide.c_str(), value.empty() ? nullptr : pathOf(value).wstring().c_str());
}

}  // namespace support
