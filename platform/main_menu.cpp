#include "main_menu.h"

#include <QApplication>
#include <QKeyEvent>
#include <QShortcut>

namespace platform {

TMainMenu::TMainMenu(QWidget* window) : QMenuBar(window)
{
    setObjectName(QStringLiteral("MainMenu1"));
    // The menu the keyboard is on is shown in the scheme's highlight in every style, also before
    // it opens (Fusion, Qt's own style, marks it only once it is open).
    setStyleSheet(QStringLiteral(
        "QMenuBar::item:selected { background: palette(highlight); color: palette(highlighted-text); }"));
    auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), this);
    f10->setContext(Qt::WindowShortcut);
    connect(f10, &QShortcut::activated, this, &TMainMenu::toggleKeyboardFocus);
}

// Qt's menu bar takes the keyboard on a lone Alt (where the style has menu bars navigated so,
// as on Linux and Windows), watching the window's keys for an Alt pressed and released with
// nothing between. F10 gives the window that very Alt, as the keyboard would, so that both
// ways behave alike: Esc, the arrows, and a second press to leave.
void TMainMenu::toggleKeyboardFocus()
{
    QWidget* receiver = QApplication::focusWidget();
    if (!receiver || receiver->window() != window())
        receiver = window();
    QKeyEvent overriding(QEvent::ShortcutOverride, Qt::Key_Alt, Qt::AltModifier);
    QKeyEvent pressed(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    QKeyEvent released(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    for (QKeyEvent* key : {&overriding, &pressed, &released})
        QApplication::sendEvent(receiver, key);
}

}  // namespace platform
