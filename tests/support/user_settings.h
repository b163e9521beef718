// A user's settings of the test's own, empty at first, so that nothing a test does reaches the
// user's: on Linux a folder for QSettings' native files; on Windows, where a user's settings
// are the registry's, a key of this process's own that stands for the user's
// (HKEY_CURRENT_USER), removed when the next one is made or the process ends.
#pragma once

#include <QString>

namespace support {

// From now on the user's settings are new and kept in `folder` (Linux) or a new key (Windows).
void ownUserSettings(const QString& folder);

// True when the program's settings have been written to the user's place given above: the
// file snedar/snedar.conf in the folder, or the key Software\snedar\snedar.
bool programSettingsKept();

}  // namespace support
