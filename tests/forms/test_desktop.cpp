// What a desktop program is expected to do, through the real window: a file given at start
// or dropped on the window, the standard keys, the dialogs' folder across runs, and what a
// screen reader is told.
#include <QAccessible>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QTabBar>
#include <QUrl>
#include <set>
#ifndef _WIN32
#include <csignal>
#endif

#include "form_fixture.h"
#include "forms/command_line.h"
#include "platform/desktop.h"
#include "platform/winapi.h"

namespace {

const std::vector<Record> kTwo = {
    {"Молоко", "2", "3,5", "1", "Простоквашино"},
    {"Хлеб", "1", "40", "", "Пекарня"},
};

class Desktop : public FormTest {
public:
    void showWindow()
    {
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    }

    std::size_t promptCount() const
    {
        std::size_t n = 0;
        for (const auto& box : platform::message_seam::shown())
            n += box.kind == QLatin1String("prompt");
        return n;
    }

    // Drags the URLs over the widget and drops them, as a file manager does; true when the
    // window took the drag.
    static bool drop(QWidget* target, const QList<QUrl>& urls)
    {
        QMimeData mime;
        mime.setUrls(urls);
        if (!urls.isEmpty())
            mime.setText(urls.front().toString());  // as file managers do: the edits would take it
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        const bool taken = enter.isAccepted();
        if (taken) {
            QDropEvent dropped(QPointF(at), enter.dropAction(), &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &dropped);
        }
        QTest::qWait(20);  // the file is opened once the drop is over
        return taken;
    }
};

}  // namespace

// ---- A file given at start -------------------------------------------------------------------

TEST(CommandLineArguments, OneOptionalFileHelpAndVersion)
{
    const QString cwd = QDir::currentPath();
    const std::string absolute = (QDir::rootPath() + QStringLiteral("tmp/Склад.txt")).toStdString();
    const struct {
        QStringList arguments;
        bool run;
        int exitCode;
        std::string file;
        const char* output;
    } cases[] = {
        {{"snedar"}, true, 0, "", ""},
        {{"snedar", QString::fromStdString(absolute)}, true, 0, absolute, ""},
        {{"snedar", "rel/a.txt"}, true, 0, (cwd + "/rel/a.txt").toStdString(), ""},
        {{"snedar", "--", "--odd.txt"}, true, 0, (cwd + "/--odd.txt").toStdString(), ""},
        {{"snedar", "a.txt", "b.txt"}, false, 2, "", "Usage: snedar [--help] [--version] [FILE]"},
        {{"snedar", "--bogus"}, false, 2, "", "Usage: snedar"},
        {{"snedar", "--version"}, false, 0, "", "snedar 1.0.0.1"},
        {{"snedar", "--help"}, false, 0, "", "[FILE]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const CommandLine line = parseCommandLine(c.arguments);
        EXPECT_EQ(line.run, c.run);
        EXPECT_EQ(line.exitCode, c.exitCode);
        EXPECT_EQ(line.file, c.file);
        EXPECT_NE(line.output.find(c.output), std::string::npos) << line.output;
    }
}

// The real program answers a wrong call on stderr without needing a display.
TEST(CommandLineArguments, ProgramRefusesASecondFileOnStderr)
{
    const struct {
        QStringList arguments;
        int exitCode;
        const char* out;
        const char* err;
    } cases[] = {
        {{"a.txt", "b.txt"}, 2, "", "Usage: snedar"},
        {{"--version"}, 0, "snedar 1.0.0.1", ""},
        // A letter outside the ANSI code page (1251 here) reaches the program whole, as the
        // name of a file that "Open with" gives it would.
        {{"--λ-файл"}, 2, "", "Unknown option 'λ-файл'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(SNEDAR_BIN_DIR "/snedar"), c.arguments);
        ASSERT_TRUE(program.waitForFinished(10000));
        EXPECT_EQ(program.exitCode(), c.exitCode);
        const QByteArray out = program.readAllStandardOutput(), err = program.readAllStandardError();
        EXPECT_TRUE(out.contains(c.out)) << out.toStdString();
        EXPECT_TRUE(err.contains(c.err)) << err.toStdString();
    }
}

TEST_F(Desktop, FileGivenAtStartOpensAsOpenWould)
{
    const std::string file = path("records.txt");
    writeBytes(file, fileBytes(kTwo));
    openFileGivenAtStart(*form, parseCommandLine({"snedar", QString::fromStdString(file)}).file);
    EXPECT_TRUE(platform::message_seam::shown().empty());
    EXPECT_EQ(RecordCount, 2);
    EXPECT_EQ(row(2), kTwo[1]);
    EXPECT_EQ(fields(), "Молоко|2|3,5|1|Простоквашино");
    EXPECT_EQ(form->ComboBox1->Count(), 2);
    EXPECT_EQ(CurrentFileName, file);

    // A file that is not there: the error box of Open, and the name kept for Save.
    const std::string missing = path("Нет.txt");
    openFileGivenAtStart(*form, missing);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"File not found."});
    EXPECT_EQ(CurrentFileName, missing);
    EXPECT_EQ(RecordCount, 2);
    form->N11->trigger();
    EXPECT_EQ(readBytes(missing), fileBytes(kTwo));
}

