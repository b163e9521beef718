// The keys of a text field's own undo and redo: Ctrl+Z undoes its typing, Ctrl+Y and
// Ctrl+Shift+Z redo it, the same on every platform. While a field has the focus they are the
// field's: the window's shortcuts on them (Правка's Отменить and Повторить) do not fire.
#pragma once

class QEvent;
class QKeyEvent;
class QLineEdit;

namespace platform::undo_keys {

// For a ShortcutOverride event: true, and the event accepted, when its key is one of them, so
// that it comes to the field as a key press instead of a shortcut.
bool claim(QEvent* event);

// Undoes or redoes the field's typing for a key press of one of them: true when it was one.
bool apply(QLineEdit* field, const QKeyEvent* event);

// A line edit that is not ours (the grid's cell editor) keeps them through an event filter.
void keepIn(QLineEdit* field);

}  // namespace platform::undo_keys
