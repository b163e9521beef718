// TEdit: a one-line field with no length limit whose typed characters first go to an
// OnKeyPress handler as one Windows-1251 byte that it may keep, replace or swallow (0).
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
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace platform
