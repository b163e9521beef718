// Shows a window with a Russian label, checks that the font Qt chose for it has every character
// of the text, prints what it found (platform, style, font, the ANSI code page) and ends:
// 0 when nothing is missing. With --stay the window stays open, for a screenshot.
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <windows.h>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const bool stay = app.arguments().contains(QStringLiteral("--stay"));

    const QString text = QStringLiteral("Снедарь: учёт продуктов на складе. Ёлка, щи, ЪЫЬ, №");
    QWidget window;
    window.setWindowTitle(QStringLiteral("Проверка Qt для Windows"));
    auto *label = new QLabel(text, &window);
    QFont font = label->font();
    font.setPointSize(16);
    label->setFont(font);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(label);
    window.show();

    const QFontMetrics metrics(label->font());
    const QList<uint> characters = text.toUcs4();
    qsizetype missing = 0;
    for (const uint c : characters) {
        if (!metrics.inFontUcs4(c))
            ++missing;
    }
    std::printf("platform %s, style %s, font \"%s\", ANSI code page %u: %lld of %lld characters "
                "missing, label %d px wide\n",
                qPrintable(QApplication::platformName()),
                qPrintable(QApplication::style()->name()),
                qPrintable(QFontInfo(label->font()).family()), GetACP(),
                static_cast<long long>(missing), static_cast<long long>(characters.size()),
                label->sizeHint().width());
    std::fflush(stdout);

    if (stay)
        return QApplication::exec();
    QTimer::singleShot(0, &app, [missing] { QCoreApplication::exit(missing == 0 ? 0 : 1); });
    return QApplication::exec();
}
