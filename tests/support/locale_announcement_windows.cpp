#include "locale_announcement.h"

#include <QAbstractEventDispatcher>
#include <windows.h>

void announceLocaleChange()
{
    // The broadcast as the application's message loop hands it to the native event filters.
    // (Offscreen there is no top-level window for the system's own broadcast to reach.)
    static const wchar_t section[] = L"intl";
    MSG msg{};
    msg.message = WM_SETTINGCHANGE;
    msg.lParam = reinterpret_cast<LPARAM>(section);
    qintptr result = 0;
    QAbstractEventDispatcher::instance()->filterNativeEvent("windows_generic_MSG", &msg, &result);
}
