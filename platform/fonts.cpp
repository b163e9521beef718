#include "fonts.h"

#include <QStringList>

namespace platform {
namespace {

QFont named(const QString& family, QFont::StyleHint hint, int pixelHeight)
{
    static const bool substitutesInstalled = [] {
        QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                                   {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
        QFont::insertSubstitutions(QStringLiteral("Times New Roman"),
                                   {QStringLiteral("Liberation Serif"), QStringLiteral("DejaVu Serif")});
        return true;
    }();
    (void)substitutesInstalled;
    QFont font(family);
    font.setStyleHint(hint);
    font.setPixelSize(pixelHeight);
    return font;
}

}  // namespace

QFont sansSerifFont(int pixelHeight)
{
    return named(QStringLiteral("MS Sans Serif"), QFont::SansSerif, pixelHeight);
}

QFont serifFont(int pixelHeight)
{
    return named(QStringLiteral("Times New Roman"), QFont::Serif, pixelHeight);
}

}  // namespace platform
