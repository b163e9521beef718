// Open, Save and Save As through the menu, on real files in a temporary folder.
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "support/document_access.h"
#include "form_fixture.h"

using FileCommands = FormTest;

namespace {

namespace fs = std::filesystem;
using support::pathOf;

// Drives the form's menu against files in a temporary folder and checks the table, the list, the
// edit fields and the bytes on disk. These records are the common input: a test usually writes and
// opens them, edits cells, triggers a command and compares the file with fileBytes of the expected
// records. Message boxes and dialogs go through seams that log them in shown(), and a dialog with
// no queued answer counts as cancelled. The decimal commas and empty fields must survive the round
// trip unchanged.
const std::vector<Record> kThree = {
    {"Молоко", "2", "3,5", "1", "Простоквашино"},
    {"Хлеб", "1", "40", "", "Пекарня"},
    {"Сыр", "0,5", "600", "4", ""},
};

}  // namespace

TEST_F(FileCommands, OpenLoadsRecordsListAndFirstRecord)
{
    openRecords(kThree);
    EXPECT_TRUE(platform::message_seam::shown().empty());
    EXPECT_EQ(RecordCount, 3);
    // Grid row 0 holds the column headings, so record r sits in row r and comes from kThree[r -
    // 1].
    for (int r = 1; r <= 3; ++r)
        EXPECT_EQ(row(r), kThree[static_cast<std::size_t>(r - 1)]);
    // The row after the last record must hold five empty texts.
    EXPECT_EQ(row(4), Record(5));
    ASSERT_EQ(form->ComboBox1->Count(), 3);
    EXPECT_EQ(form->ComboBox1->ItemIndex(), 0);
    EXPECT_EQ(utf8(form->ComboBox1->Item(2)), "Сыр");
    EXPECT_EQ(fields(), "Молоко|2|3,5|1|Простоквашино");
    EXPECT_EQ(CurrentFileName, path("records.txt"));
    EXPECT_EQ(row(0)[0], "Наименование товара");
}

TEST_F(FileCommands, OpenCountsWholeRecordsOnly)
{
    struct Case {
        const char* name;
        std::size_t extraBytes;
        std::size_t records;
        int expected;
    };
    // A record takes 80 bytes and a trailing part is ignored: 2 * 80 + 10 = 170 bytes give 2
    // records, 79 bytes give none. The cases share one form, so the second also shows that a count
    // of 2 falls back to 0.
    const Case cases[] = {{"170 bytes", 10, 2, 2}, {"79 bytes", 79, 0, 0}, {"empty", 0, 0, 0}};
    for (const Case& c : cases) {
        std::string bytes = fileBytes(std::vector<Record>(kThree.begin(), kThree.begin() + c.records));
        bytes.append(c.extraBytes, 'x');
        const std::string file = path("short.txt");
        writeBytes(file, bytes);
        open(file);
        EXPECT_TRUE(platform::message_seam::shown().empty()) << c.name;
        EXPECT_EQ(RecordCount, c.expected) << c.name;
        EXPECT_EQ(form->ComboBox1->Count(), c.expected) << c.name;
    }
}

// Going from ten records to three must blank rows 4 to 10. Save also writes named rows that follow
// the counted ones, so a stale name in row 4 would end up in the second file; the final Save
// checks for that.
TEST_F(FileCommands, OpenOfAShorterFileClearsTheRowsAfterIt)
{
    std::vector<Record> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back({"Товар " + std::to_string(i), "1", "2", "3", "4"});
    openRecords(ten);
    const std::string second = path("second.txt");
    writeBytes(second, fileBytes(kThree));
    open(second);
    EXPECT_EQ(RecordCount, 3);
    EXPECT_EQ(row(4), Record(5));
    EXPECT_EQ(row(10), Record(5));
    form->N11->trigger();
    EXPECT_EQ(readBytes(second), fileBytes(kThree));
}

