#include "edit.h"

#include <QKeyEvent>
#include <limits>
#include <optional>

#include "error_guard.h"
#include "text.h"
#include "undo_keys.h"

namespace platform {
namespace {

// The byte a key press types, or nothing for keys that type no character.
std::optional<char> typedByte(const QKeyEvent* event)
{
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return '\r';
        case Qt::Key_Backspace:
            return '\b';
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Delete:
            return std::nullopt;
        default:
            break;
    }
    const QString text = event->text();
    if (text.size() != 1)
        return std::nullopt;
    const std::string bytes = fromQt(text);
    return bytes.size() == 1 ? std::optional<char>(bytes[0]) : std::nullopt;
}

}  // namespace

TEdit::TEdit(QWidget* parent) : QLineEdit(parent)
{
    setMaxLength(std::numeric_limits<int>::max());
}

std::string TEdit::Text() const
{
    return fromQt(text());
}

void TEdit::setText(const std::string& value)
{
    QLineEdit::setText(toQt(value));
}

int TEdit::SelStart() const
{
    return hasSelectedText() ? static_cast<int>(selectionStart()) : static_cast<int>(cursorPosition());
}

void TEdit::setSelStart(int position)
{
    deselect();
    setCursorPosition(position);
}

bool TEdit::event(QEvent* event)
{
    return undo_keys::claim(event) || QLineEdit::event(event);
}

void TEdit::takeKey(QKeyEvent* event)
{
    if (!undo_keys::apply(this, event))
        QLineEdit::keyPressEvent(event);
}

// The undo keys type control characters (Ctrl+Z is 26): a handler that swallows those keeps
// the field from undoing.
void TEdit::keyPressEvent(QKeyEvent* event)
{
    const std::optional<char> typed = typedByte(event);
    if (!typed || !OnKeyPress) {
        takeKey(event);
        return;
    }
    char key = *typed;
    if (!guarded([&] { OnKeyPress(key); })) {
        event->accept();
        return;
    }
    if (key == 0) {
        event->accept();
    } else if (key == *typed) {
        takeKey(event);
    } else {
        insert(toQt(std::string(1, key)));
        event->accept();
    }
}

}  // namespace platform
