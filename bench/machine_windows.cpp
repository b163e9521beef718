#include <windows.h>
#include <psapi.h>

#include <QDir>
#include <QString>

#include "machine.h"

namespace bench {

std::string processorName()
{
    wchar_t name[256] = {};
    DWORD size = sizeof name;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                       L"ProcessorNameString", RRF_RT_REG_SZ, nullptr, name, &size) != ERROR_SUCCESS)
        return "unknown processor";
    return QString::fromWCharArray(name).trimmed().toStdString();
}

long peakResidentKilobytes()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters))
        return -1;
    return static_cast<long>(counters.PeakWorkingSetSize / 1024);
}

void useStateFolder(const std::string& path)
{
    const QString folder = QDir::toNativeSeparators(QString::fromStdString(path));
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", reinterpret_cast<const wchar_t*>(folder.utf16()));
}

}  // namespace bench