TEST_F(FileCommands, FailedOpenChangesNothingButTheFileName)
{
    openRecords(kThree);
    form->ComboBox1->setItemIndex(1);
    form->NewEdit();
    core::DocumentTestAccess::setChangeMark(TableDocument, 0);

    const std::string readOnly = path("readonly.txt");
    writeBytes(readOnly, fileBytes({{"Чужое", "1", "1", "", ""}}));
    makeReadOnly(readOnly);
    struct Case {
        std::string file;
        const char* message;
    };
    const Case cases[] = {
        {path("missing.txt"), "File not found."},
        {path("no-such-folder/x.txt"), "Invalid filename."},
        {readOnly, "File access denied."},
    };
    for (const Case& c : cases) {
        platform::message_seam::shown().clear();
        open(c.file);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{c.message}) << c.file;
        EXPECT_EQ(CurrentFileName, c.file);
        EXPECT_EQ(RecordCount, 3);
        EXPECT_EQ(row(1), kThree[0]);
        EXPECT_EQ(form->ComboBox1->Count(), 3);
        EXPECT_EQ(form->ComboBox1->ItemIndex(), 1);
        EXPECT_EQ(fields(), "Хлеб|1|40||Пекарня");
    }
}

// A pipe, a device or a folder is no file of records: refused like Save refuses it, without
// waiting for a writer and without taking the name, the table or the list.
TEST_F(FileCommands, OpenOfWhatIsNoFileIsRefusedAndChangesNothing)
{
    openRecords(kThree);
    form->ComboBox1->setItemIndex(1);
    form->NewEdit();
    core::DocumentTestAccess::setChangeMark(TableDocument, 0);  // else Open asks first
    std::vector<std::string> others;
    if (support::hasFifos()) {
        others.push_back(path("pipe.txt"));
        support::makeFifo(others.back());
    }
    for (const std::string& device : support::deviceNames())
        others.push_back(device);
    others.push_back(path("folder.txt"));
    ASSERT_TRUE(fs::create_directory(pathOf(others.back())));

    for (const std::string& file : others) {
        platform::message_seam::shown().clear();
        open(file);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{"File access denied."}) << file;
        EXPECT_EQ(CurrentFileName, path("records.txt")) << file;
        EXPECT_EQ(RecordCount, 3) << file;
        EXPECT_EQ(row(3), kThree[2]) << file;
        EXPECT_EQ(form->ComboBox1->Count(), 3) << file;
        EXPECT_EQ(form->ComboBox1->ItemIndex(), 1) << file;
        EXPECT_EQ(fields(), "Хлеб|1|40||Пекарня") << file;
    }
}

// A record whose five texts are empty is not stored by Open; writing it back reads cells
// never written, whose texts must still be valid for copying (the sanitizer build checks).
TEST_F(FileCommands, AnAllZeroRecordIsWrittenBackByteForByte)
{
    const std::string zeros(80, '\0');
    writeBytes(path("zero.txt"), zeros);
    open(path("zero.txt"));
    // The count comes from the file size, so the record counts even though all its texts are
    // empty.
    ASSERT_EQ(RecordCount, 1);
    const std::string other = path("other.txt");
    // Save As goes to the queued name and leaves the opened name alone, so the plain Save after it
    // writes zero.txt again.
    platform::file_dialog_seam::answerNext(other);
    form->N5->trigger();
    form->N11->trigger();
    EXPECT_TRUE(platform::message_seam::shown().empty());
    EXPECT_EQ(readBytes(other), zeros);
    EXPECT_EQ(readBytes(path("zero.txt")), zeros);
    // Just zero.txt and other.txt may remain. QDir::Hidden is needed for a leftover whose name
    // starts with a dot to be counted.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).size(), 2) << "a file was left behind";
}

TEST_F(FileCommands, CancelledDialogsChangeNothing)
{
    openRecords(kThree);
    const std::string before = readBytes(path("records.txt"));
    form->N2->trigger();  // the seam's empty queue cancels
    form->N5->trigger();
    EXPECT_EQ(RecordCount, 3);
    EXPECT_EQ(CurrentFileName, path("records.txt"));
    EXPECT_EQ(readBytes(path("records.txt")), before);
    EXPECT_TRUE(platform::message_seam::shown().empty());
}

