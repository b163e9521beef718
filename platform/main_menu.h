// TMainMenu: the window's menu bar, reached from the keyboard as on every desktop: F10, like
// a lone Alt pressed and released, puts the focus on it with its first menu highlighted; the
// arrows move and open, Enter opens, Esc gives the focus back. Alt held with another key
// (typing, Alt+letter) reaches no menu: the captions mark no access keys.
#pragma once

#include <QMenuBar>

namespace platform {

class TMainMenu : public QMenuBar {
    Q_OBJECT
public:
    explicit TMainMenu(QWidget* window);

    // What F10 does: the keyboard's way into the menu bar, or out of it when it is in.
    void toggleKeyboardFocus();
};

}  // namespace platform
