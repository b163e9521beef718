#include "decimal_separator.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLocale>

#include "text.h"

namespace platform {
namespace {

char separator = '.';
std::optional<QString> overridden;

void readSeparator()
{
    const QString symbol = overridden ? *overridden : QLocale::system().decimalPoint();
    const std::string bytes = fromQt(symbol);
    separator = symbol.size() == 1 && bytes.size() == 1 && bytes[0] != '?' ? bytes[0] : '.';
}

class LocaleWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::LocaleChange)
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
    static LocaleWatcher* watcher = nullptr;
    if (!watcher && QCoreApplication::instance()) {
        watcher = new LocaleWatcher(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(watcher);
    }
}

void overrideLocaleDecimalSymbol(std::optional<QString> symbol)
{
    overridden = std::move(symbol);
}

}  // namespace platform
