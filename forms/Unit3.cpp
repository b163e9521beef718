#include "Unit3.h"

#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "platform/fonts.h"

TAboutBox* AboutBox = nullptr;

namespace {

QLabel* text(QWidget* parent, const char* name, const char* caption, int left, int top)
{
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->move(left, top);
    label->adjustSize();
    return label;
}

}  // namespace

TAboutBox::TAboutBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QString::fromUtf8("О программе"));
    setFont(platform::sansSerifFont(11));
    setFixedSize(298, 215);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(8, 8, 281, 161);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setLineWidth(2);

    ProgramIcon = new QLabel(Panel1);
    ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
    ProgramIcon->setGeometry(8, 8, 65, 57);
    ProgramIcon->setPixmap(QIcon(QStringLiteral(":/icons/snedar")).pixmap(32, 32));
    ProgramIcon->setScaledContents(true);

    ProductName = text(Panel1, "ProductName", "Программа  работы с базой данных", 88, 16);
    Version = text(Panel1, "Version", "Версия 1.0.0.1", 88, 40);
    Maker = text(Panel1, "Maker", "Разработчики: команда «Снедарь»", 8, 80);
    Comments = text(Panel1, "Comments", "Дата создания: 02/01/2012", 8, 104);
    Comments->setWordWrap(true);
    Comments->resize(169, 26);

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(111, 180, 75, 25);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, [this] { done(1); });
}

int TAboutBox::ShowModal()
{
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    setResult(0);
    const int result = exec();
    return result == 1 ? 1 : 2;
}

// No button answers Esc; the close box still closes the box.
void TAboutBox::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
