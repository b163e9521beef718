// Qt's own texts (the file dialogs, the standard context menus of the fields, the grid and the
// help viewer, Qt's other dialogs) in the user's language, from the translations installed
// with Qt (on Debian, qt6-translations-l10n). The program's own texts, and the few it takes
// from the platform as they are (the prompt's "&Yes" and "&No", "Warning", "OK", the English
// error messages), are set as they read and never go through a translation.
#pragma once

class QLocale;

namespace platform {

// Installs into the application Qt's translation for the locale's languages, tried in order;
// false when none is installed, and Qt's texts stay English.
bool translateQtTexts(const QLocale& locale);

}  // namespace platform
