// DecimalSeparator: the decimal symbol of the user's locale when it is one character the
// code page holds, else "."; read at start and again when the locale is announced changed
// (on Windows: the regional settings' decimal symbol, read again on WM_SETTINGCHANGE "intl").
#pragma once

#include <QString>
#include <optional>

namespace platform {

char DecimalSeparator();

// Reads the separator now, and again on every QEvent::LocaleChange the application gets.
void watchDecimalSeparator();

// Test seam: the locale's decimal symbol as the system would give it (nullopt: the real one).
void overrideLocaleDecimalSymbol(std::optional<QString> symbol);

}  // namespace platform
