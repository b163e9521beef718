#include "numeric_filter.h"

#include <algorithm>

namespace core {

namespace {

constexpr char kBackspace = 8;
constexpr char kEnter = 13;

}  // namespace

NumericKeyDecision numericKey(std::string_view text, int selStart, char key, char decimalSeparator)
{
    NumericKeyDecision decision;
    if (key == kBackspace || key == kEnter || (key >= '0' && key <= '9')) {
        decision.key = key;
        return decision;
    }
    if (key != ',' && key != '.')
        return decision;  // swallowed

    // Whichever of the two was typed, the separator is what goes on.
    char typed = decimalSeparator;
    // A second separator is refused ...
    if (text.find(typed) != std::string_view::npos)
        typed = 0;
    // ... and one typed at the very start makes the field "0" and the separator, whatever
    // it held and whether or not the key was refused above.
    if (selStart == 0) {
        decision.newText = std::string{'0', decimalSeparator};
        decision.caret = 2;
        typed = 0;
    }
    decision.key = typed;
    return decision;
}

FieldState typeIntoField(FieldState field, char key)
{
    const int size = static_cast<int>(field.text.size());
    const int start = std::clamp(field.selStart, 0, size);
    const int length = std::clamp(field.selLength, 0, size - start);
    const auto ustart = static_cast<std::size_t>(start);
    const auto ulength = static_cast<std::size_t>(length);
    const auto byte = static_cast<unsigned char>(key);

    if (key == kBackspace) {
        if (length > 0) {
            field.text.erase(ustart, ulength);
            field.selStart = start;
        } else if (start > 0) {
            field.text.erase(ustart - 1, 1);
            field.selStart = start - 1;
        } else {
            field.selStart = start;
        }
        field.selLength = 0;
        return field;
    }
    if (byte < 32 || byte == 127)
        return field;  // Enter and the other control bytes

    field.text.replace(ustart, ulength, 1, key);
    field.selStart = start + 1;
    field.selLength = 0;
    return field;
}

}  // namespace core
