// The document: each command changes the table, RecordCount and ChangeMark as the window's
// command does, and tells every listener exactly once what it changed, after the change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/document_access.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/sort.h"

namespace {

using core::Document;

// Notes each call as a line, with what the document read then.
struct Recorder : core::DocumentListener {
    std::vector<std::string> calls;
    static std::string row(const Document& d, int r)
    {
        std::string s;
        for (int c = 0; c < core::ProductTable::kColumns; ++c)
            s += std::string(d.cell(c, r)) + (c + 1 < core::ProductTable::kColumns ? "|" : "");
        return s;
    }
    void changed(const Document& d, const core::DocumentChange& change) override
    {
        using Kind = core::DocumentChange::Kind;
        switch (change.kind) {
        case Kind::Command:
            calls.push_back(command(d, *change.step, change.typedOn));
            break;
        case Kind::Undo:
        case Kind::Redo:
            calls.push_back((change.kind == Kind::Redo ? "redo " : "undo ") +
                            std::to_string(static_cast<int>(change.step->kind)) + " at " +
                            std::to_string(change.step->row) + ", " + std::to_string(d.recordCount()) + " records");
            break;
        case Kind::Writing:
            calls.push_back("writing " + change.disk->path);
            break;
        case Kind::Renamed:
            calls.push_back("name " + d.fileName());
            break;
        case Kind::OnDisk:
            calls.push_back("disk " + change.disk->path + " " + std::to_string(d.recordCount()));
            break;
        case Kind::Recovered:
            calls.push_back("recovered " + d.fileName() + " " + change.noted->path);
            break;
        }
    }
    static std::string command(const Document& d, const core::Step& step, bool typedOn)
    {
        switch (step.kind) {
        case core::StepKind::CellEdit:
            return (typedOn ? "cell+ " : "cell ") + std::to_string(step.column) + "," + std::to_string(step.row) + "=" +
                   std::string(d.cell(step.column, step.row));
        case core::StepKind::Change:
            return "row " + std::to_string(step.row) + "=" + row(d, step.row);
        case core::StepKind::Add:
            return "add " + std::to_string(d.recordCount()) + "=" + row(d, d.recordCount());
        case core::StepKind::Delete:
            return "remove " + std::to_string(step.row) + " of " + std::to_string(d.recordCount() + 1);
        case core::StepKind::Sort:
            return step.order == core::FirstLetterOrder::Ascending ? "sort up" : "sort down";
        }
        return {};
    }
};

std::vector<std::string> names(const Document& d)
{
    std::vector<std::string> n;
    for (int r = 1; r <= d.recordCount(); ++r)
        n.emplace_back(d.cell(0, r));
    return n;
}

// Three records, "b", "c" and "a", and two listeners that have heard nothing yet.
struct Filled {
    Filled()
    {
        doc.addListener(&a);
        doc.addListener(&b);
        doc.setHeader(0, "Name");
        for (const char* name : {"b", "c", "a"})
            doc.add({name, "1", "2", "3", "p"});
        a.calls.clear();
        b.calls.clear();
    }
    Filled(const Filled&) = delete;
    Document doc;
    Recorder a, b;
};

class DocumentTest : public ::testing::Test, protected Filled {};

TEST(Document, CommandsChangeTheTableAndTellEachListenerOnce)
{
    struct Step {
        const char* name;
        void (*run)(Document&);
        std::vector<std::string> names;
        int mark;
        std::string told;
    };
    const Step steps[] = {
        {"add", [](Document& d) { d.add({"d", "4", "5", "6", ""}); }, {"b", "c", "a", "d"}, 55, "add 4=d|4|5|6|"},
        {"change", [](Document& d) { d.setRow(2, {"x", "9", "9", "9", "q"}); }, {"b", "x", "a"}, 555, "row 2=x|9|9|9|q"},
        {"grid edit", [](Document& d) { d.setCell(0, 3, "z"); }, {"b", "c", "z"}, 555, "cell 0,3=z"},
        {"delete", [](Document& d) { d.remove(1); }, {"c", "a"}, 555, "remove 1 of 3"},
        {"sort", [](Document& d) { d.sort(core::FirstLetterOrder::Ascending, nullptr); }, {"b", "c", "a"}, 555,
         "sort up"},
        {"rename", [](Document& d) { d.setFileName("/f.txt"); }, {"b", "c", "a"}, 0, "name /f.txt"},
    };
    for (const Step& s : steps) {
        Filled f;
        core::DocumentTestAccess::setChangeMark(f.doc, 0);
        s.run(f.doc);
        EXPECT_EQ(names(f.doc), s.names) << s.name;
        EXPECT_EQ(f.doc.changeMark(), s.mark) << s.name;
        EXPECT_EQ(f.a.calls, std::vector<std::string>{s.told}) << s.name;
        EXPECT_EQ(f.b.calls, f.a.calls) << s.name;
        EXPECT_EQ(f.doc.cell(0, 0), "Name") << s.name;
    }
}

TEST_F(DocumentTest, DeleteLeavesNoRowBehindAndRefusesWhatIsNoRecord)
{
    doc.remove(3);
    EXPECT_EQ(doc.recordCount(), 2);
    EXPECT_EQ(doc.cell(0, 3), "");
    for (const int row : {0, 3, -1})
        EXPECT_THROW(doc.remove(row), core::EListError) << row;
    EXPECT_EQ(a.calls.size(), 1u) << "a refused Delete told the listeners";
}

TEST_F(DocumentTest, ASortPutsTheReorderIn)
{
    core::FirstLetterSort sort(doc.table(), doc.recordCount(), core::FirstLetterOrder::Ascending);
    while (!sort.step(1)) {
    }
    auto reorder = doc.startReorder(1, sort.takeDestinations());
    while (!reorder.build(1)) {
    }
    doc.sort(core::FirstLetterOrder::Ascending, &reorder);
    EXPECT_EQ(names(doc), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(a.calls, std::vector<std::string>{"sort up"});
}

TEST_F(DocumentTest, OpenSaveAndRecoveryReplaceTheState)
{
    core::ProductTable loaded;
    loaded.setCell(0, 0, "Name");
    loaded.setCell(0, 1, "only");
    doc.setFileName("/in.txt");
    doc.openInto(loaded, 1, {"/in.txt", {}, {}, {}});
    EXPECT_EQ(names(doc), std::vector<std::string>{"only"});
    EXPECT_EQ(loaded.cell(0, 3), "a") << "the old table is given back";
    EXPECT_EQ(doc.changeMark(), 0);

    doc.add({"more", "1", "1", "1", ""});
    doc.written({"/other.txt", {}, {}, {}}, false, false);
    EXPECT_EQ(doc.changeMark(), 55) << "Save As leaves the mark";
    doc.written({"/in.txt", {}, {}, {}}, true, true);
    EXPECT_EQ(doc.changeMark(), 0);

    core::ProductTable back;
    back.setCell(0, 1, "r1");
    back.setCell(0, 2, "r2");
    doc.recover(back, 2, "/x.txt", {"/x.txt", {}, true});
    EXPECT_EQ(names(doc), (std::vector<std::string>{"r1", "r2"}));
    EXPECT_EQ(doc.cell(0, 0), "Name");
    EXPECT_EQ(doc.fileName(), "/x.txt");
    EXPECT_EQ(doc.changeMark(), 555);
    EXPECT_EQ(a.calls, (std::vector<std::string>{"name /in.txt", "disk /in.txt 1", "add 2=more|1|1|1|",
                                                 "disk /other.txt 2", "disk /in.txt 2", "recovered /x.txt /x.txt"}));
}

}  // namespace

namespace {

// Typing on in a cell after a save is a step of its own: undoing it comes back to the table as
// saved, and redoing it leaves a table the file does not hold, which is changed.
TEST_F(DocumentTest, TypingOnInACellAfterASaveIsAStepOfItsOwn)
{
    doc.setCell(4, 1, "x");
    doc.written({"/in.txt", {}, {}, {}}, true, true);
    doc.setCell(4, 1, "xy");
    EXPECT_EQ(a.calls.back(), "cell 4,1=xy") << "a new step, not a keystroke more";
    doc.undo();
    EXPECT_EQ(doc.cell(4, 1), "x");
    EXPECT_EQ(doc.changeMark(), 0);
    doc.redo();
    EXPECT_EQ(doc.cell(4, 1), "xy");
    EXPECT_NE(doc.changeMark(), 0);
}

}  // namespace

namespace {

// What the history says it holds is what its steps hold, a sort's places included: the limit
// that drops old steps counts on it.
TEST_F(DocumentTest, TheHistoryCountsTheMemoryOfEveryStepItHolds)
{
    core::FirstLetterSort sort(doc.table(), doc.recordCount(), core::FirstLetterOrder::Ascending);
    while (!sort.step(1)) {
    }
    auto reorder = doc.startReorder(1, sort.takeDestinations());
    while (!reorder.build(1)) {
    }
    doc.sort(core::FirstLetterOrder::Ascending, &reorder);
    doc.setCell(1, 2, std::string(100, 'x'));
    doc.undo();
    doc.redo();
    std::size_t sum = 0;
    for (std::size_t i = 0; i < doc.history().size(); ++i)
        sum += doc.history().at(i).bytes();
    EXPECT_EQ(doc.history().bytes(), sum);
    EXPECT_GE(doc.history().at(doc.history().size() - 2).to.size(), 3u) << "the sort's places are kept";
}

}  // namespace
