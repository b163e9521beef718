/*
 * A button whose OnClick handler runs inside guarded for a user's click, but bare when code calls
 * Click.
 */
#include "bit_button.h"

#include <QIcon>

#include "error_guard.h"

namespace platform {

TBitBtn::TBitBtn(const QString& caption, const QString& pictureResource, QWidget* parent)
    : QPushButton(caption, parent)
{
    if (!pictureResource.isEmpty()) {
        setIcon(QIcon(pictureResource));
        setIconSize(QSize(32, 32));
    }
    setAutoDefault(true);
    // OnClick is read at each click, so it may be set later.
    connect(this, &QPushButton::clicked, this, [this] {
        if (OnClick)
            guarded(OnClick);
    });
}

void TBitBtn::Click()
{
    if (OnClick)
        OnClick();
}

}  // namespace platform
