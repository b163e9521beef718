// The key rule of the add page's numeric fields (quantity, price, shelf life).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace core {

// What the key handler decides for one typed byte.
struct NumericKeyDecision {
    char key = 0;                        // what goes on to the field; 0 = swallowed
    std::optional<std::string> newText;  // the field's whole text replaced first ...
    int caret = 0;                       // ... with the caret here, nothing selected
};

// `text` and `selStart` are the field's text and caret (the start of its selection) before
// the key. Digits, Backspace and Enter pass; comma and full stop follow the separator rule;
// anything else is swallowed.
NumericKeyDecision numericKey(std::string_view text, int selStart, char key, char decimalSeparator);

// A one-line field's own handling of a typed byte that got through: a printable byte
// replaces the selection and the caret follows it; Backspace removes the selection or the
// byte before the caret; Enter and other control bytes change nothing.
struct FieldState {
    std::string text;
    int selStart = 0;
    int selLength = 0;
};
FieldState typeIntoField(FieldState field, char key);

}  // namespace core
