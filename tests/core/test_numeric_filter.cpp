// The key rule of the numeric fields on the add page, played through a one-line field.
#include "core/numeric_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using core::FieldState;
using core::numericKey;
using core::typeIntoField;

// Both bytes pass the key rule unchanged. In typeIntoField the backspace deletes text, while the
// table expects Enter to leave text and caret alone.
constexpr char kBackspace = 8;
constexpr char kEnter = 13;

// One typed byte: the handler decides, then the field takes what is left.
FieldState press(FieldState field, char key, char separator)
{
    // The decision is made on the field as it stood before the key, so it has to come before both
    // changes below.
    const core::NumericKeyDecision d = numericKey(field.text, field.selStart, key, separator);
    // New text replaces the whole field and goes in first, so a key that comes with it is typed at
    // the new caret. No selection survives the replacement.
    if (d.newText)
        field = FieldState{*d.newText, d.caret, 0};
    // Key 0 means swallowed. Nothing may be typed then, or the selection would be lost: "1S5" with
    // two bytes selected must keep that selection after a second separator.
    if (d.key != 0)
        field = typeIntoField(field, d.key);
    return field;
}

// Each key meets the text, caret and selection left by the one before, so a rule that depends on
// earlier input, such as the second separator, can be played through.
FieldState typeAll(FieldState field, const std::string& keys, char separator)
{
    for (char key : keys)
        field = press(field, key, separator);
    return field;
}

// 'S' in a text stands for the decimal separator in use.
std::string withSeparator(std::string text, char separator)
{
    // A capital S cannot appear as ordinary text in a case, since each one is replaced.
    for (char& c : text)
        if (c == 'S')
            c = separator;
    return text;
}

// The texts before and after are templates with 'S', but the key is the real byte. This way both
// '.' and ',' are pressed under either separator. With selLength 0, selStart is simply the caret.
struct KeyCase {
    const char* name;
    const char* before;
    int selStart, selLength;
    char key;
    const char* after;
    int caretAfter, selLengthAfter;
};

// A separator typed at position 0 gives "0S" with the caret at 2 whatever the field held. This
// goes before the rule on second separators: "1S5" with the caret at 0 becomes "0S", while "12S5"
// with the caret at 4 stays as it is.
const KeyCase kKeys[] = {
    {"FullStopIntoEmpty", "", 0, 0, '.', "0S", 2, 0},
    {"FullStopAtEnd", "12", 2, 0, '.', "12S", 3, 0},
    {"CommaBetweenDigits", "12", 1, 0, ',', "1S2", 2, 0},
    {"CommaReplacesSelection", "12", 1, 1, ',', "1S", 2, 0},
    {"SecondSeparatorSwallowed", "12S5", 4, 0, ',', "12S5", 4, 0},
    {"SecondSeparatorKeepsSelection", "1S5", 1, 2, ',', "1S5", 1, 2},
    {"FullStopAtStartDropsText", "12", 0, 0, '.', "0S", 2, 0},
    {"CommaOverAllSelected", "12", 0, 2, ',', "0S", 2, 0},
    {"AtStartEvenWithSeparator", "1S5", 0, 0, ',', "0S", 2, 0},
    {"DigitAfterSeparator", "0S", 2, 0, '5', "0S5", 3, 0},
    {"MinusSwallowed", "12", 2, 0, '-', "12", 2, 0},
    {"PlusSwallowed", "12", 2, 0, '+', "12", 2, 0},
    {"LetterESwallowed", "12", 2, 0, 'e', "12", 2, 0},
    {"SpaceSwallowed", "12", 2, 0, ' ', "12", 2, 0},
    {"CyrillicLetterSwallowed", "12", 2, 0, '\xE0', "12", 2, 0},
    {"TabSwallowed", "12", 2, 0, '\t', "12", 2, 0},
    {"DigitReplacesSelection", "123", 0, 2, '9', "93", 1, 0},
    {"BackspaceBeforeCaret", "12S5", 3, 0, kBackspace, "125", 2, 0},
    {"BackspaceRemovesSelection", "12S5", 1, 2, kBackspace, "15", 1, 0},
    {"BackspaceAtStart", "12", 0, 0, kBackspace, "12", 0, 0},
    {"EnterChangesNothing", "12", 1, 0, kEnter, "12", 1, 0},
};

