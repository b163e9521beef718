#include "screen_place.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace platform {

void placeOnScreen(QWidget* window, const QPoint& place, const QSize& outer)
{
    const QScreen* screen = QGuiApplication::screenAt(place);
    if (!screen)
        screen = window->screen();
    if (!screen) {
        window->move(place);
        return;
    }
    const QRect area = screen->availableGeometry();
    const QSize size = outer.expandedTo(window->frameGeometry().size());
    // In from the right and the bottom edge first, so that where the window is larger than
    // the area the left and the top edge win: its title bar stays within reach.
    const auto fit = [](int wanted, int start, int room, int length) {
        return std::max(std::min(wanted, start + room - length), start);
    };
    window->move(fit(place.x(), area.x(), area.width(), size.width()),
                 fit(place.y(), area.y(), area.height(), size.height()));
}

}  // namespace platform
