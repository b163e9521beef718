// Message boxes: the plain box, the warning prompt, the question and the error box, with a
// test seam. Every box shows its text as written, never as markup.
#pragma once

#include <QString>
#include <string>
#include <vector>

namespace platform {

inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;  // also: closed through the close box
inline constexpr int mrYes = 6;
inline constexpr int mrNo = 7;

// Caption the application title, no icon, one "OK".
void ShowMessage(const std::string& text);

// Caption "Warning", the warning icon, "&Yes" and "&No" (Esc); centred. The default button
// (Enter) is "&Yes", or "&No" when `defaultButton` is mrNo.
// Returns mrYes, mrNo, or mrCancel when closed through the close box.
int MessageDlgYesNo(const std::string& text, int defaultButton = mrYes);

// Caption the application title, the question icon, "&Yes" (default) and "&No"; centred.
// Returns mrYes, mrNo, or mrCancel when closed through the close box or Escape.
int MessageDlgQuestion(const std::string& text);

// Caption the application title, the stop icon, one OK; the text as errorBoxText gives it.
void showErrorBox(const std::string& message);

// Test seam: while intercepting, boxes are recorded and answered from a queue instead of
// being shown (an empty queue answers OK, or mrCancel for the prompt).
namespace message_seam {
struct ShownBox {
    QString kind;  // "message", "prompt" or "error"
    QString caption;
    QString text;
};
void intercept(bool on);
void answerNext(int result);
std::vector<ShownBox>& shown();
}  // namespace message_seam

}  // namespace platform
