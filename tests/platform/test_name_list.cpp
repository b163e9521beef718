// The name list widget driven like a user does: typing, choosing, editing; and the program's
// own changes, which never report a change.
#include "platform/name_list.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

#include "core/codepage.h"
#include "core/errors.h"
#include "platform/long_work.h"
#include "platform/message_boxes.h"

// Readable failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

using platform::TNameList;

// Names travel in two encodings here. The list takes and returns Windows-1251 bytes, made by cp,
// while the Qt line edit holds Unicode, made by qs. A test compares each side in its own form.
std::string cp(const char* utf8)
{
    return core::utf8ToCp1251(utf8);
}

QString qs(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

std::vector<std::string> names(std::initializer_list<const char*> utf8)
{
    std::vector<std::string> out;
    for (const char* s : utf8)
        out.push_back(cp(s));
    return out;
}

// Types each character as one key press; '\b' is Backspace.
void typeKeys(QWidget* widget, const QString& keys)
{
    for (QChar c : keys) {
        // The key code comes from the upper-case letter, as Qt names its keys, but the event's
        // text is the character as written. Typing "МО" and "мо" therefore differs only in the
        // text, and that is what lets the table check that the typed case is kept.
        if (c == u'\b')
            QTest::keyClick(widget, Qt::Key_Backspace);
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key(c.toUpper().unicode()), QString(c),
                                Qt::NoModifier);
    }
}

// Fixture with one list, shown and focused, whose change reports are counted. A test makes its
// program changes and its user input on the same widget, then compares the count, so a report from
// the wrong side shows up as a wrong number.
class NameList : public ::testing::Test {
protected:
    void SetUp() override
    {
        list.setGeometry(184, 24, 545, 21);
        list.show();
        list.activateWindow();
        list.setFocus();
        // The count is the measure of what the user caused. A test that installs its own OnChange
        // replaces this one, and the count then stays where it was.
        list.OnChange = [this] { ++changes; };
    }

    QLineEdit* edit() { return list.lineEdit(); }
    QString text() { return edit()->text(); }

    // Checks the four things that must agree after an action: the text, the highlighted part, the
    // selected index (-1 for none) and the number of reports since the count was last zero. An
    // empty wantSelected demands that nothing is highlighted.
    void expectBox(const char* wantText, const char* wantSelected, int wantIndex, int wantChanges)
    {
        EXPECT_EQ(text(), qs(wantText));
        EXPECT_EQ(edit()->selectedText(), qs(wantSelected));
        // A highlight must reach the end of the text, because the next typed letter has to replace
        // the whole completed tail. With no highlight the caret may stand elsewhere, so it is left
        // to the caller.
        if (*wantSelected) {
            EXPECT_EQ(edit()->selectionEnd(), text().size()) << "the highlight runs to the end";
        }
        EXPECT_EQ(list.ItemIndex(), wantIndex);
        EXPECT_EQ(changes, wantChanges);
    }

    TNameList list;
    int changes = 0;
};

// The three names share their first letter, so "м" alone must take index 0 and the second letter
// decides between them: "мё" gives 1, "ма" gives 2.
const auto kDairy = names({"Молоко", "Мёд", "Масло"});
// "Сыр" at 1 is also the beginning of "Сыр плавленый" at 3, so "сыр" must stop at the lower index
// and only a following space can move the choice to 3.
const auto kShop = names({"Хлеб", "Сыр", "Чай", "Сыр плавленый"});

// One row is a starting state, the keys typed and the state expected after the last key. The rows
// share no state, as each one runs as a test with a fresh list.
struct TypingCase {
    const char* name;
    const std::vector<std::string>* entries;
    int startIndex;         // selected before typing
    const char* startText;  // nullptr: what the selection put there
    int startCursor;        // -1: at the end
    const char* keys;
    const char* text;
    const char* highlighted;
    // Compared only when highlighted is empty. The rows with a highlight still carry a number
    // here, but it has no effect on the result.
    int cursor;  // when nothing is highlighted
    int index;
    int changes;
};