// ---- Drop ------------------------------------------------------------------------------------

TEST_F(Desktop, DroppedFileIsOpenedAfterTheUnsavedChangesQuestion)
{
    showWindow();
    const std::string file = path("Склад.txt");
    writeBytes(file, fileBytes(kTwo));
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(file));

    // Dropped on a field of the search page: opened at once, nothing unsaved.
    form->PageControl1->setCurrentWidget(form->TabSheet2);
    EXPECT_TRUE(drop(form->Edit3, {url}));
    EXPECT_EQ(RecordCount, 2);
    EXPECT_EQ(CurrentFileName, file);
    EXPECT_EQ(promptCount(), 0u);
    EXPECT_EQ(form->Edit3->Text(), cp("3,5"));  // the field did not take the URL as text

    // After an Add the question comes first; closing it keeps everything.
    form->PageControl1->setCurrentWidget(form->TabSheet3);
    form->Edit6->setText(cp("Сыр")), form->Edit7->setText(std::string("1")),
        form->Edit8->setText(std::string("2"));
    form->Bt_Add->click();
    ASSERT_EQ(RecordCount, 3);
    platform::message_seam::answerNext(platform::mrCancel);
    EXPECT_TRUE(drop(form->GroupBox2, {url}));
    EXPECT_EQ(promptCount(), 1u);
    EXPECT_EQ(RecordCount, 3);

    // "No": the dropped file replaces the table.
    platform::message_seam::answerNext(platform::mrNo);
    EXPECT_TRUE(drop(form->StringGrid1->viewport(), {url}));
    EXPECT_EQ(promptCount(), 2u);
    EXPECT_EQ(RecordCount, 2);
}

TEST_F(Desktop, DropOfAnythingButOneLocalFileIsIgnored)
{
    showWindow();
    const std::string a = path("a.txt"), b = path("b.txt");
    writeBytes(a, fileBytes(kTwo));
    writeBytes(b, fileBytes(kTwo));
    const struct {
        const char* what;
        QList<QUrl> urls;
    } cases[] = {
        {"two files",
         {QUrl::fromLocalFile(QString::fromStdString(a)), QUrl::fromLocalFile(QString::fromStdString(b))}},
        {"a folder", {QUrl::fromLocalFile(dir.path())}},
        {"a web address", {QUrl(QStringLiteral("https://example.org/a.txt"))}},
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(drop(form->TabSheet3, c.urls));
        EXPECT_EQ(RecordCount, 0);
        EXPECT_TRUE(CurrentFileName.empty());
    }
    EXPECT_TRUE(platform::message_seam::shown().empty());
}

// ---- Keys ------------------------------------------------------------------------------------

TEST_F(Desktop, MenuKeysRunTheirCommandsFromEveryControl)
{
    showWindow();
    std::vector<platform::WinExecLaunch> launches;
    platform::setWinExecObserver([&](const platform::WinExecLaunch& l) { launches.push_back(l); });
    const struct {
        QWidget* page;
        QWidget* control;
    } places[] = {
        {form->TabSheet1, form->StringGrid1}, {form->TabSheet2, form->ComboBox1->lineEdit()},
        {form->TabSheet2, form->Edit2},       {form->TabSheet3, form->Edit7},
        {form->TabSheet3, form->Bt_Add},
    };
    using Kind = platform::TFileDialog::Kind;
    for (const auto& place : places) {
        SCOPED_TRACE(place.control->objectName().toStdString());
        form->PageControl1->setCurrentWidget(place.page);
        place.control->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return place.control->hasFocus(); }, 2000));
        auto& dialogs = platform::file_dialog_seam::shown();
        dialogs.clear();

        QTest::keyClick(place.control, Qt::Key_O, Qt::ControlModifier);
        QTest::keyClick(place.control, Qt::Key_S,
                        Qt::ControlModifier);  // nothing opened yet: asks for a name
        QTest::keyClick(place.control, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_EQ(dialogs.size(), 3u);
        EXPECT_EQ(dialogs[0].kind, Kind::Open);
        EXPECT_EQ(dialogs[1].kind, Kind::Save);
        EXPECT_EQ(dialogs[2].kind, Kind::Save);

        // F1 runs Справка: it starts a viewer, or raises the one an earlier press started once
        // that one has registered.
        const std::size_t before = launches.size();
        HelpWnd = 0;
        QTest::keyClick(place.control, Qt::Key_F1);
        EXPECT_TRUE(launches.size() == before + 1 || (launches.size() == before && HelpWnd != 0));
    }
