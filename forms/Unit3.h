// TAboutBox: the About box, created hidden at start and shown modally by "О программе".
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* parent = nullptr);

    QFrame* Panel1;
    QLabel* ProgramIcon;
    QLabel* ProductName;
    QLabel* Version;
    QLabel* Maker;
    QLabel* Comments;
    QPushButton* OKButton;

    // Shows the box centred on the screen until OK or its close box; returns 1 or 2.
    int ShowModal();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

extern TAboutBox* AboutBox;
