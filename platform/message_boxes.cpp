#include "message_boxes.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <deque>

#include "application_title.h"
#include "error_guard.h"
#include "text.h"

namespace platform {
namespace {

bool intercepting = false;
std::deque<int> answers;

int seamAnswer(const char* kind, const QString& caption, const QString& text, int fallback)
{
    message_seam::shown().push_back({QString::fromLatin1(kind), caption, text});
    if (answers.empty())
        return fallback;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
}

// A message box that shows its text as written (a file name or a message with "<b>" or "&" in
// it is never taken for markup) and tells a close through its close box apart from its buttons.
class Box : public QMessageBox {
public:
    Box(Icon icon, const QString& caption, const QString& text)
        : QMessageBox(icon, caption, QString(), NoButton)
    {
        setTextFormat(Qt::PlainText);
        setText(text);
    }
    bool closedByCloseBox = false;
    bool escapeCloses = false;  // Escape answers as the close box does, not as "&No"

    int run()
    {
        adjustSize();
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
        exec();
        return closedByCloseBox ? mrCancel : -1;
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (!clickedButton())
            closedByCloseBox = true;
        QMessageBox::closeEvent(event);
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        if (escapeCloses && event->matches(QKeySequence::Cancel)) {
            closedByCloseBox = true;
            done(QDialog::Rejected);
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
};

void plainBox(QMessageBox::Icon icon, const QString& text)
{
    Box box(icon, applicationTitle(), text);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.run();
}

}  // namespace

void ShowMessage(const std::string& text)
{
    if (intercepting) {
        seamAnswer("message", applicationTitle(), toQt(text), mrOk);
        return;
    }
    plainBox(QMessageBox::NoIcon, toQt(text));
}

void showErrorBox(const std::string& message)
{
    const QString text = toQt(errorBoxText(message));
    if (intercepting) {
        seamAnswer("error", applicationTitle(), text, mrOk);
        return;
    }
    plainBox(QMessageBox::Critical, text);
}

namespace {

// "&Yes" and "&No", the default (Enter) "&No" when `defaultButton` is mrNo, else "&Yes": mrYes,
// mrNo, or mrCancel for the close box (and, where `escapeCloses`, for Escape; else Escape
// answers "&No").
int yesNoBox(const char* kind, QMessageBox::Icon icon, const QString& caption, const std::string& text,
             bool escapeCloses, int defaultButton)
{
    if (intercepting)
        return seamAnswer(kind, caption, toQt(text), mrCancel);

    Box box(icon, caption, toQt(text));
    QPushButton* yes = box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
    box.setDefaultButton(defaultButton == mrNo ? no : yes);
    if (escapeCloses)
        box.escapeCloses = true;
    else
        box.setEscapeButton(no);
    if (box.run() == mrCancel)
        return mrCancel;
    if (box.clickedButton() == yes)
        return mrYes;
    if (box.clickedButton() == no)
        return mrNo;
    return mrCancel;
}

}  // namespace

int MessageDlgYesNo(const std::string& text, int defaultButton)
{
    return yesNoBox("prompt", QMessageBox::Warning, QStringLiteral("Warning"), text, false, defaultButton);
}

int MessageDlgQuestion(const std::string& text)
{
    return yesNoBox("question", QMessageBox::Question, applicationTitle(), text, true, mrYes);
}

namespace message_seam {

void intercept(bool on)
{
    intercepting = on;
    answers.clear();
    shown().clear();
}

void answerNext(int result)
{
    answers.push_back(result);
}

std::vector<ShownBox>& shown()
{
    static std::vector<ShownBox> boxes;
    return boxes;
}

}  // namespace message_seam
}  // namespace platform