// Reports follow changes, not keys. "сыр" gives one report, since "с" selects index 1 and the next
// two letters stay on it; the space of "сыр п" moves to 3 and gives the second. "мх" gives two:
// "м" selects 0, then "х" completes nothing, changes the text and leaves the index at 0. After
// "м", Backspace removes just the highlighted "олоко" and unselects, leaving "м" and index -1.
// Backspace with nothing to delete still reports, and at the start of "Молоко" it also unselects.
const TypingCase kTypingCases[] = {
    {"FirstLetterCompletes", &kDairy, -1, nullptr, -1, "м", "молоко", "олоко", 6, 0, 1},
    {"NextLetterMovesToAnotherEntry", &kDairy, -1, nullptr, -1, "ма", "масло", "сло", 5, 2, 2},
    {"TypedCaseIsKept", &kDairy, -1, nullptr, -1, "МО", "МОлоко", "локо", 6, 0, 1},
    {"YoMatchesE_Diaeresis", &kDairy, -1, nullptr, -1, "мЁ", "мЁд", "д", 3, 1, 2},
    {"LowestIndexWins", &kShop, -1, nullptr, -1, "сыр", "сыр", "", 3, 1, 1},
    {"SpaceNarrowsToLongerName", &kShop, -1, nullptr, -1, "сыр п", "сыр плавленый", "лавленый", 13, 3, 2},
    {"LetterCompletingNothing", &kDairy, -1, nullptr, -1, "мх", "мх", "", 2, 0, 2},
    {"LetterInsertedAtCaret", &kDairy, -1, "аб", 1, "в", "авб", "", 2, -1, 1},
    {"BackspaceAfterCompletion", &kDairy, -1, nullptr, -1, "м\b", "м", "", 1, -1, 2},
    {"BackspaceAtStartUnselects", &kDairy, 0, nullptr, 0, "\b", "Молоко", "", 0, -1, 1},
    {"BackspaceInTheMiddle", &kDairy, 2, nullptr, 3, "\b", "Мало", "", 2, -1, 1},
    {"BackspaceOnEmptyText", &kDairy, 1, "", -1, "\b", "", "", 0, 1, 1},
};

void PrintTo(const TypingCase& c, std::ostream* os)
{
    *os << c.name;
}

class NameListTyping : public NameList, public ::testing::WithParamInterface<TypingCase> {};

TEST_P(NameListTyping, CompletesAndReports)
{
    const TypingCase& c = GetParam();
    list.setItems(*c.entries);
    // The selection comes before the text because selecting an entry writes its name into the box.
    // The other way round, startText would be lost. Setting the text leaves the index alone, which
    // is how a row can start with entry 1 selected and an empty box.
    list.setItemIndex(c.startIndex);
    if (c.startText)
        list.setText(cp(c.startText));
    if (c.startCursor >= 0)
        edit()->setCursorPosition(c.startCursor);
    // The preparation consists of program changes, so the count must still be zero here; otherwise
    // the expected number of reports would mean nothing.
    ASSERT_EQ(changes, 0);

    typeKeys(&list, qs(c.keys));

    expectBox(c.text, c.highlighted, c.index, c.changes);
    // With a highlight the caret belongs to the selection, which expectBox has already checked.
    if (!*c.highlighted) {
        EXPECT_EQ(edit()->cursorPosition(), c.cursor);
    }
}

// The row's name becomes part of the test's name. GoogleTest accepts letters, digits and
// underscores there and wants each name once, so a new row needs a name of that kind.
INSTANTIATE_TEST_SUITE_P(Keys, NameListTyping, ::testing::ValuesIn(kTypingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NameList, KeysSentToTheTextBoxItselfComplete)
{
    // Here the keys go to the inner line edit and not to the list around it. Both routes must end
    // in the same completion and the same count: "м" selects 0, "а" moves to 2, two reports.
    list.setItems(kDairy);
    typeKeys(edit(), qs("ма"));
    expectBox("масло", "сло", 2, 2);
}

TEST_F(NameList, CommittedInputMethodTextCompletes)
{
    list.setItems(kShop);
    // An input method delivers finished text in one event without key presses. Both letters arrive
    // together, so there is one completion, to index 1, and one report.
    QInputMethodEvent commit;
    commit.setCommitString(qs("сы"));
    QApplication::sendEvent(&list, &commit);
    expectBox("сыр", "р", 1, 1);
}

TEST_F(NameList, ProgramChangesNeverReport)
{
    list.setItems(kDairy);
    list.setItemIndex(1);
    EXPECT_EQ(text(), qs("Мёд"));
    // The text now differs from entry 1 while entry 1 stays selected. That makes the next call
    // telling: if setting the same index did any work, "Мёд" would come back.
    list.setText(cp("что-то"));
    list.setItemIndex(1);  // the same index: nothing happens
    EXPECT_EQ(text(), qs("что-то"));
    // Unselecting, unlike repeating an index, also empties the box.
    list.setItemIndex(-1);
    EXPECT_EQ(text(), "");
    EXPECT_EQ(list.ItemIndex(), -1);
    list.setItemIndex(3);  // past the end
    EXPECT_EQ(list.ItemIndex(), -1);
    // Entry 2 is selected first so that -2 has something to undo. Any index outside 0 to 2 counts
    // as no selection, not as an error.
    list.setItemIndex(2);
    list.setItemIndex(-2);
    EXPECT_EQ(list.ItemIndex(), -1);
    list.Add(cp("Сметана"));
    list.Delete(0);
    EXPECT_EQ(changes, 0);
}

TEST_F(NameList, AddKeepsSelectionAndText)
{
    // The list is still empty here, and the text is the beginning of the name about to be added,
    // so neither a selection nor a completion may result from the Add.
    list.setText(cp("сы"));
    list.Add(cp("Сыр"));  // Qt selects the first row added to an empty list
    EXPECT_EQ(list.ItemIndex(), -1);
    EXPECT_EQ(text(), qs("сы"));
    // The second Add is checked from the opposite state, with an entry selected: index 0 and its
    // text must both survive.
    list.setItemIndex(0);
    list.Add(cp("Чай"));
    EXPECT_EQ(list.ItemIndex(), 0);
    EXPECT_EQ(text(), qs("Сыр"));
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Item(1), cp("Чай"));
    EXPECT_EQ(changes, 0);
}

