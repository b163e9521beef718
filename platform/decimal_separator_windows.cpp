#include "decimal_separator.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <windows.h>

#include "text.h"

namespace platform {
namespace {

char separator = '.';
std::optional<QString> overridden;

// The regional settings' decimal symbol.
QString systemDecimalSymbol()
{
    wchar_t symbol[LOCALE_NAME_MAX_LENGTH] = {};
    const int length = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, symbol, LOCALE_NAME_MAX_LENGTH);
    return length > 1 ? QString::fromWCharArray(symbol, length - 1) : QString();
}

void readSeparator()
{
    const QString symbol = overridden ? *overridden : systemDecimalSymbol();
    const std::string bytes = fromQt(symbol);
    separator = symbol.size() == 1 && bytes.size() == 1 && bytes[0] != '?' ? bytes[0] : '.';
}

// The system announces changed regional settings to every top-level window with
// WM_SETTINGCHANGE and the section name "intl".
class SettingsWatcher : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_SETTINGCHANGE && msg->lParam != 0 &&
            ::lstrcmpiW(reinterpret_cast<const wchar_t*>(msg->lParam), L"intl") == 0)
            readSeparator();
        return false;
    }
};

}  // namespace

char DecimalSeparator()
{
    return separator;
}

void watchDecimalSeparator()
{
    readSeparator();
    static SettingsWatcher* watcher = nullptr;
    if (!watcher && QCoreApplication::instance()) {
        watcher = new SettingsWatcher;
        QCoreApplication::instance()->installNativeEventFilter(watcher);
    }
}

void overrideLocaleDecimalSymbol(std::optional<QString> symbol)
{
    overridden = std::move(symbol);
}

}  // namespace platform
