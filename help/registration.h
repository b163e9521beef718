// The viewer's side of the help window registry: a window registered under a class name and
// its caption, found by FindWindowA and obeying ShowWindow, SetForegroundWindow and WM_CLOSE.
#pragma once

#include <QObject>
#include <QString>
#include <deque>

#include "platform/winapi.h"

class QLocalServer;
class QLocalSocket;
class QWidget;

namespace help {

class HelpWindowRegistration : public QObject {
    Q_OBJECT
public:
    // Registers `window` (which owns the registration) under `className`; the caption is the
    // window's title and follows its changes. The registration ends when the window closes
    // or is destroyed. When the registry cannot be used the window is simply not registered.
    HelpWindowRegistration(QWidget* window, const QString& className);
    ~HelpWindowRegistration() override;

    // The window's handle, 0 while it is not registered.
    platform::HWND handle() const { return handle_; }

    // Carries out one request (help_windows::kRestore ...) and gives the answer.
    QByteArray handleRequest(const QByteArray& verb);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void registerWindow();
    void unregister();
    void writeCaption();
    void accept();
    void serve(QLocalSocket* socket);
    void drop(QLocalSocket* socket);

    QWidget* window_;
    QString className_;
    QString dir_;
    QLocalServer* server_ = nullptr;
    std::deque<QLocalSocket*> connections_;  // oldest first
    platform::HWND handle_ = 0;
    qint64 registeredAt_ = 0;
};

}  // namespace help
