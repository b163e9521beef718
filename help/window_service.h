// The viewer's window offered on the session bus, so that the program finds it by its class
// name and caption, restores it, brings it to the front and closes it (platform/winapi.h).
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

class QWidget;

namespace help {

class HelpWindowService : public QObject {
    Q_OBJECT
public:
    // Offers `window` (which owns the service) under `className`, its caption being the
    // window's title as it stands at each question. The window queues on a bus connection of
    // its own for the viewers' name, so a second viewer's window is found once the first has
    // gone. The offer ends when the window closes or is destroyed; without a session bus the
    // window is simply not offered.
    HelpWindowService(QWidget* window, const QString& className);
    ~HelpWindowService() override;

    // Whether the window is offered on the bus now.
    bool isOffered() const { return offered_; }
    // The bus name of the window's own connection, empty while it is not offered.
    QString busName() const;

    QWidget* window() const { return window_; }
    const QString& className() const { return className_; }

    // Ends the offer: the name is given up, so the next lookup no longer finds the window.
    void withdraw();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    QString className_;
    QString connectionName_;
    bool offered_ = false;
};

}  // namespace help
