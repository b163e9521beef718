#include "undo_keys.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace platform::undo_keys {
namespace {

enum class Turn { None, Undo, Redo };

// With Ctrl held the key is the Latin letter's under any layout (Qt takes it so for shortcuts).
Turn turnOf(const QKeyEvent* event)
{
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Z && mods == Qt::ControlModifier)
        return Turn::Undo;
    if ((event->key() == Qt::Key_Y && mods == Qt::ControlModifier) ||
        (event->key() == Qt::Key_Z && mods == (Qt::ControlModifier | Qt::ShiftModifier)))
        return Turn::Redo;
    return Turn::None;
}

class Keeper : public QObject {
public:
    explicit Keeper(QLineEdit* field) : QObject(field), field_(field) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != field_)
            return false;
        if (event->type() == QEvent::ShortcutOverride)
            return claim(event);
        if (event->type() == QEvent::KeyPress)
            return apply(field_, static_cast<QKeyEvent*>(event));
        return false;
    }

private:
    QLineEdit* field_;
};

}  // namespace

bool claim(QEvent* event)
{
    if (event->type() != QEvent::ShortcutOverride || turnOf(static_cast<QKeyEvent*>(event)) == Turn::None)
        return false;
    event->accept();
    return true;
}

bool apply(QLineEdit* field, const QKeyEvent* event)
{
    switch (turnOf(event)) {
        case Turn::Undo:
            field->undo();
            return true;
        case Turn::Redo:
            field->redo();
            return true;
        case Turn::None:
            break;
    }
    return false;
}

void keepIn(QLineEdit* field)
{
    field->installEventFilter(new Keeper(field));
}

}  // namespace platform::undo_keys
