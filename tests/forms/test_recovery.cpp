// Unsaved changes through the real window: journaled as the commands run, offered again at the
// next start after the window ended without saving them, and a Save that notices another
// writer. A window "ends without saving" here by being destroyed with its changes: its journal
// stays, its lock let go, as after a crash.
#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QTextDocument>
#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include "app/termination.h"
#include "help/chm_file.h"
#endif

#include "support/document_access.h"
#include "support/journal_steps.h"
#include "core/errors.h"
#include "core/journal.h"
#include "platform/change_journal.h"
#include "recovery_fixture.h"
#include "platform/application_title.h"
#include "platform/long_work.h"

namespace {

namespace fs = std::filesystem;
using support::pathOf;

// Yes shows the table as it was, with the name and the mark; No removes the journal; the
// close box leaves it for the next start. The question names the file and the time.
TEST_F(Recovery, TheQuestionAtStartAndItsAnswers)
{
    struct Case {
        int answer;
        bool recovered;
        std::size_t journalsLeft;
    };
    for (const Case c : {Case{platform::mrCancel, false, 1}, Case{platform::mrNo, false, 0},
                         Case{platform::mrYes, true, 1}}) {
        const State before = editAndEnd();
        ASSERT_NE(ChangeMark, 0);
        const qint64 endedAt = QDateTime::currentMSecsSinceEpoch();
        restart();
        platform::message_seam::shown().clear();
        platform::message_seam::answerNext(c.answer);
        EXPECT_EQ(form->RecoverChanges(), c.recovered) << c.answer;

        ASSERT_EQ(platform::message_seam::shown().size(), 1u);
        const auto& box = platform::message_seam::shown()[0];
        EXPECT_EQ(box.kind, QStringLiteral("question"));
        EXPECT_EQ(box.caption, platform::applicationTitle());
        // The last change came just before the window ended: that minute or the one before.
        const auto expected = [](qint64 ms) {
            return QStringLiteral("Найдены несохранённые изменения файла «records.txt» от %1. Восстановить их?")
                .arg(QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("dd.MM.yyyy hh:mm")));
        };
        EXPECT_TRUE(box.text == expected(endedAt) || box.text == expected(endedAt - 60'000)) << box.text.toStdString();
        EXPECT_EQ(journals().size(), c.journalsLeft) << c.answer;
        if (c.recovered) {
            EXPECT_EQ(state(), before);
            EXPECT_EQ(ChangeMark, 555);
            EXPECT_EQ(form->ComboBox1->Count(), RecordCount);
            EXPECT_EQ(utf8(form->StringGrid1->Cells(0, 0)), "Наименование товара");
            // The window goes on journaling the recovered table.
            restart();
            platform::message_seam::answerNext(platform::mrYes);
            EXPECT_TRUE(form->RecoverChanges());
            EXPECT_EQ(state(), before);
        } else {
            EXPECT_EQ(RecordCount, 0);
            EXPECT_EQ(CurrentFileName, "");
        }
        // Clean for the next case: the window closes without keeping anything.
        if (ChangeMark != 0)
            platform::message_seam::answerNext(platform::mrNo);
        form->close();
        ResetUnit1State();
        restart();
        platform::message_seam::shown().clear();
        if (c.answer == platform::mrCancel) {
            platform::message_seam::answerNext(platform::mrNo);
            EXPECT_FALSE(form->RecoverChanges());
        }
        EXPECT_TRUE(journals().empty()) << c.answer;
    }
}

// A saved window leaves no journal; several windows that ended leave one question a start,
// for the newest; a live window's journal is never offered, and a damaged one is set aside.
TEST_F(Recovery, OneQuestionAStartAndOnlyForGoneWindows)
{
    openRecords(kThree);
    add({"Первый", "1", "1", "", ""});
    form->N11->trigger();
    form->close();  // saved: nothing to ask
    restart();
    EXPECT_FALSE(form->RecoverChanges());
    EXPECT_TRUE(platform::message_seam::shown().empty());

    // Two windows end with changes, the second later.
    for (const char* name : {"Старое", "Новое"}) {
        add({name, "1", "1", "", ""});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        restart();
    }
    writeBytes(stateFolder() + "/damaged.journal", "not a journal at all");
    // A live window with a change of its own.
    core::Journal live(stateFolder());
    const std::string texts[5] = {cp("Живое"), "1", "1", "", ""};
    journal_steps::add(live, {texts[0], texts[1], texts[2], texts[3], texts[4]});
    ASSERT_EQ(journals().size(), 4u);

    for (const char* expected : {"Новое", "Старое"}) {
        platform::message_seam::shown().clear();
        platform::message_seam::answerNext(platform::mrYes);
        EXPECT_TRUE(form->RecoverChanges()) << expected;
        ASSERT_EQ(platform::message_seam::shown().size(), 1u) << expected;
        EXPECT_EQ(platform::message_seam::shown()[0].text,
                  QStringLiteral("Найдены несохранённые изменения файла «без имени» от %1. Восстановить их?")
                      .arg(QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm"))));
        EXPECT_EQ(RecordCount, 1);
        EXPECT_EQ(cell(0, 1), expected);
        EXPECT_TRUE(std::filesystem::exists(stateFolder() + "/damaged.journal.broken"));
        platform::message_seam::answerNext(platform::mrNo);  // not to be kept after all
        form->close();
        restart();
    }
    platform::message_seam::shown().clear();
    EXPECT_FALSE(form->RecoverChanges());  // only the live window's is left
    EXPECT_TRUE(platform::message_seam::shown().empty());
    EXPECT_EQ(journals().size(), 1u);
}

// Save asks before it replaces a file that another program changed since it was opened or
// saved here; a touch, or this window's own save, is no change.
TEST_F(Recovery, SaveNoticesAnotherWriter)
{
    const std::string file = path("records.txt");
    openRecords(kThree);
    form->StringGrid1->setCells(0, 1, cp("Кефир"));
    const std::string mine = fileBytes({{"Кефир", "2", "3,5", "1", "Простоквашино"}, kThree[1], kThree[2]});

    // A touch, then this window's own saves: no question.
    fs::last_write_time(pathOf(file), fs::file_time_type::clock::now());
    form->N11->trigger();
    form->N11->trigger();
    EXPECT_TRUE(platform::message_seam::shown().empty());
    EXPECT_EQ(readBytes(file), mine);

    // Another writer: the same size, other records.
    const std::string theirs = fileBytes({kThree[2], kThree[1], kThree[0]});
    struct Case {
        int answer;
        std::string after;
    };
    for (const Case& c : {Case{platform::mrNo, theirs}, Case{platform::mrCancel, theirs}, Case{platform::mrYes, mine}}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a later modification time
        writeBytes(file, theirs);
        core::DocumentTestAccess::setChangeMark(TableDocument, 555);
        platform::message_seam::shown().clear();
        platform::message_seam::answerNext(c.answer);
        form->N11->trigger();
        ASSERT_EQ(platform::message_seam::shown().size(), 1u) << c.answer;
        const auto& box = platform::message_seam::shown()[0];
        EXPECT_EQ(box.kind, QStringLiteral("prompt"));
        EXPECT_EQ(box.caption, QStringLiteral("Warning"));
        EXPECT_EQ(box.text, QStringLiteral("Файл «records.txt» был изменён другой программой. Заменить его?"));
        EXPECT_EQ(readBytes(file), c.after) << c.answer;
        EXPECT_EQ(ChangeMark, c.answer == platform::mrYes ? 0 : 555) << c.answer;
    }
}

// Every kind of box shows its text as written: a file name with a tag and an ampersand in it
// keeps both, and no part of the sentence turns bold.
TEST_F(Recovery, EveryBoxShowsItsTextAsWritten)
{
#ifndef _WIN32
    const QString name = QStringLiteral("цены <b>опт & розница.txt");
#else  // Windows takes no '<' or '>' in a name: an entity, which markup would turn into one
    const QString name = QStringLiteral("цены &lt;b&gt;опт & розница.txt");
#endif
    const std::string file = dir.filePath(name).toStdString();
    const auto openIt = [&] {
        writeBytes(file, fileBytes(kThree));
        open(file);
        ASSERT_EQ(RecordCount, 3);
    };
    const auto endWithChanges = [&] {
        openIt();
        add({"Кефир", "3", "70", "2", ""});
        restart();
    };
    const auto recover = [&] { form->RecoverChanges(); };
    struct Case {
        const char* box;
        QMessageBox::Icon icon;
        std::function<void()> prepare;  // boxes answered by the seam
        std::function<void()> show;     // the box shown for real
        QString text;                   // the whole text, or the part of it with the name
    };
    const Case cases[] = {
        {"the recovery question", QMessageBox::Question, endWithChanges, recover,
         QStringLiteral("файла «%1» от ").arg(name)},
        {"the plain box of changes that cannot come back", QMessageBox::NoIcon,
         [&] {
             endWithChanges();
             removeCopies();
             writeBytes(file, fileBytes({kThree[1]}));
         },
         recover, QStringLiteral("файла «%1» от ").arg(name)},
        {"the warning prompt of the lost update", QMessageBox::Warning,
         [&] {
             openIt();
             form->StringGrid1->setCells(0, 1, cp("Кефир"));
             core::DocumentTestAccess::setChangeMark(TableDocument, 555);
             std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a later modification time
             writeBytes(file, fileBytes({kThree[2], kThree[1], kThree[0]}));
         },
         [&] { form->N11->trigger(); },
         QStringLiteral("Файл «%1» был изменён другой программой. Заменить его?").arg(name)},
        {"the warning prompt of bytes the table does not keep", QMessageBox::Warning,
         [&] {
             writeBytes(file, fileBytes(kThree) + "tail");
             open(file);
             add({"Кефир", "3", "70", "2", ""});
         },
         [&] { form->N11->trigger(); },
         QStringLiteral("В файле «%1» есть данные, которые таблица не хранит").arg(name)},
        {"the error box", QMessageBox::Critical, [] {},
         [&] { platform::guarded([&] { throw core::Exception(platform::fromQt(name)); }); }, name + u'.'},
    };
    for (const Case& c : cases) {
        fresh();
        c.prepare();
        const SeenBox seen = realBox(c.show);
        EXPECT_EQ(seen.icon, c.icon) << c.box;
        EXPECT_EQ(seen.format, Qt::PlainText) << c.box;
        EXPECT_TRUE(seen.shown.contains(c.text)) << c.box << ": " << seen.shown.toStdString();
    }
}

// Enter gives each question its default: the lost-update question keeps the other program's
// file, the unsaved-changes prompt saves, the recovery question brings the changes back.
TEST_F(Recovery, EnterGivesEachQuestionItsDefault)
{
    const std::string file = path("records.txt");
    const std::string theirs = fileBytes({kThree[2], kThree[1], kThree[0]});
    struct Case {
        const char* question;
        std::function<void()> prepare;  // boxes answered by the seam
        std::function<void()> ask;      // the question shown for real
        const char* defaultButton;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"the lost-update question",
         [&] {
             openRecords(kThree);
             form->StringGrid1->setCells(0, 1, cp("Кефир"));
             core::DocumentTestAccess::setChangeMark(TableDocument, 555);
             std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a later modification time
             writeBytes(file, theirs);
         },
         [&] { form->N11->trigger(); }, "&No",
         [&] {
             EXPECT_EQ(readBytes(file), theirs) << "the other program's file was replaced";
             EXPECT_EQ(ChangeMark, 555);
         }},
        {"the question about bytes the table does not keep",
         [&] {
             writeBytes(file, fileBytes(kThree) + "tail");
             open(file);
             add({"Кефир", "3", "70", "2", ""});
         },
         [&] { form->N11->trigger(); }, "&No",
         [&] {
             EXPECT_EQ(readBytes(file), fileBytes(kThree) + "tail");
             EXPECT_EQ(ChangeMark, 55);
         }},
        {"the unsaved-changes prompt",
         [&] {
             openRecords(kThree);
             add({"Кефир", "3", "70", "2", ""});
             platform::file_dialog_seam::answerNext(path("saved.txt"));  // Save As
             platform::file_dialog_seam::answerNext(std::nullopt);        // then no Open
         },
         [&] { form->N2->trigger(); }, "&Yes",
         [&] { EXPECT_EQ(readBytes(path("saved.txt")), fileBytes({kThree[0], kThree[1], kThree[2], {"Кефир", "3", "70", "2", ""}})); }},
        {"the recovery question",
         [&] {
             openRecords(kThree);
             add({"Кефир", "3", "70", "2", ""});
             restart();
         },
         [&] { form->RecoverChanges(); }, "&Yes",
         [&] {
             EXPECT_EQ(RecordCount, 4);
             EXPECT_EQ(cell(0, 4), "Кефир");
         }},
    };
    for (const Case& c : cases) {
        fresh();
        c.prepare();
        const SeenBox seen = realBox(c.ask, [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); });
        EXPECT_EQ(seen.defaultButton.toStdString(), c.defaultButton) << c.question;
        c.check();
    }
}

#ifndef _WIN32  // The help file is read by the help viewer's library, which is Linux's.
// The help page about recovery names each answer by the caption its button shows.
TEST_F(Recovery, TheHelpPageNamesTheAnswersAsTheBoxesShowThem)
{
    QStringList captions;  // as they read on screen: the access key's mark is not shown
    for (const auto& ask : std::initializer_list<std::function<void()>>{
             [] { platform::MessageDlgQuestion(cp("Восстановить?")); },
             [] { platform::MessageDlgYesNo(cp("Заменить?")); }})
        for (const QString& button : realBox(ask).buttons)
            captions << QString(button).remove(u'&');
    ASSERT_FALSE(captions.isEmpty());

    help::ChmFile help(QString::fromUtf8(SNEDAR_BIN_DIR "/Помощь/Help.chm"));
    const auto page = help.read("recovery.htm");
    ASSERT_TRUE(page);
    QTextDocument shown;
    shown.setHtml(help.decodeHtml(*page));
    // An answer opens a list item ("Yes — ..."), or is quoted after "ответ".
    static const QRegularExpression answer(QStringLiteral("^(\\S+) — |[Оо]твет «([^»]+)»"),
                                           QRegularExpression::MultilineOption);
    QStringList named;
    for (auto it = answer.globalMatch(shown.toPlainText()); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        named << match.captured(1) + match.captured(2);
    }
    for (const QString& name : named)
        EXPECT_TRUE(captions.contains(name)) << name.toStdString() << " is no button of the boxes";
    EXPECT_TRUE(named.contains(QStringLiteral("Yes")) && named.contains(QStringLiteral("No")))
        << named.join(u' ').toStdString();
}
#endif

// A journal that cannot be written is said once a run, and the window goes on.
TEST_F(Recovery, AJournalThatCannotBeWrittenIsSaidOnce)
{
    openRecords(kThree);
    core::FileCalls full;
    full.write = [](int, const void*, std::size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    form->Journal->useCalls(full);
    add({"Кефир", "3", "70", "2", ""});
    add({"Творог", "1", "200", "1", ""});
    typeIntoGrid(0, 1, "Ряженка");
    EXPECT_EQ(boxTexts(),
              std::vector<std::string>{"Не удаётся сохранять изменения для восстановления: Disk full"});
    EXPECT_EQ(RecordCount, 5);
    EXPECT_EQ(cell(0, 5), "Творог");
    EXPECT_TRUE(journals().empty());
    form->Journal->useCalls(core::FileCalls::system());
}

// A second after the last change the journal is made durable, on a thread of its own, so that
// the window never waits on a busy disk.
TEST_F(Recovery, TheJournalIsMadeDurableAfterASecondWithoutChanges)
{
    // A new table: no file is copied beside the journal, which would make it durable at once.
    std::atomic<int> syncs{0}, onTheWindowsThread{0};
    const auto window = std::this_thread::get_id();
    core::FileCalls calls;
    calls.fdatasync = [&](int fd) {
        if (!support::journalIn(stateFolder(), fd).empty()) {
            ++syncs;
            if (std::this_thread::get_id() == window)
                ++onTheWindowsThread;
        }
        return core::FileCalls::system().fdatasync(fd);
    };
    form->Journal->useCalls(calls);
    add({"Кефир", "3", "70", "2", ""});
    const auto changed = std::chrono::steady_clock::now();
    EXPECT_EQ(syncs, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return syncs > 0; }, 5000));
    EXPECT_GE(std::chrono::steady_clock::now() - changed, std::chrono::milliseconds(900));
    QTest::qWait(100);
    EXPECT_EQ(onTheWindowsThread, 0);
    form->Journal->useCalls(core::FileCalls::system());
}

#ifndef _WIN32  // Linux's signals: Windows ends a program with the session, or without a word.
// Asked to end (SIGTERM, SIGHUP), the program makes its journal durable first, then ends as the
// signal ends it; the changes come back at the next start.
TEST_F(Recovery, ASignalToEndLeavesTheChangesForTheNextStart)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    openRecords(kThree);
    for (const int signal : {SIGTERM, SIGHUP}) {
        EXPECT_EXIT(
            {
                // A flush of the journal leaves a mark the test can see after the end.
                const std::string mark = path("synced");
                static core::FileCalls calls;
                calls.fdatasync = [mark](int fd) {
                    ::close(::open(mark.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
                    return ::fdatasync(fd);
                };
                form->Journal->useCalls(calls);
                add({"Кефир", "3", "70", "2", ""});
                app::syncJournalOnTermination();
                std::raise(signal);
                for (int i = 0; i < 500; ++i) {
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                std::_Exit(0);
            },
            ::testing::KilledBySignal(signal), "");
        EXPECT_TRUE(std::filesystem::exists(path("synced"))) << "the journal was not made durable first";
        std::filesystem::remove(path("synced"));
        const auto gone = core::abandonedJournals(stateFolder());
        ASSERT_EQ(gone.size(), 1u) << signal;
        const core::Recovered recovered = core::recover(gone[0].path);
        EXPECT_EQ(recovered.recordCount, 4) << signal;
        EXPECT_EQ(utf8(recovered.table.cell(0, 4)), "Кефир") << signal;
        core::removeJournal(gone[0].path);
    }
}
#endif

// Whatever happens to the file between the Open and the first change, and an Open given up
// after No to the unsaved-changes question, the table the window keeps is what comes back.
TEST_F(Recovery, TheTableTheWindowKeepsIsWhatComesBack)
{
    struct Case {
        const char* what;
        std::function<void()> beforeChanges;
    };
    const Case cases[] = {
        {"the file touched before the first change",
         [&] {
             fs::last_write_time(pathOf(path("records.txt")), fs::file_time_type::clock::now() + std::chrono::seconds(5));
         }},
        {"the file rewritten before the first change",
         [&] { writeBytes(path("records.txt"), fileBytes({kThree[1]})); }},
        {"No to saving, then the Open cancelled",
         [&] {
             add({"Кефир", "3", "70", "2", ""});
             platform::message_seam::answerNext(platform::mrNo);
             platform::file_dialog_seam::answerNext(std::nullopt);
             form->N2->trigger();
         }},
    };
    for (const Case& c : cases) {
        openRecords(kThree);
        c.beforeChanges();
        platform::message_seam::shown().clear();
        add({"Творог", "1", "200", "1", ""});
        form->ComboBox1->setItemIndex(RecordCount - 1);
        form->Bt_Delete->click();
        add({"Сметана", "2", "150", "1", ""});
        EXPECT_TRUE(boxTexts().empty()) << c.what;
        const State before = state();
        restart();
        platform::message_seam::shown().clear();
        platform::message_seam::answerNext(platform::mrYes);
        EXPECT_TRUE(form->RecoverChanges()) << c.what;
        EXPECT_EQ(state(), before) << c.what;
        platform::message_seam::answerNext(platform::mrNo);
        form->close();
        ResetUnit1State();
        restart();
        platform::message_seam::shown().clear();
    }
}

// The journal names the file, not what it held beside its records: after a recovery, Save
// asks as the file on disk then is. So it does without one when another program changed the
// file since it was read: the file is read again to tell.
TEST_F(Recovery, AfterARecoveryOrAnotherWriterSaveReadsTheFileToTellWhatItHolds)
{
    const std::string file = path("records.txt");
    const std::string question =
        "В файле «records.txt» есть данные, которые таблица не хранит: при сохранении они пропадут. Заменить его?";
    const std::string changed = "Файл «records.txt» был изменён другой программой. Заменить его?";
    struct Case {
        const char* name;
        std::string opened;  // the file as opened
        bool recovered;      // else another program writes `onDisk` over it
        std::string onDisk;
        std::vector<std::string> boxes;  // each answered No
    };
    const std::string whole = fileBytes(kThree);
    const std::string notAll = fileBytes(kThree) + "tail";
    const Case cases[] = {
        {"recovered, a remainder in the file", notAll, true, notAll, {question}},
        {"recovered, whole records", whole, true, whole, {}},
        {"records made into more by another program", whole, false, notAll, {changed, question}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        writeBytes(file, c.opened);
        open(file);
        add({"Кефир", "3", "70", "2", ""});
        if (c.recovered) {
            restart();
            platform::message_seam::answerNext(platform::mrYes);
            ASSERT_TRUE(form->RecoverChanges());
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a later modification time
            writeBytes(file, c.onDisk);
        }
        platform::message_seam::shown().clear();
        if (!c.boxes.empty())
            platform::message_seam::answerNext(c.boxes.size() == 1 ? platform::mrNo : platform::mrYes);
        if (c.boxes.size() == 2)
            platform::message_seam::answerNext(platform::mrNo);
        form->N11->trigger();
        EXPECT_EQ(boxTexts(), c.boxes);
        if (c.boxes.empty())
            EXPECT_EQ(readBytes(file), fileBytes({kThree[0], kThree[1], kThree[2], {"Кефир", "3", "70", "2", ""}}));
        else
            EXPECT_EQ(readBytes(file), c.onDisk);
    }
}

// A recovered window goes on as the one that ended would have: Save asks when another program
// changed the file since; the old journal stays while the new one cannot be written.
TEST_F(Recovery, AfterARecovery)
{
    openRecords(kThree);
    add({"Кефир", "3", "70", "2", ""});
    restart();
    const std::string theirs = fileBytes({kThree[2], kThree[1], kThree[0], {"Чужое", "1", "1", "", ""}});
    writeBytes(path("records.txt"), theirs);
    platform::message_seam::answerNext(platform::mrYes);
    ASSERT_TRUE(form->RecoverChanges());
    platform::message_seam::shown().clear();
    platform::message_seam::answerNext(platform::mrNo);
    form->N11->trigger();
    EXPECT_EQ(boxTexts(),
              std::vector<std::string>{"Файл «records.txt» был изменён другой программой. Заменить его?"});
    EXPECT_EQ(readBytes(path("records.txt")), theirs);

    restart();  // ends again, its journal holding the recovered table
    core::FileCalls full;
    full.write = [](int, const void*, std::size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    form->Journal->useCalls(full);
    platform::message_seam::answerNext(platform::mrYes);
    ASSERT_TRUE(form->RecoverChanges());
    form->Journal->useCalls(core::FileCalls::system());
    EXPECT_EQ(journals().size(), 1u) << "the only journal of the changes was removed";
    restart();
    platform::message_seam::answerNext(platform::mrYes);
    EXPECT_TRUE(form->RecoverChanges());
    EXPECT_EQ(cell(0, 4), "Кефир");
}

}  // namespace

// Yes brings the history back with the table: Отменить takes back the changes made before
// the crash one by one, past the file as last saved down to the file as opened, and Повторить
// what was undone then, also a step undone past the save.
TEST_F(Recovery, TheHistoryComesBackWithTheTable)
{
    openRecords(kThree);
    const State opened = state();
    add({"Кефир", "3", "70", "2", ""});
    form->N11->trigger();  // saved: the journal starts afresh
    std::vector<State> states{state()};
    const auto step = [&](const std::function<void()>& command) {
        command();
        states.push_back(state());
    };
    step([&] { form->N10->trigger(); });
    step([&] { typeIntoGrid(4, 2, "Новый производитель"); });
    step([&] {
        form->ComboBox1->setItemIndex(0);
        form->Bt_Delete->click();
    });
    step([&] { add({"Творог", "1", "200", "1", ""}); });
    form->N12->trigger();  // the Add undone: to redo after the crash
    ASSERT_EQ(state(), states[3]);

    restart();
    platform::message_seam::answerNext(platform::mrYes);
    ASSERT_TRUE(form->RecoverChanges());
    EXPECT_EQ(state(), states[3]);
    EXPECT_EQ(form->N12->text().toStdString(), "Отменить удаление");
    EXPECT_EQ(form->N13->text().toStdString(), "Повторить добавление");
    form->N13->trigger();
    EXPECT_EQ(state(), states[4]);
    for (int i = 3; i >= 0; --i) {
        form->N12->trigger();
        EXPECT_EQ(state(), states[static_cast<std::size_t>(i)]) << i;
    }
    EXPECT_EQ(ChangeMark, 0) << "back at the file as last saved";
    form->N12->trigger();
    EXPECT_EQ(state(), opened) << "the Add before the save was not undone";
    EXPECT_FALSE(form->N12->isEnabled()) << "back at the file as opened";
    EXPECT_NE(ChangeMark, 0);
    form->N13->trigger();
    EXPECT_EQ(ChangeMark, 0);

    // Undone past the save, the journal holds the step whole: after a crash it is redone.
    form->N11->trigger();
    add({"Сметана", "2", "150", "1", ""});
    form->N11->trigger();
    const State saved = state();
    form->N12->trigger();
    const State undone = state();
    restart();
    platform::message_seam::answerNext(platform::mrYes);
    ASSERT_TRUE(form->RecoverChanges());
    EXPECT_EQ(state(), undone);
    form->N13->trigger();
    EXPECT_EQ(state(), saved);
    EXPECT_EQ(ChangeMark, 0) << "the table as last saved";
    platform::message_seam::answerNext(platform::mrNo);
}

namespace {

// A long journal is replayed as an Open reads a big file: past a short while a progress dialog
// shows, and its Отмена leaves the journal, whole, for the next start.
TEST_F(Recovery, ALongReplayShowsProgressAndItsCancelKeepsTheJournal)
{
    openRecords(kThree);
    for (int i = 0; i < 30; ++i)
        (i % 2 == 0 ? form->N10 : form->C1)->trigger();
    typeIntoGrid(0, 1, "Последнее");
    const State before = state();
    restart();

    platform::long_work_seam::setSliceDelay(std::chrono::milliseconds(30));
    bool shown = false;
    auto* timer = new QTimer(form);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, form, [&] {
        auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || shown)
            return;
        shown = true;
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            QTest::mouseClick(button, Qt::LeftButton);
    });
    timer->start();
    platform::message_seam::answerNext(platform::mrYes);
    EXPECT_FALSE(form->RecoverChanges());
    timer->stop();
    platform::long_work_seam::setSliceDelay(std::chrono::milliseconds(0));
    EXPECT_TRUE(shown) << "no progress dialog";
    EXPECT_EQ(RecordCount, 0) << "a cancelled replay changed the window";
    ASSERT_EQ(journals().size(), 1u) << "the cancel did not keep the journal";

    platform::message_seam::answerNext(platform::mrYes);
    ASSERT_TRUE(form->RecoverChanges());
    EXPECT_EQ(state(), before);
}

}  // namespace