#ifndef _WIN32
    for (const auto& l : launches)
        if (l.pid > 0)
            ::kill(static_cast<pid_t>(l.pid), SIGKILL);
#endif
    // (On Windows the viewer is the system's, named by no process id; started here, away from
    // the program's folder, it finds no help file and ends. test_help_windows.cpp tests it.)
    platform::setWinExecObserver({});

    // The keys' errors reach the same error box as the menu's.
    platform::file_dialog_seam::answerNext(path("Нет.txt"));
    QTest::keyClick(form->Bt_Add, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"File not found."});

    QTest::keyClick(form->Bt_Add, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(form->isVisible());
}

TEST_F(Desktop, MenuShowsTheKeysBesideUnchangedCaptionsAndTakesNoKeyOfTheControls)
{
    const struct {
        platform::TMenuItem* item;
        const char* caption;
        const char* key;
    } items[] = {
        {form->N2, "Открыть", "Ctrl+O"},
        {form->N11, "Сохранить", "Ctrl+S"},
        {form->N5, "Сохранить как", "Ctrl+Shift+S"},
        {form->N6, "Выход", "Ctrl+Q"},
        {form->N7, "Справка", "F1"},
    };
    // Keys the edits, the name list and the grid answer to themselves.
    std::set<QKeySequence> own;
    for (auto key : {QKeySequence::Copy,
                     QKeySequence::Cut,
                     QKeySequence::Paste,
                     QKeySequence::Undo,
                     QKeySequence::Redo,
                     QKeySequence::SelectAll,
                     QKeySequence::Delete,
                     QKeySequence::DeleteStartOfWord,
                     QKeySequence::DeleteEndOfWord,
                     QKeySequence::DeleteCompleteLine,
                     QKeySequence::MoveToNextWord,
                     QKeySequence::MoveToPreviousWord,
                     QKeySequence::SelectNextWord,
                     QKeySequence::SelectPreviousWord,
                     QKeySequence::SelectStartOfLine,
                     QKeySequence::SelectEndOfLine,
                     QKeySequence::MoveToStartOfDocument,
                     QKeySequence::MoveToEndOfDocument,
                     QKeySequence::NextChild,
                     QKeySequence::PreviousChild})
        for (const QKeySequence& k : QKeySequence::keyBindings(key))
            own.insert(k);
    for (auto k : {Qt::Key_F2, Qt::Key_F4, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Return, Qt::Key_Escape})
        own.insert(QKeySequence(k));
    for (const auto& i : items) {
        SCOPED_TRACE(i.caption);
        EXPECT_EQ(i.item->text().toStdString(), i.caption);
        EXPECT_EQ(i.item->shortcut().toString(QKeySequence::PortableText).toStdString(), i.key);
        EXPECT_EQ(own.count(i.item->shortcut()), 0u);
    }
}

// ---- The dialogs' folder -------------------------------------------------------------------

TEST_F(Desktop, DialogsStartInTheLastFolderAlsoAfterARestart)
{
    using platform::file_dialog_seam::shown;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("склад")));
    const std::string file = path("склад/records.txt");
    writeBytes(file, fileBytes(kTwo));
    open(file);
    ASSERT_EQ(RecordCount, 2);
    // Within the run the dialog keeps its own last name.
    form->N5->trigger();
    ASSERT_EQ(shown().size(), 2u);
    EXPECT_EQ(shown()[1].initialName, "");
    EXPECT_EQ(shown()[1].initialFolder, dir.filePath(QStringLiteral("склад")).toStdString());
    form->N2->trigger();
    EXPECT_EQ(shown()[2].initialName, file);

    // The settings are in the standard per-user place.
    EXPECT_TRUE(support::programSettingsKept());

    // A new run: new dialogs without a name start in that folder.
    delete Form1;
    ResetUnit1State();
    shown().clear();
    Form1 = form = new TForm1;
    AboutBox = new TAboutBox(Form1);
    form->N2->trigger();
    form->N5->trigger();
    ASSERT_EQ(shown().size(), 2u);
    for (const auto& d : shown()) {
        EXPECT_EQ(d.initialName, "");
        EXPECT_EQ(d.initialFolder, dir.filePath(QStringLiteral("склад")).toStdString());
    }

    // A file given at start, or a Save As elsewhere, moves it; a folder gone is forgotten.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("other")));
    writeBytes(path("other/x.txt"), fileBytes(kTwo));
    openFileGivenAtStart(*form, path("other/x.txt"));
    ASSERT_EQ(CurrentFileName, path("other/x.txt"));
    EXPECT_EQ(platform::lastFolder(), dir.filePath(QStringLiteral("other")));
    ASSERT_TRUE(QDir(dir.filePath(QStringLiteral("other"))).removeRecursively());
    EXPECT_EQ(platform::lastFolder(), QString());
}

