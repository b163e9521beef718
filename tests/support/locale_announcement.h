// The system telling the program that the user's regional settings changed, as the system
// says it: QEvent::LocaleChange on Linux, WM_SETTINGCHANGE with "intl" on Windows.
#pragma once

void announceLocaleChange();