// Each case runs once per separator, so the 21 cases make 42 tests.
class NumericKeyTable : public testing::TestWithParam<std::tuple<KeyCase, char>> {};

TEST_P(NumericKeyTable, FieldAfterKey)
{
    const auto& [c, separator] = GetParam();
    const FieldState after =
        press({withSeparator(c.before, separator), c.selStart, c.selLength}, c.key, separator);
    EXPECT_EQ(after.text, withSeparator(c.after, separator));
    EXPECT_EQ(after.selStart, c.caretAfter);
    EXPECT_EQ(after.selLength, c.selLengthAfter);
}

INSTANTIATE_TEST_SUITE_P(Keys, NumericKeyTable,
                         testing::Combine(testing::ValuesIn(kKeys), testing::Values(',', '.')),
                         [](const auto& info) {
                             // The suffix keeps the names unique, because each case name occurs
                             // under both separators.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == ',' ? "_Comma" : "_FullStop");
                         });

TEST(NumericKey, PassesDigitsBackspaceAndEnterUnchanged)
{
    // The field already holds its separator and the caret stands inside the text, so neither
    // condition may affect these keys.
    for (char key : std::string("0123456789\x08\x0D")) {
        const core::NumericKeyDecision d = numericKey("1,5", 1, key, ',');
        EXPECT_EQ(d.key, key);
        EXPECT_FALSE(d.newText);
    }
}

TEST(NumericKey, SwallowsEveryOtherByte)
{
    // The counter is an int because a char could not reach 256 and the loop would not end.
    for (int code = 0; code < 256; ++code) {
        const char key = static_cast<char>(code);
        // Both separator characters are left out along with the passing keys, since they may be
        // turned into the separator in use.
        if ((key >= '0' && key <= '9') || key == 8 || key == 13 || key == ',' || key == '.')
            continue;
        const core::NumericKeyDecision d = numericKey("12", 2, key, ',');
        EXPECT_EQ(d.key, 0) << "code " << code;
        EXPECT_FALSE(d.newText) << "code " << code;
    }
}

TEST(NumericKey, TypedSequences)
{
    for (char sep : {',', '.'}) {
        EXPECT_EQ(typeAll({}, "3,5", sep).text, withSeparator("3S5", sep));
        EXPECT_EQ(typeAll({}, ",5", sep).text, withSeparator("0S5", sep));
        // The first full stop becomes the separator, and the later full stop and comma are
        // swallowed while the digits go on: "1S", "1S2", "1S23", "1S234".
        EXPECT_EQ(typeAll({}, "1.2.3,4", sep).text, withSeparator("1S234", sep));
        // Twenty digits exceed a signed 64-bit integer, so the field must be handled as text and
        // not as a number.
        EXPECT_EQ(typeAll({}, "12345678901234567890", sep).text, "12345678901234567890");
    }
}

TEST(NumericKey, PastedOtherCharacterDoesNotCountAsSeparator)
{
    // With a full stop as separator a comma in the field (pasted) does not block a full stop,
    // but a full stop does.
    EXPECT_EQ(press({"1,5", 3, 0}, '.', '.').text, "1,5.");
    // The comma key is turned into the full stop in use. The comma already in the text is not that
    // separator and does not block it.
    EXPECT_EQ(press({"1,5", 3, 0}, ',', '.').text, "1,5.");
    EXPECT_EQ(press({"1.5", 3, 0}, ',', '.').text, "1.5");
    EXPECT_EQ(press({"1.5", 3, 0}, ',', ',').text, "1.5,");
}

TEST(TypeIntoField, KeepsAnOutOfRangeSelectionInsideTheText)
{
    // A caret at 7 in a text of two bytes counts as the end, so the digit is appended.
    EXPECT_EQ(typeIntoField({"12", 7, 3}, '5').text, "125");
    // Nine bytes selected from position 1 shrink to the one byte that is there, and the backspace
    // removes just the "2".
    EXPECT_EQ(typeIntoField({"12", 1, 9}, kBackspace).text, "1");
}

}  // namespace
