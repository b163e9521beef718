#include <windows.h>

#include "system_files.h"

namespace support {

ExclusiveHold::ExclusiveHold(const std::string& path)
{
    const HANDLE h = ::CreateFileW(pathOf(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE)
        handle_ = h;
}

ExclusiveHold::~ExclusiveHold()
{
    if (handle_)
        ::CloseHandle(handle_);
}

}  // namespace support