TEST_F(NameList, DeleteKeepsTheTextAndShiftsTheSelection)
{
    struct Case {
        int selected, deleted, indexAfter;
    };
    // The cases are: the selected entry itself goes (-1), one above it goes (2 becomes 1), one
    // below it goes (0 stays), and the selected last entry goes (-1).
    for (const Case c : {Case{1, 1, -1}, Case{2, 0, 1}, Case{0, 2, 0}, Case{3, 3, -1}}) {
        SCOPED_TRACE(testing::Message() << "selected " << c.selected << ", deleted " << c.deleted);
        list.setItems(kShop);
        list.setItemIndex(c.selected);
        // This text matches no entry, so a list that refreshed the box from the selected name
        // would be caught. The three characters from position 2, "бра", are selected to show that
        // the caret and highlight are left alone too.
        list.setText(cp("набрано"));
        edit()->setSelection(2, 3);
        list.Delete(c.deleted);
        EXPECT_EQ(list.ItemIndex(), c.indexAfter);
        EXPECT_EQ(text(), qs("набрано"));
        EXPECT_EQ(edit()->selectionStart(), 2);
        EXPECT_EQ(edit()->selectedText(), qs("бра"));
        EXPECT_EQ(list.Count(), 3);
    }
    // Starts again from four names, so that the order of the remaining ones can be compared after
    // one is taken from the middle.
    list.setItems(kShop);
    list.Delete(1);
    EXPECT_EQ(list.items(), names({"Хлеб", "Чай", "Сыр плавленый"}));
    list.Delete(7);  // outside the list: nothing
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(changes, 0);
}

TEST_F(NameList, SetItemsLeavesNothingSelected)
{
    list.setItems(kDairy);
    list.setItemIndex(1);
    list.setText(cp("старое"));
    list.setItems(kShop);  // Qt selects the first row after a model reset
    EXPECT_EQ(list.items(), kShop);
    EXPECT_EQ(list.ItemIndex(), -1);
    EXPECT_EQ(text(), "");

    // Names written over the entries there, fewer and then more of them.
    for (const std::vector<std::string>* source : {&kDairy, &kShop}) {
        // Selecting an entry first gives each rebuild an index and a text to clear. The sizes go
        // from 4 to 3 and then back to 4, so both a shrinking and a growing list are covered.
        list.setItemIndex(0);
        // This form takes a count and a function that returns the name at an index as a view. The
        // view points into the source's own string, so the source has to stay alive while the list
        // reads from it.
        list.setItems(static_cast<int>(source->size()),
                      [&](int i) { return std::string_view((*source)[static_cast<std::size_t>(i)]); });
        EXPECT_EQ(list.items(), *source);
        EXPECT_EQ(list.ItemIndex(), -1);
        EXPECT_EQ(text(), "");
    }
    EXPECT_EQ(changes, 0);
}

