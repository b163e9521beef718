// TMenuItem: a menu command whose handler runs through the guard when chosen; Click() runs
// it directly, so its errors reach the caller.
#pragma once

#include <QAction>
#include <functional>

namespace platform {

class TMenuItem : public QAction {
    Q_OBJECT
public:
    TMenuItem(const QString& caption, QObject* parent);

    std::function<void()> OnClick;
    void Click();
};

}  // namespace platform