TEST_F(FileCommands, SaveWritesExactBytesAndClearsTheMark)
{
    openRecords(kThree);
    form->StringGrid1->setCells(0, 2, cp("Очень длинное название товара"));  // 29 characters
    core::DocumentTestAccess::setChangeMark(TableDocument, 555);
    form->N11->trigger();
    EXPECT_EQ(ChangeMark, 0);

    const std::string bytes = readBytes(path("records.txt"));
    ASSERT_EQ(bytes.size(), 240u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[80]), 20);
    EXPECT_EQ(bytes.substr(81, 20), cp("Очень длинное назван"));
    std::vector<Record> expected = kThree;
    expected[1][0] = "Очень длинное назван";
    EXPECT_EQ(bytes, fileBytes(expected));
}

// Save writes the 120 counted records, then goes on through the rows below while they have a name.
// Row 121 is added, row 122 is empty and ends the run, so row 123 is left out although it is
// filled.
TEST_F(FileCommands, SaveWritesRecordsPastTheVisibleRowsAndNamedRowsAfterTheCount)
{
    std::vector<Record> many;
    for (int i = 1; i <= 120; ++i)
        many.push_back({"Товар " + std::to_string(i), std::to_string(i), "1", "", ""});
    openRecords(many);
    setRow(121, {"Набрано в таблице", "1", "2", "", ""});
    setRow(123, {"Не попадёт", "1", "2", "", ""});
    form->N11->trigger();
    std::vector<Record> expected = many;
    expected.push_back({"Набрано в таблице", "1", "2", "", ""});
    EXPECT_EQ(readBytes(path("records.txt")), fileBytes(expected));
}

TEST_F(FileCommands, SaveNeverDropsACountedRecordWithAnEmptyName)
{
    openRecords(kThree);
    // An empty name ends the run only below the counted records; inside the count the record is
    // written with its other fields kept.
    form->StringGrid1->setCells(0, 2, "");
    form->N11->trigger();
    std::vector<Record> expected = kThree;
    expected[1][0] = "";
    EXPECT_EQ(readBytes(path("records.txt")), fileBytes(expected));
}

TEST_F(FileCommands, SaveAsWritesTheChosenFileAndSaveStillGoesToTheOpenedOne)
{
    openRecords(kThree);
    const std::string other = path("other.txt");
    writeBytes(other, std::string(800, 'z'));  // replaced without a question
    core::DocumentTestAccess::setChangeMark(TableDocument, 55);
    platform::file_dialog_seam::answerNext(other);
    form->N5->trigger();
    EXPECT_EQ(readBytes(other), fileBytes(kThree));
    EXPECT_EQ(ChangeMark, 55);
    EXPECT_EQ(CurrentFileName, path("records.txt"));

    form->StringGrid1->setCells(1, 1, "7");
    form->N11->trigger();
    std::vector<Record> expected = kThree;
    expected[0][1] = "7";
    EXPECT_EQ(readBytes(path("records.txt")), fileBytes(expected));
    EXPECT_EQ(readBytes(other), fileBytes(kThree));
    EXPECT_TRUE(platform::message_seam::shown().empty());
}

namespace {

const Record kKefir = {"Кефир", "3", "70", "2", ""};

QString notAllRecordsQuestion(const char* name)
{
    return QStringLiteral("В файле «%1» есть данные, которые таблица не хранит: при сохранении они пропадут. "
                          "Заменить его?")
        .arg(QString::fromUtf8(name));
}

// A record typed on the add page: ChangeMark 55.
void addOnThePage(TForm1* form, const Record& r)
{
    platform::TEdit* fields[] = {form->Edit6, form->Edit7, form->Edit8, form->Edit9, form->Edit10};
    for (std::size_t f = 0; f < 5; ++f)
        fields[f]->setText(cp(r[f]));
    form->Bt_Add->click();
}

}  // namespace