// Puts the first order.size() names of `source` in the order given (name k becomes what name
// order[k] - 1 was) and says where each went, as the table's reorder does.
std::vector<std::uint32_t> reorder(std::vector<std::string>& source, const std::vector<int>& order)
{
    // Starting from a copy keeps the names beyond order.size() in place when the order covers just
    // the first part of the source.
    std::vector<std::string> next = source;
    std::vector<std::uint32_t> to(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        // Orders count from 1, vectors from 0. For {2, 4, 6, 3, 1, 5}, new place 0 takes old entry
        // 1 and new place 4 takes old entry 0.
        const auto from = static_cast<std::size_t>(order[k] - 1);
        next[k] = source[from];
        // This is the reverse direction, from old place to new. The same order gives {4, 0, 3, 1,
        // 5, 2}: the name that was at 0 is now at 4. The list needs this direction to find the
        // names it showed before.
        to[from] = static_cast<std::uint32_t>(k);
    }
    source = std::move(next);
    return to;
}

// A list that reads its names from a source goes on showing them as they were when the
// source is put in another order under it, whatever comes after, until it is rebuilt.
TEST_F(NameList, ReorderedSourceLeavesTheEntriesAsTheyWere)
{
    // The steps a case can be built from. Reorder, EditSource and Rebuild act on the source or on
    // reading it anew, Add acts on the list alone, and Delete acts on both.
    enum Kind { Reorder, ReorderThrows, Delete, EditSource, Add, Rebuild };
    struct Step {
        Kind kind;
        std::vector<int> order = {};  // Reorder: source entry k becomes what entry order[k] - 1 was
        int index = 0;                // Delete, EditSource
    };
    // Applied to the six names below, this order sorts them from "Арбуз" to "Яблоко". The next one
    // sorts them backwards, but only from their first arrangement; used as a second step it is
    // simply another permutation. The third moves the first name to the end.
    const std::vector<int> ascending = {2, 4, 6, 3, 1, 5};
    const std::vector<int> descending = {5, 1, 3, 6, 4, 2};
    const std::vector<int> rotated = {2, 3, 4, 5, 6, 1};
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // After a Delete the source has five names, so the orders that follow have five numbers. An
    // order with fewer numbers than names, like {2, 1, 3}, moves the first three and leaves the
    // rest where they are.
    const Case cases[] = {
        {"one reorder", {{Reorder, ascending}}},
        {"two reorders compose", {{Reorder, ascending}, {Reorder, descending}}},
        {"three reorders compose", {{Reorder, rotated}, {Reorder, ascending}, {Reorder, rotated}}},
        {"a reorder that fails changes nothing",
         {{Reorder, ascending}, {ReorderThrows, rotated}, {Reorder, rotated}}},
        {"an order over part of the entries", {{Reorder, {2, 1, 3}}, {Reorder, ascending}}},
        {"delete after a reorder", {{Reorder, ascending}, {Delete, {}, 1}, {EditSource, {}, 0}}},
        {"delete, then reorder again", {{Reorder, rotated}, {Delete, {}, 0}, {Reorder, {5, 4, 3, 2, 1}}}},
        {"delete before any reorder", {{Delete, {}, 2}, {Reorder, {5, 1, 3, 4, 2}}, {Delete, {}, 4}}},
        {"source edited after a reorder", {{Reorder, ascending}, {EditSource, {}, 0}, {Reorder, rotated}}},
        {"add after a reorder", {{Reorder, descending}, {Add}, {EditSource, {}, 5}}},
        {"a rebuild drops the mapping", {{Reorder, ascending}, {Rebuild}, {Reorder, rotated}, {Rebuild}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> source = names({"Чай", "Арбуз", "Мёд", "Банан", "Яблоко", "Вишня"});
        // The reader looks at the live vector through a reference, so it returns whatever stands
        // at that place now. The list has to translate its own index to the name's present place
        // before asking.
        const auto read = [&source](int i) { return std::string_view(source[static_cast<std::size_t>(i)]); };
        list.setItems(static_cast<int>(source.size()), read);
        // What the list must show from now on. The steps change it only where the list itself
        // changes: Delete, Add and Rebuild. A reorder or an edit of the source leaves it alone.
        std::vector<std::string> expected = source;
        for (const Step& step : c.steps) {
            switch (step.kind) {
                // The reorder runs inside the call, and its result tells the list where each of
                // the first order.size() names went. A second reorder has to be combined with the
                // first, since the list still counts by the arrangement it was built from.
                case Reorder:
                    list.keepItemsAcross(static_cast<int>(step.order.size()),
                                         [&] { return reorder(source, step.order); });
                    break;
                // The function throws before it touches the source, so nothing has moved. The
                // exception must come through to the caller and the list must keep the mapping it
                // had; the Reorder that follows in the case would expose a half-made one.
                case ReorderThrows:
                    EXPECT_THROW(list.keepItemsAcross(static_cast<int>(step.order.size()),
                                                      []() -> std::vector<std::uint32_t> {
                                                          throw core::Exception("no room");
                                                      }),
                                 core::Exception);
                    break;
                case Delete:  // the list first, then the source's rows move up
                    list.Delete(step.index);
                    expected.erase(expected.begin() + step.index);
                    source.erase(source.begin() + step.index);
                    break;
                // keepItems comes before the write. After it the list no longer depends on the
                // source's present contents, so the old name must still be shown, and expected
                // stays as it was.
                case EditSource:
                    list.keepItems();
                    source[static_cast<std::size_t>(step.index)] = cp("Правка");
                    break;
                // The new name goes into the list and not into the source, so this entry cannot be
                // read through the reader.
                case Add:
                    list.Add(cp("Новое"));
                    expected.push_back(cp("Новое"));
                    break;
                // Reading everything again ends the old view: the list now shows the source in its
                // present order, and later steps count from there.
                case Rebuild:
                    list.setItems(static_cast<int>(source.size()), read);
                    expected = source;
                    break;
            }
            // Checked after each step and not just at the end, so the message points to the step,
            // counted from 0, that broke the list. The comparison stops the test at the first
            // difference.
            ASSERT_EQ(list.items(), expected) << "after step " << (&step - c.steps.data());
        }
    }
    EXPECT_EQ(changes, 0);
}

// Completion reads the entries as the list shows them, not as the source now holds them.
TEST_F(NameList, CompletionAfterAReorderFindsTheEntriesAsShown)
{
    // After both reorders the source holds "Яблоко" at 3 and "Вишня" at 2, while the list still
    // shows them at 4 and 5. A search that used the source's order would return the wrong numbers.
    std::vector<std::string> source = names({"Чай", "Арбуз", "Мёд", "Банан", "Яблоко", "Вишня"});
    list.setItems(static_cast<int>(source.size()),
                  [&source](int i) { return std::string_view(source[static_cast<std::size_t>(i)]); });
    for (const std::vector<int>& order :
         {std::vector<int>{2, 4, 6, 3, 1, 5}, std::vector<int>{5, 1, 3, 6, 4, 2}})
        list.keepItemsAcross(static_cast<int>(order.size()), [&] { return reorder(source, order); });
    typeKeys(&list, qs("я"));
    expectBox("яблоко", "блоко", 4, 1);
    // The first Backspace removes the highlighted "блоко" and unselects, the second removes "я",
    // and "в" selects entry 5. Each key reports, which makes 4 with the one from "я".
    typeKeys(&list, qs("\b\bв"));
    expectBox("вишня", "ишня", 5, 4);
}

// When the list gathers the entries' first letters, which it does while the window is idle
// after a rebuild, next to the changes of the entries: not at all (every search reads what is
// not gathered yet), one turn of two entries, or to the end.
enum class Idle { Never, OneTurn, Whole };

// Runs each test once for each value of Idle, so the answers must be the same however far the
// gathering has come.
class NameListGathering : public NameList, public ::testing::WithParamInterface<Idle> {
protected:
    void SetUp() override
    {
        NameList::SetUp();
        // The setting is not tied to this list, so it outlasts the test. It is made small here so
        // that one turn covers two entries, and TearDown replaces it for the tests that follow.
        platform::name_list_seam::setGathering(2, std::chrono::milliseconds(0));
    }
    void TearDown() override { platform::name_list_seam::setGathering(0, std::chrono::milliseconds(-1)); }

    void idle()
    {
        // One pass through the waiting events gives the gathering a single turn. For Idle::Never
        // neither branch runs and the search has to manage without it.
        if (GetParam() == Idle::OneTurn)
            QCoreApplication::processEvents();
        if (GetParam() == Idle::Whole)
            gatherAll();
    }

    void gatherAll()
    {
        // The wait is bounded at 500 rounds, so a gathering that never ends fails the test instead
        // of hanging it. The ASSERT leaves this helper only; the calling test goes on.
        for (int i = 0; i < 500 && list.indexing(); ++i)
            QTest::qWait(1);
        ASSERT_FALSE(list.indexing());
    }

    int found(const char* typed)
    {
        // Both calls are needed. Unselecting when nothing is selected does nothing, so after a
        // search that ended with -1 the typed letters would still be in the box and the next ones
        // would be added to them.
        list.setItemIndex(-1);
        list.setText({});
        typeKeys(&list, qs(typed));
        return list.ItemIndex();
    }
};

// Completion finds the lowest entry with the typed beginning whatever changed the entries
// since the last search: deleted, added, reordered, rebuilt from another source of the same
// size, or with names that differ only after their first letter or are empty.
TEST_P(NameListGathering, CompletionFollowsEveryChangeOfTheEntries)
{
    // "Яблоко" and "ягода" differ in case and share a first letter, and one name is empty. "яг"
    // has to pass over entry 2 to reach 3, while "Я" stops at 2.
    std::vector<std::string> source = names({"Чай", "", "Яблоко", "ягода", "Вишня", "ящик"});
    const auto read = [&source](int i) { return std::string_view(source[static_cast<std::size_t>(i)]); };
    list.setItems(static_cast<int>(source.size()), read);
    idle();
    EXPECT_EQ(found("яг"), 3);
    EXPECT_EQ(found("Я"), 2);

    list.Delete(2);  // the list first, then the source's rows move up
    source.erase(source.begin() + 2);
    idle();
    // With "Яблоко" gone, "ягода" moves to 2 and "ящик" to 4. First letters remembered by the old
    // numbers would be one entry off.
    EXPECT_EQ(found("я"), 2);
    EXPECT_EQ(found("ящ"), 4);

    list.Add(cp("Юла"));
    idle();
    EXPECT_EQ(found("ю"), 5);

    // The added "Юла" was in the list but not in the source, so this rebuild must forget it.
    list.setItems(static_cast<int>(source.size()), read);  // five names, no Юла
    idle();
    EXPECT_EQ(found("ю"), -1);
    // The source now begins "Вишня", "ягода", while the list still shows them at 3 and 2, and
    // those are the answers expected.
    list.keepItemsAcross(4, [&] { return reorder(source, {4, 3, 2, 1}); });
    idle();
    EXPECT_EQ(found("в"), 3);
    EXPECT_EQ(found("яг"), 2);

    // Five names again, so the count alone does not tell that the entries are new. Letters kept
    // from the previous source would send "ё" astray.
    std::vector<std::string> other = names({"Арбуз", "Банан", "Ягель", "Вишня", "Ёж"});
    list.setItems(static_cast<int>(other.size()),
                  [&other](int i) { return std::string_view(other[static_cast<std::size_t>(i)]); });
    idle();
    EXPECT_EQ(found("яг"), 2);
    EXPECT_EQ(found("ё"), 4);
}

// Entries deleted and added while the first letters are gathered, on either side of where the
// gathering has come to; the search right then, and once all are gathered.
TEST_P(NameListGathering, EntriesChangedWhileTheFirstLettersAreGathered)
{
    std::vector<std::string> source =
        names({"Яблоко", "Чай", "Вишня", "Мёд", "Чеснок", "Масло", "Сыр", "Ягода", "Хлеб"});
    list.setItems(static_cast<int>(source.size()),
                  [&source](int i) { return std::string_view(source[static_cast<std::size_t>(i)]); });
    QCoreApplication::processEvents();  // one turn: two entries
    // The test is about changes in the middle of the gathering, so it has to be still under way
    // here.
    ASSERT_TRUE(list.indexing());

    // The higher row goes first, so deleting it does not move row 0.
    for (int row : {7, 0}) {  // Ягода, not gathered yet, then Яблоко, gathered
        list.Delete(row);
        source.erase(source.begin() + row);
    }
    list.Add(cp("Ёрш"));
    list.Add(cp("Яйцо"));
    idle();
    // The list now reads "Чай", "Вишня", "Мёд", "Чеснок", "Масло", "Сыр", "Хлеб", "Ёрш", "Яйцо",
    // numbered from 0. Both former names in "Я" are gone, so "я" must reach the added entry 8, and
    // "б" finds nothing.
    const std::vector<std::pair<const char*, int>> searches = {{"я", 8},  {"ч", 0}, {"че", 3}, {"м", 2},
                                                               {"ма", 4}, {"ё", 7}, {"х", 6},  {"б", -1}};
    for (const auto& [typed, index] : searches)
        EXPECT_EQ(found(typed), index) << typed;
    // The same searches again with the gathering finished: the answers may not depend on whether a
    // first letter was gathered or read from the name.
    gatherAll();
    for (const auto& [typed, index] : searches)
        EXPECT_EQ(found(typed), index) << typed << ", all gathered";
}

INSTANTIATE_TEST_SUITE_P(Idle, NameListGathering, ::testing::Values(Idle::Never, Idle::OneTurn, Idle::Whole),
                         [](const auto& info) {
                             return std::string(info.param == Idle::Never     ? "Never"
                                                : info.param == Idle::OneTurn ? "OneTurn"
                                                                              : "Whole");
                         });

// Long work reads the list's source between its slices: the gathering waits until it is over.
TEST_F(NameList, FirstLettersAreNotGatheredDuringLongWork)
{
    platform::name_list_seam::setGathering(0, std::chrono::milliseconds(0));
    std::vector<std::string> source(1000, cp("Товар"));
    const auto read = [&source](int i) { return std::string_view(source[static_cast<std::size_t>(i)]); };
    {
        // The block sets how long the work lasts: it ends when this object is destroyed at the
        // closing brace.
        platform::LongWork work(&list, qs("Работа"), 1);
        list.setItems(static_cast<int>(source.size()), read);
        // Runs the event loop for 30 ms, time in which the gathering could have its turns. It must
        // still be unfinished afterwards.
        QTest::qWait(30);
        EXPECT_TRUE(list.indexing());
    }
    for (int i = 0; i < 500 && list.indexing(); ++i)
        QTest::qWait(1);
    EXPECT_FALSE(list.indexing());
    // This test uses the plain fixture, which does not put the setting back, so it is done here.
    platform::name_list_seam::setGathering(0, std::chrono::milliseconds(-1));
}

TEST_F(NameList, ItemOutsideTheListIsAnError)
{
    list.setItems(kDairy);
    EXPECT_EQ(list.Item(2), cp("Масло"));
    // Reading is stricter than selecting or deleting: an index outside the list throws here, where
    // setItemIndex takes it as no selection and Delete does nothing. The last valid index is
    // Count() - 1, here 2.
    EXPECT_THROW(list.Item(3), core::EListError);
    EXPECT_THROW(list.Item(-1), core::EListError);
}

TEST_F(NameList, TextRoundTripsEveryByteAndHasNoLengthLimit)
{
    std::string all;
    // Starts at 1, leaving out the zero byte. The range includes 0x98, which Windows-1251 leaves
    // unassigned, and it too must come back unchanged.
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    list.setText(all);
    EXPECT_EQ(list.Text(), all);

    // Well beyond the 32767 characters a QLineEdit accepts by default, so the test fails if that
    // limit is left in force. The caret is moved to the end so that "y" is appended.
    list.setText(std::string(100000, 'x'));
    edit()->end(false);
    typeKeys(&list, "y");
    EXPECT_EQ(list.Text().size(), 100001u);
}

TEST_F(NameList, ArrowKeysWhileClosedChooseAndReportOnce)
{
    list.setItems(kDairy);
    QTest::keyClick(&list, Qt::Key_Down);
    // From no selection the first Down goes to entry 0, not 1. The text is not highlighted,
    // because a name chosen with the arrows is not a completion.
    expectBox("Молоко", "", 0, 1);
    QTest::keyClick(&list, Qt::Key_Down);
    QTest::keyClick(&list, Qt::Key_Down);
    expectBox("Масло", "", 2, 3);
    QTest::keyClick(&list, Qt::Key_Down);  // already on the last entry
    EXPECT_EQ(changes, 3);
    // The program's text leaves entry 2 selected, so Up counts from there and arrives at 1
    // whatever the box says.
    list.setText(cp("правлено"));
    QTest::keyClick(&list, Qt::Key_Up);
    expectBox("Мёд", "", 1, 4);
}

TEST_F(NameList, ChoosingInTheDroppedListReportsOnce)
{
    list.setItems(kShop);
    list.setItemIndex(0);
    list.showPopup();
    QAbstractItemView* view = list.view();
    ASSERT_TRUE(view->isVisible());
    // The open view has its own current row. Two Downs from 0 bring it to 2, but the list's index
    // and text follow only at Return, with a single report.
    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_EQ(changes, 0) << "moving through the open list chooses nothing yet";
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_FALSE(view->isVisible());
    expectBox("Чай", "", 2, 1);

    list.showPopup();
    QTest::qWait(QApplication::doubleClickInterval() + 50);  // Qt ignores a release right after opening
    const QPoint place = view->visualRect(list.model()->index(3, 0)).center();
    // Item views take mouse events on their viewport, and visualRect gives positions in its
    // coordinates, so the click goes there and not to the view itself.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, place);
    EXPECT_FALSE(view->isVisible());
    expectBox("Сыр плавленый", "", 3, 2);
}

struct EditCase {
    const char* name;
    // Receives the list and not its line edit, so each case also checks that the keys are handed
    // on to the inner box.
    std::function<void(QWidget*)> act;
    const char* text;
};

TEST_F(NameList, EditsPassedOnReportOnce)
{
    // Cut needs two key presses, but selecting with Shift+End changes no text and must not report.
    // In the last case the pasted character has no place in Windows-1251 and must arrive as '?'.
    const EditCase cases[] = {
        {"Delete", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Delete); }, "олоко"},
        {"Cut",
         [](QWidget* w) {
             QTest::keyClick(w, Qt::Key_End, Qt::ShiftModifier);
             QTest::keyClick(w, Qt::Key_X, Qt::ControlModifier);
         },
         ""},
        {"Paste",
         [](QWidget* w) {
             QApplication::clipboard()->setText(qs("сыр "));
             QTest::keyClick(w, Qt::Key_V, Qt::ControlModifier);
         },
         "сыр молоко"},
        {"PasteBeyondTheCodePage",
         [](QWidget* w) {
             QApplication::clipboard()->setText(qs("a\u4e2d"));
             QTest::keyClick(w, Qt::Key_V, Qt::ControlModifier);
         },
         "a?молоко"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        list.setItems(kDairy);
        list.setText(cp("молоко"));
        edit()->setCursorPosition(0);
        // Clears the count left by the previous case; setting the items and the text adds nothing
        // to it.
        changes = 0;
        c.act(&list);
        EXPECT_EQ(text(), qs(c.text));
        EXPECT_EQ(changes, 1);
    }
}

TEST_F(NameList, UndoOfTypingReportsOnce)
{
    list.setItems(kDairy);
    // No entry begins with these letters, so nothing is completed and each letter makes one
    // report.
    typeKeys(&list, "xy");
    ASSERT_EQ(changes, 2);
    QTest::keyClick(&list, Qt::Key_Z, Qt::ControlModifier);
    // How much one undo takes back depends on how Qt groups the typing, so the test asks only that
    // the text changed, and that it was reported once.
    EXPECT_NE(text(), "xy");
    EXPECT_EQ(changes, 3);
}

TEST_F(NameList, EnterAndLeavingTheFieldChooseNothing)
{
    list.setItems(kShop);
    // The pasted text is exactly the name of entry 2. An editable QComboBox would by default
    // select or insert the text at Enter; here the index must stay -1 and the count of entries 4.
    QApplication::clipboard()->setText(qs("Чай"));
    QTest::keyClick(&list, Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(changes, 1);
    QTest::keyClick(&list, Qt::Key_Return);
    emit edit()->editingFinished();  // as when the focus leaves the field
    EXPECT_EQ(list.ItemIndex(), -1);
    EXPECT_EQ(text(), qs("Чай"));
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(changes, 1);
}

TEST_F(NameList, ErrorInTheHandlerIsShownAndTypingGoesOn)
{
    // Boxes are recorded instead of shown while this is on, so the test does not wait for someone
    // to close one. It is switched off at the end because other tests share the setting.
    platform::message_seam::intercept(true);
    list.setItems(kDairy);
    list.OnChange = [] { throw core::Exception("Boom"); };
    typeKeys(&list, qs("м"));
    ASSERT_EQ(platform::message_seam::shown().size(), 1u);
    EXPECT_EQ(platform::message_seam::shown()[0].kind, "error");
    EXPECT_EQ(platform::message_seam::shown()[0].text, "Boom.");
    // The completion stands although the handler threw. The count is 0 because the throwing
    // handler took the place of the counting one. The box's text has a full stop that the
    // exception's message lacks.
    expectBox("молоко", "олоко", 0, 0);
    typeKeys(&list, qs("о"));  // the same entry: no change, no box
    EXPECT_EQ(platform::message_seam::shown().size(), 1u);
    platform::message_seam::intercept(false);
}

TEST_F(NameList, MillionNames)
{
    std::vector<std::string> many(1'000'000, cp("Товар"));
    // Only the last name begins with "п", so a search must get past 999,999 others. "п" already
    // selects it and "о" stays on it, hence one report.
    many.back() = cp("Последний");
    list.setItems(std::move(many));
    ASSERT_EQ(list.Count(), 1'000'000);
    typeKeys(&list, qs("по"));
    expectBox("последний", "следний", 999'999, 1);
    // Deleting the first entry shifts the selection down by one without a report, and Up then
    // moves from the shifted index, which makes the second report.
    list.Delete(0);
    EXPECT_EQ(list.ItemIndex(), 999'998);
    EXPECT_EQ(text(), qs("последний"));
    QTest::keyClick(&list, Qt::Key_Up);
    EXPECT_EQ(list.ItemIndex(), 999'997);
    EXPECT_EQ(changes, 2);
}

}  // namespace
