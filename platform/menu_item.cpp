/*
 * Runs a menu command's OnClick, looked up at each call, so it may be set after construction.
 */
#include "menu_item.h"

#include "error_guard.h"

namespace platform {

TMenuItem::TMenuItem(const QString& caption, QObject* parent) : QAction(caption, parent)
{
    connect(this, &QAction::triggered, this, [this] {
        if (OnClick)
            guarded(OnClick);
    });
}

void TMenuItem::Click()
{
    // Calling an empty std::function would throw std::bad_function_call.
    if (OnClick)
        OnClick();
}

}  // namespace platform