// Open reads any file as records; Save asks before it replaces one that held bytes the table
// cannot give back. No writes nothing and keeps the changes; Yes writes the table, and the
// file is then one of records: the next Save asks nothing. A file of whole records is saved
// with no question.
TEST_F(FileCommands, SaveAsksBeforeReplacingAFileThatHeldMoreThanRecords)
{
    std::string pastCapacity = fileBytes(kThree);
    pastCapacity[21] = 11;  // the quantity's length byte: its field holds 10
    std::vector<Record> cutToCapacity = kThree;
    cutToCapacity[0][1] = std::string("2") + std::string(9, '\0');
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Record> records;  // what Open reads of it
        bool asks;
    };
    const Case cases[] = {
        {"a remainder after the last record", fileBytes(kThree) + "%%EOF\n", kThree, true},
        {"shorter than a record", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj", {}, true},
        {"a length byte past its field", pastCapacity, cutToCapacity, true},
        {"whole records", fileBytes(kThree), kThree, false},
    };
    const std::string file = path("records.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(file, c.bytes);
        open(file);
        ASSERT_EQ(RecordCount, int(c.records.size()));
        addOnThePage(form, kKefir);
        std::vector<Record> saved = c.records;
        saved.push_back(kKefir);
        platform::message_seam::shown().clear();
        if (c.asks) {
            platform::message_seam::answerNext(platform::mrNo);
            form->N11->trigger();
            ASSERT_EQ(platform::message_seam::shown().size(), 1u);
            const auto& box = platform::message_seam::shown()[0];
            EXPECT_EQ(box.kind, QStringLiteral("prompt"));
            EXPECT_EQ(box.caption, QStringLiteral("Warning"));
            EXPECT_EQ(box.text, notAllRecordsQuestion("records.txt"));
            EXPECT_EQ(readBytes(file), c.bytes);
            EXPECT_EQ(ChangeMark, 55);
            EXPECT_EQ(row(RecordCount), kKefir);

            platform::message_seam::answerNext(platform::mrYes);
        }
        form->N11->trigger();
        EXPECT_EQ(platform::message_seam::shown().size(), c.asks ? 2u : 0u);
        EXPECT_EQ(readBytes(file), fileBytes(saved));
        EXPECT_EQ(ChangeMark, 0);

        addOnThePage(form, kThree[1]);
        platform::message_seam::shown().clear();
        form->N11->trigger();
        EXPECT_TRUE(platform::message_seam::shown().empty()) << "the file is one of records now";
    }
}

// Save As asks the same before it replaces the file opened, by its name or by another name of
// it (a hard link); onto another file it asks nothing, and the file opened is still asked
// about at the next Save.
TEST_F(FileCommands, SaveAsOntoTheOpenedFileAsksTooUnderAnyOfItsNames)
{
    const std::string file = path("records.txt");
    const std::string bytes = fileBytes(kThree) + "tail";
    const std::string link = path("link.txt");
    const std::string other = path("other.txt");
    struct Case {
        const char* name;
        std::string target;
        const char* shownName;  // nullptr: no question
    };
    const Case cases[] = {
        {"the file by its name", file, "records.txt"},
        {"the file by a hard link", link, "link.txt"},
        {"another file", other, nullptr},
    };
    writeBytes(file, bytes);
    fs::create_hard_link(pathOf(file), pathOf(link));
    open(file);
    addOnThePage(form, kKefir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::message_seam::shown().clear();
        if (c.shownName)
            platform::message_seam::answerNext(platform::mrNo);
        platform::file_dialog_seam::answerNext(c.target);
        form->N5->trigger();
        EXPECT_EQ(readBytes(file), bytes);
        EXPECT_EQ(ChangeMark, 55);
        if (c.shownName) {
            EXPECT_EQ(boxTexts(), std::vector<std::string>{notAllRecordsQuestion(c.shownName).toStdString()});
        } else {
            EXPECT_TRUE(platform::message_seam::shown().empty());
            EXPECT_EQ(readBytes(other), fileBytes({kThree[0], kThree[1], kThree[2], kKefir}));
        }
    }
    platform::message_seam::shown().clear();
    platform::message_seam::answerNext(platform::mrNo);
    form->N11->trigger();
    EXPECT_EQ(boxTexts(), std::vector<std::string>{notAllRecordsQuestion("records.txt").toStdString()});
    EXPECT_EQ(readBytes(file), bytes);
}

