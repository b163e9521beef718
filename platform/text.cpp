/*
 * Converts in both directions by way of UTF-8, the form that core's code page functions and
 * QString share.
 */
#include "text.h"

#include "core/codepage.h"

namespace platform {

QString toQt(std::string_view cp1251)
{
    const std::string utf8 = core::cp1251ToUtf8(cp1251);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string fromQt(const QString& text)
{
    return core::utf8ToCp1251(text.toStdString());
}

}  // namespace platform
