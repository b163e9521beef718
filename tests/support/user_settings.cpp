#include "user_settings.h"

#include <QFileInfo>
#include <QSettings>

namespace support {
namespace {

QString& settingsFolder()
{
    static QString folder;
    return folder;
}

}  // namespace

void ownUserSettings(const QString& folder)
{
    settingsFolder() = folder;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
}

bool programSettingsKept()
{
    return QFileInfo::exists(settingsFolder() + QStringLiteral("/snedar/snedar.conf"));
}

}  // namespace support