// ---- What a screen reader hears --------------------------------------------------------------

namespace {

std::vector<std::pair<QObject*, QAccessible::Event>>* seenEvents = nullptr;

void recordEvent(QAccessibleEvent* event)
{
    if (seenEvents)
        seenEvents->emplace_back(event->object(), event->type());
}

}  // namespace

TEST_F(Desktop, TotalIsReadAndAnnouncedWhenItChanges)
{
    showWindow();
    std::vector<std::pair<QObject*, QAccessible::Event>> events;
    seenEvents = &events;
    QAccessible::installUpdateHandler(recordEvent);
    QAccessible::setActive(true);
    openRecords(kTwo);
    form->Button1->click();

    QAccessibleInterface* label = QAccessible::queryAccessibleInterface(form->Label7);
    ASSERT_NE(label, nullptr);
    const QString shown = form->Label7->text();
    EXPECT_EQ(shown, QString::fromUtf8("47  рублей"));
    EXPECT_EQ(label->text(QAccessible::Name), QString::fromUtf8("Общая стоимость"));
    EXPECT_EQ(label->text(QAccessible::Description), shown);
    auto announced = [&] {
        return std::count(
            events.begin(), events.end(),
            std::pair<QObject*, QAccessible::Event>(form->Label7, QAccessible::DescriptionChanged));
    };
    const auto first = announced();

    form->StringGrid1->setCells(1, 1, "4");
    form->Button1->click();
    EXPECT_EQ(label->text(QAccessible::Description), QString::fromUtf8("54  рублей"));
    const auto second = announced();
    QAccessible::installUpdateHandler(nullptr);
    seenEvents = nullptr;

    // Qt hands events on only while an accessibility backend is active (the AT-SPI bridge of
    // a desktop session); the offscreen platform has none.
    if (!QAccessible::isActive())
        GTEST_SKIP() << "no accessibility backend active: the change events were not observable";
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
}

TEST_F(Desktop, NameListIsAnnouncedByItsLabelAndText)
{
    openRecords(kTwo);
    form->ComboBox1->setItemIndex(1);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(form->ComboBox1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::ComboBox);
    // On Linux Qt names a combo box by its text and announces its label through the relation.
    EXPECT_EQ(list->text(QAccessible::Value), QString::fromUtf8("Хлеб"));
    bool labelled = false;
    for (const auto& [other, relation] : list->relations(QAccessible::Label))
        labelled = labelled || (other->object() == form->Label1 &&
                                other->text(QAccessible::Name) == QString::fromUtf8("Наименование товара"));
    EXPECT_TRUE(labelled);

    QAccessibleInterface* edit = QAccessible::queryAccessibleInterface(form->ComboBox1->lineEdit());
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->role(), QAccessible::EditableText);
    EXPECT_EQ(edit->text(QAccessible::Name), QString::fromUtf8("Наименование товара (поиск)"));
    EXPECT_EQ(edit->text(QAccessible::Value), QString::fromUtf8("Хлеб"));
}

// From the page's tab, Tab and Shift+Tab reach every control of the page (the grid keeps Tab
// for its cells, so the button after it is reached backwards).
TEST_F(Desktop, EveryControlOfEachPageIsReachedWithTheKeyboard)
{
    showWindow();
    QTabBar* tabs = form->PageControl1->tabBar();
    for (int page = 0; page < form->PageControl1->count(); ++page) {
        SCOPED_TRACE(page);
        form->PageControl1->setCurrentIndex(page);
        QWidget* sheet = form->PageControl1->widget(page);
        std::set<QWidget*> reached;
        for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
            tabs->setFocus();
            ASSERT_TRUE(QTest::qWaitFor([&] { return tabs->hasFocus(); }, 2000));
            for (int step = 0; step < 30; ++step) {
                QWidget* focus = QApplication::focusWidget();
                QTest::keyClick(focus, key);
                if (QApplication::focusWidget())
                    reached.insert(QApplication::focusWidget());
            }
        }
        for (QWidget* control : sheet->findChildren<QWidget*>()) {
            const bool takesTab = control->isVisible() && control->isEnabled() &&
                                  (control->focusPolicy() & Qt::TabFocus) && !control->focusProxy();
            if (!takesTab)
                continue;
            EXPECT_TRUE(reached.count(control))
                << control->metaObject()->className() << " " << control->objectName().toStdString();
        }
    }
    // Ctrl+Tab goes from page to page.
    form->PageControl1->setCurrentIndex(0);
    form->Button1->setFocus();
    QTest::keyClick(form->Button1, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(form->PageControl1->currentIndex(), 1);
}
