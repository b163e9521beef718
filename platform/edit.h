// TEdit: a one-line field with no length limit whose typed characters first go to an
// OnKeyPress handler as one Windows-1251 byte that it may keep, replace or swallow (0). Its
// undo and redo keys are its own (undo_keys.h), where the handler lets them through.
#pragma once

#include <QLineEdit>
#include <functional>
#include <string>

namespace platform {

class TEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TEdit(QWidget* parent = nullptr);

    std::string Text() const;
    void setText(const std::string& text);
    int SelStart() const;
    void setSelStart(int position);  // caret there, nothing selected

    std::function<void(char& key)> OnKeyPress;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void takeKey(QKeyEvent* event);  // the line edit's own handling of a key
};

}  // namespace platform
