#include "locale_announcement.h"

#include <QCoreApplication>
#include <QEvent>

void announceLocaleChange()
{
    QEvent change(QEvent::LocaleChange);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
}
