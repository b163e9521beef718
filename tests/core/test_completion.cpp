// Incremental completion of the name list, one typed key at a time.
#include "core/completion.h"

#include <gtest/gtest.h>

#include "core/codepage.h"

namespace {

using core::completeKey;
using core::findByPrefix;
using core::NameBoxState;

// The functions under test work on Windows-1251, where a letter is one byte. Selection positions
// and indexes into the keys therefore count letters, which they would not in UTF-8.
std::string cp(const char* utf8)
{
    return core::utf8ToCp1251(utf8);
}

std::vector<std::string> entries(std::initializer_list<const char*> utf8)
{
    std::vector<std::string> out;
    for (const char* s : utf8)
        out.push_back(cp(s));
    return out;
}

// The order within each list matters, as the cases expect indexes and the lowest match: "Сыр" (1)
// stands before "Сыр плавленый" (3), so "сыр" has to find 1.
const std::vector<std::string> kDairy = entries({"Молоко", "Мёд", "Масло"});
const std::vector<std::string> kShop = entries({"Хлеб", "Сыр", "Чай", "Сыр плавленый"});
const std::vector<std::string> kYo = entries({"Ёлка"});
const std::vector<std::string> kLatin = entries({"Pasta", "pizza"});
const std::vector<std::string> kNone;

struct KeyCase {
    const char* name;
    const std::vector<std::string>* list;
    NameBoxState before;      // text given in UTF-8
    const char* keys;         // typed one after another, UTF-8; "\b" is Backspace
    NameBoxState after;       // text given in UTF-8
    std::vector<bool> fires;  // whether each key fires the change event
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << c.name;
}

// The text stays in UTF-8 while the positions count letters: box("молоко", 1, 6, 0) highlights
// what follows the "м", though the string is 12 bytes long.
NameBoxState box(const char* utf8, int selStart, int selEnd, int itemIndex)
{
    return {utf8, selStart, selEnd, itemIndex};
}

// For "ма", the "м" gives "молоко" with 1 to 6 highlighted; "а" replaces the highlight, and the
// prefix "ма" finds entry 2, so "масло" has 2 to 5 highlighted. With nothing highlighted, the
// whole text and the key form the prefix, but a key that finds no match goes in at the caret. A
// match fires only when the item index changes; a key without a match fires and leaves the index
// alone. Backspace fires even on empty text, and sets the index to -1 unless the text was empty.
const KeyCase kKeyCases[] = {
    {"FirstLetterSelectsFirstMatch", &kDairy, box("", 0, 0, -1), "м", box("молоко", 1, 6, 0), {true}},
    {"SecondLetterMovesToAnotherEntry",
     &kDairy,
     box("", 0, 0, -1),
     "ма",
     box("масло", 2, 5, 2),
     {true, true}},
    {"TypedLettersKeepTheirCase", &kDairy, box("", 0, 0, -1), "МО", box("МОлоко", 2, 6, 0), {true, false}},
    {"LowestIndexWins", &kShop, box("", 0, 0, -1), "сыр", box("сыр", 3, 3, 1), {true, false, false}},
    {"SameEntryAgainFiresNothing", &kShop, box("", 0, 0, 1), "с", box("сыр", 1, 3, 1), {false}},
    {"YoFoldsBothWays", &kDairy, box("", 0, 0, -1), "МЁ", box("МЁд", 2, 3, 1), {true, true}},
    {"SmallYoMatchesCapital", &kYo, box("", 0, 0, -1), "ё", box("ёлка", 1, 4, 0), {true}},
    {"LatinFolds", &kLatin, box("", 0, 0, -1), "PI", box("PIzza", 2, 5, 1), {true, true}},
    {"NoMatchReplacesHighlightedRest", &kDairy, box("", 0, 0, -1), "мх", box("мх", 2, 2, 0), {true, true}},
    {"NoMatchInsertsAtCaret", &kDairy, box("аб", 1, 1, -1), "в", box("авб", 2, 2, -1), {true}},
    {"NoMatchInEmptyList", &kNone, box("", 0, 0, -1), "м", box("м", 1, 1, -1), {true}},
    {"WholeTextIsPrefixWhereverTheCaret", &kDairy, box("м", 0, 0, -1), "о", box("молоко", 2, 6, 0), {true}},
    {"TextAfterHighlightIsDropped", &kDairy, box("молоко", 1, 3, 0), "а", box("масло", 2, 5, 2), {true}},
    {"BackspaceAfterCompletion", &kDairy, box("", 0, 0, -1), "м\b", box("м", 1, 1, -1), {true, true}},
    {"BackspaceRemovesCharBeforeCaret", &kDairy, box("Масло", 3, 3, 2), "\b", box("Мало", 2, 2, -1), {true}},
    {"BackspaceAtStartUnselectsOnly", &kDairy, box("Молоко", 0, 0, 0), "\b", box("Молоко", 0, 0, -1), {true}},
    {"BackspaceOnEmptyTextChangesNothing", &kDairy, box("", 0, 0, 1), "\b", box("", 0, 0, 1), {true}},
    {"TypingAfterBackspaceCompletesAgain",
     &kDairy,
     box("", 0, 0, -1),
     "м\bа",
     box("масло", 2, 5, 2),
     {true, true, true}},
};

class CompleteKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(CompleteKey, GivesTextHighlightSelectionAndChange)
{
    const KeyCase& c = GetParam();
    NameBoxState state = c.before;
    state.text = cp(c.before.text.c_str());
    // Converted as a whole, so that each byte is one key; Backspace is ASCII and stays as it is.
    const std::string keys = cp(c.keys);
    // Stops the test before a case with too few flags makes the loop read past the end of `fires`.
    ASSERT_EQ(keys.size(), c.fires.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto r = completeKey(state, keys[i], *c.list);
        EXPECT_TRUE(r.handled) << "key " << i;
        EXPECT_EQ(r.fireChange, c.fires[i]) << "key " << i;
        // The next key starts from this result, so a wrong step shows in the final state too.
        state = r.state;
    }
    EXPECT_EQ(core::cp1251ToUtf8(state.text), c.after.text);
    EXPECT_EQ(state.selStart, c.after.selStart);
    EXPECT_EQ(state.selEnd, c.after.selEnd);
    EXPECT_EQ(state.itemIndex, c.after.itemIndex);
}

// The case's name becomes part of the test's name, so names must be unique and hold only letters
// and digits. The prefix makes this suite Keys/CompleteKey, which keeps it apart from the plain
// CompleteKey tests below.
INSTANTIATE_TEST_SUITE_P(Keys, CompleteKey, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Neither key is handled, and the state comes back as it went in, highlight and index included.
TEST(CompleteKey, EscapeAndTabTakeTheirOrdinaryCourse)
{
    const NameBoxState before{cp("молоко"), 1, 6, 0};
    for (char key : {core::kEscape, core::kTab}) {
        const auto r = completeKey(before, key, kDairy);
        EXPECT_FALSE(r.handled);
        EXPECT_FALSE(r.fireChange);
        EXPECT_EQ(r.state.text, before.text);
        EXPECT_EQ(r.state.selStart, 1);
        EXPECT_EQ(r.state.selEnd, 6);
        EXPECT_EQ(r.state.itemIndex, 0);
    }
}

TEST(CompleteKey, RangeOutsideTheTextIsTakenAsTheTextHoldsIt)
{
    // A reversed range, and one running past the end.
    auto r = completeKey({cp("молоко"), 6, 1, 0}, cp("а")[0], kDairy);
    // The range 6 to 1 counts as 1 to 6: "олоко" gives way to "а", and "ма" completes to "масло".
    EXPECT_EQ(core::cp1251ToUtf8(r.state.text), "масло");
    r = completeKey({cp("мёд"), 2, 50, -1}, core::kBackspace, kDairy);
    // The end 50 is brought back to the text's length, 3, so Backspace deletes the highlighted "д"
    // and leaves the caret at 2.
    EXPECT_EQ(core::cp1251ToUtf8(r.state.text), "мё");
    EXPECT_EQ(r.state.selStart, 2);
    EXPECT_EQ(r.state.selEnd, 2);
}

TEST(FindByPrefix, LowestIndexWithLettersFolded)
{
    // "Сыр" at index 1 is shorter than the prefix and is passed over, which leaves index 3.
    EXPECT_EQ(findByPrefix(kShop, cp("СЫР П")), 3);
    EXPECT_EQ(findByPrefix(kShop, cp("сыр")), 1);
    EXPECT_EQ(findByPrefix(kShop, cp("чаи")), -1);          // и is not й
    EXPECT_EQ(findByPrefix(kShop, cp("Хлеб ржаной")), -1);  // longer than the entry
    // An empty prefix fits the first entry, whatever it is; an empty list still gives -1.
    EXPECT_EQ(findByPrefix(kShop, ""), 0);
    EXPECT_EQ(findByPrefix({}, ""), -1);
}

}  // namespace