TEST_F(FileCommands, SaveBeforeAnyOpenAsksForAName)
{
    setRow(1, kThree[0]);
    takeRecords(1);
    core::DocumentTestAccess::setChangeMark(TableDocument, 55);
    form->N11->trigger();  // cancelled
    EXPECT_TRUE(CurrentFileName.empty());
    EXPECT_EQ(ChangeMark, 55);

    const std::string target = path("new.txt");
    platform::file_dialog_seam::answerNext(target);
    form->N11->trigger();
    EXPECT_EQ(readBytes(target), fileBytes({kThree[0]}));
    EXPECT_EQ(CurrentFileName, target);
    EXPECT_EQ(ChangeMark, 0);
}

// A save refused: the folder made read-only since the Open (where a folder can be), or the file.
TEST_F(FileCommands, FailedSaveKeepsTheOldFileAndTheMark)
{
    openRecords(kThree);
    const std::string file = path("records.txt");
    const std::string before = readBytes(file);
    form->StringGrid1->setCells(0, 1, "changed");
    core::DocumentTestAccess::setChangeMark(TableDocument, 555);
    std::vector<std::string> readOnly{file};
    if (support::foldersCanBeReadOnly())
        readOnly.insert(readOnly.begin(), dir.path().toStdString());
    for (const std::string& what : readOnly) {
        SCOPED_TRACE(what);
        platform::message_seam::shown().clear();
        makeReadOnly(what);
        form->N11->trigger();
        makeWritable(what);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{"File access denied."});
        EXPECT_EQ(readBytes(file), before);
        EXPECT_EQ(ChangeMark, 555);
    }
}

TEST_F(FileCommands, DialogsRememberTheLastConfirmedName)
{
    openRecords(kThree);
    const std::string other = path("other.txt");
    platform::file_dialog_seam::answerNext(other);
    form->N5->trigger();
    form->N2->trigger();  // cancelled
    form->N5->trigger();  // cancelled
    const auto& shown = platform::file_dialog_seam::shown();
    // Four dialogs: the open inside openRecords, the confirmed Save As, then the two cancelled
    // ones. Each dialog keeps its own name, and cancelling does not erase it.
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[1].initialName, "");  // the save dialog starts empty
    EXPECT_EQ(shown[2].initialName, path("records.txt"));
    EXPECT_EQ(shown[3].initialName, other);
    EXPECT_EQ(form->OpenDialog1->nameFilters().size(), 2);
    EXPECT_EQ(form->OpenDialog1->nameFilters()[0].toStdString(), "текстовые(*.txt) (*.txt)");
    EXPECT_EQ(form->SaveDialog1->nameFilters()[0].toStdString(), "текстовый файл(*.txt) (*.txt)");
    EXPECT_EQ(form->SaveDialog1->nameFilters()[1].toStdString(), "все файлы (*)");
}

// The real open dialog, answered by typing a name into it.
TEST_F(FileCommands, RealOpenDialogLoadsTheTypedFile)
{
    // Written directly, since openRecords would answer its dialog through the seam that is
    // switched off here.
    writeBytes(path("records.txt"), fileBytes(kThree));
    platform::file_dialog_seam::intercept(false);
    bool sawDialog = false;
    // Must be queued before the trigger, which blocks in the dialog's own event loop until it
    // closes; the timer fires inside that loop. A failed ASSERT leaves only the lambda, so
    // sawDialog tells the test whether the dialog was found.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        sawDialog = true;
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_EQ(dialog->nameFilters().size(), 2);
        dialog->selectFile(QString::fromStdString(path("records.txt")));
        // QFileDialog makes accept() protected, while it is public in QDialog; the call is
        // virtual, so the file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept();
    });
    form->N2->trigger();
    EXPECT_TRUE(sawDialog);
    EXPECT_EQ(RecordCount, 3);
    EXPECT_EQ(CurrentFileName, path("records.txt"));
}

