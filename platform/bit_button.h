// TBitBtn: a push button with a 32 × 32 picture left of its caption; Enter presses it while
// it has the focus. Click() runs the handler directly, so its errors reach the caller.
#pragma once

#include <QPushButton>
#include <functional>

namespace platform {

class TBitBtn : public QPushButton {
    Q_OBJECT
public:
    TBitBtn(const QString& caption, const QString& pictureResource, QWidget* parent);

    std::function<void()> OnClick;
    int Tag = 0;

    void Click();
};

}  // namespace platform
