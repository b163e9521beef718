#include "user_settings.h"

#include <windows.h>

#include <cstdlib>
#include <string>

namespace support {
namespace {

// The key that stands for the user's now, under the user's own Software\snedar-tests.
std::wstring& ownKeyName()
{
    static std::wstring name;
    return name;
}

void removeOwnKey()
{
    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);  // the user's own again
    if (!ownKeyName().empty())
        ::RegDeleteTreeW(HKEY_CURRENT_USER, ownKeyName().c_str());
    ownKeyName().clear();
}

}  // namespace

void ownUserSettings(const QString&)
{
    static bool removedAtExit = false;
    if (!removedAtExit) {
        std::atexit(removeOwnKey);
        removedAtExit = true;
    }
    removeOwnKey();
    static unsigned made = 0;
    ownKeyName() = L"Software\\snedar-tests\\" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++made);
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, ownKeyName().c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                          nullptr, &key, nullptr) != ERROR_SUCCESS)
        std::abort();  // the tests would reach the user's settings
    ::RegOverridePredefKey(HKEY_CURRENT_USER, key);
    ::RegCloseKey(key);
}

bool programSettingsKept()
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\snedar\\snedar", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(key);
    return true;
}

}  // namespace support