namespace {

// What another program does to the opened file between Open and Save.
void appendBytes(const std::string& file, const std::string& bytes)
{
    writeBytes(file, readBytes(file) + bytes);
}

}  // namespace

// Another program changes the opened file (a file of whole records) before Save: Save asks
// first whether to replace another program's file, then, where the file holds bytes the
// table cannot give back now, about those. No to either writes nothing.
TEST_F(FileCommands, SaveOfAFileChangedSinceAsksBothQuestionsInTurn)
{
    const std::string file = path("records.txt");
    const std::string moved = path("moved.txt");
    struct Case {
        const char* name;
        std::function<void()> change;
        std::vector<int> answers;  // each question's, in turn
        std::vector<std::string> questions;
        bool written;
    };
    const std::string elsewhere = "Файл «records.txt» был изменён другой программой. Заменить его?";
    const std::string lost = notAllRecordsQuestion("records.txt").toStdString();
    const auto grown = [&] { appendBytes(file, "tail"); };
    const auto replaced = [&] {
        writeBytes(moved, fileBytes(kThree) + "other program's tail");
        support::putInPlace(moved, file);
    };
    const auto wholeRecordsAdded = [&] { appendBytes(file, fileBytes({kKefir})); };
    const auto pastCapacity = [&] {
        std::string bytes = fileBytes(kThree);
        bytes[21] = 11;  // the quantity's length byte: its field holds 10
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a later modification time
        writeBytes(file, bytes);
    };
    const Case cases[] = {
        {"grown by a remainder, No to the first", grown, {platform::mrNo}, {elsewhere}, false},
        {"grown by a remainder, No to the second", grown, {platform::mrYes, platform::mrNo}, {elsewhere, lost}, false},
        {"grown by a remainder, the close box on the first", grown, {platform::mrCancel}, {elsewhere}, false},
        {"grown by a remainder, the close box on the second", grown, {platform::mrYes, platform::mrCancel},
         {elsewhere, lost}, false},
        {"grown by a remainder, Yes to both", grown, {platform::mrYes, platform::mrYes}, {elsewhere, lost}, true},
        {"replaced by another file", replaced, {platform::mrYes, platform::mrNo}, {elsewhere, lost}, false},
        {"a length byte past its field, the same size", pastCapacity, {platform::mrYes, platform::mrNo},
         {elsewhere, lost}, false},
        {"whole records added", wholeRecordsAdded, {platform::mrYes}, {elsewhere}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openRecords(kThree);
        addOnThePage(form, kKefir);
        c.change();
        const std::string before = readBytes(file);
        platform::message_seam::shown().clear();
        for (int a : c.answers)
            platform::message_seam::answerNext(a);
        form->N11->trigger();
        EXPECT_EQ(boxTexts(), c.questions);
        if (c.written) {
            EXPECT_EQ(readBytes(file), fileBytes({kThree[0], kThree[1], kThree[2], kKefir}));
            EXPECT_EQ(ChangeMark, 0);
        } else {
            EXPECT_EQ(readBytes(file), before);
            EXPECT_EQ(ChangeMark, 55);
        }
        core::DocumentTestAccess::setChangeMark(TableDocument, 0);
    }
}

// The opened file held a remainder; another program since cut it to whole records, or put a
// pipe or a link to a device in its place (where the system has them). Save asks whether to
// replace another program's file and no more: the check reads no pipe and waits for none.
TEST_F(FileCommands, SaveOfAFileThatHeldARemainderAndIsNoLongerSuchAFile)
{
    const std::string file = path("records.txt");
    struct Case {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> boxes;
        bool written;
    };
    const std::string elsewhere = "Файл «records.txt» был изменён другой программой. Заменить его?";
    std::vector<Case> cases = {
        {"cut to whole records", [&] { writeBytes(file, fileBytes(kThree)); }, {elsewhere}, true},
    };
    if (support::hasFifos())
        cases.push_back({"a pipe",
                         [&] {
                             ASSERT_TRUE(fs::remove(pathOf(file)));
                             support::makeFifo(file);
                         },
                         {elsewhere, "File access denied."},
                         false});
    if (support::symlinksFollowed())
        cases.push_back({"a link to a device",
                         [&] {
                             ASSERT_TRUE(fs::remove(pathOf(file)));
                             fs::create_symlink("/dev/zero", pathOf(file));
                         },
                         {elsewhere, "File access denied."},
                         false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(pathOf(file));
        writeBytes(file, fileBytes(kThree) + "tail");
        open(file);
        addOnThePage(form, kKefir);
        c.change();
        platform::message_seam::shown().clear();
        platform::message_seam::answerNext(platform::mrYes);
        form->N11->trigger();
        EXPECT_EQ(boxTexts(), c.boxes);
        if (c.written) {
            EXPECT_EQ(readBytes(file), fileBytes({kThree[0], kThree[1], kThree[2], kKefir}));
        }
        EXPECT_EQ(ChangeMark, c.written ? 0 : 55);
        core::DocumentTestAccess::setChangeMark(TableDocument, 0);
        platform::message_seam::shown().clear();
    }
}

// Save As onto the opened file under another of its names (a hard link, and a symbolic one
// where a save follows it), after another program gave it a remainder since it was read:
// asked, and No writes nothing through either name.
TEST_F(FileCommands, SaveAsThroughALinkOntoAFileGrownSinceAsks)
{
    const std::string file = path("records.txt");
    std::vector<std::string> names{path("hard.txt")};
    openRecords(kThree);
    fs::create_hard_link(pathOf(file), pathOf(names.back()));
    if (support::symlinksFollowed()) {
        names.push_back(path("soft.txt"));
        fs::create_symlink(pathOf(file), pathOf(names.back()));
    }
    addOnThePage(form, kKefir);
    appendBytes(file, "tail");  // rewritten in place: the hard link sees it too
    const std::string before = readBytes(file);
    for (const std::string& target : names) {
        SCOPED_TRACE(target);
        platform::message_seam::shown().clear();
        platform::message_seam::answerNext(platform::mrNo);
        platform::file_dialog_seam::answerNext(target);
        form->N5->trigger();
        EXPECT_EQ(platform::message_seam::shown().size(), 1u);
        EXPECT_EQ(readBytes(file), before);
        EXPECT_EQ(ChangeMark, 55);
    }
}

// The file opened held a remainder and has another name (a hard link); another program then
// puts a new file under the opened name. Save As onto the other name still replaces the file
// that was opened, and asks as before.
TEST_F(FileCommands, SaveAsOntoTheOpenedFileUnderTheNameItKeptAsks)
{
    const std::string file = path("records.txt");
    const std::string link = path("link.txt");
    const std::string moved = path("moved.txt");
    const std::string bytes = fileBytes(kThree) + "tail";
    writeBytes(file, bytes);
    fs::create_hard_link(pathOf(file), pathOf(link));
    open(file);
    addOnThePage(form, kKefir);
    writeBytes(moved, fileBytes(kThree));
    support::putInPlace(moved, file);  // another program's new file

    platform::message_seam::shown().clear();
    platform::message_seam::answerNext(platform::mrNo);
    platform::file_dialog_seam::answerNext(link);
    form->N5->trigger();
    EXPECT_EQ(boxTexts(), std::vector<std::string>{notAllRecordsQuestion("link.txt").toStdString()});
    EXPECT_EQ(readBytes(link), bytes);
    EXPECT_EQ(ChangeMark, 55);
}
