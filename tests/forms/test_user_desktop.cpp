// The window on a user's desktop, through the real window: Qt's own texts in the user's
// language, the menu bar from the keyboard, the window's place on small and scaled screens, a
// dark colour scheme, Qt's standard command-line options, the desktop entry the window belongs to.
#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QTextBlock>
#include <algorithm>
#include <cmath>
#include <map>

#include "app/desktop_entry.h"
#include "form_fixture.h"
#include "forms/command_line.h"
#include "platform/qt_translation.h"
#ifndef _WIN32
#include "help/viewer_window.h"
#endif

namespace {

const std::vector<Record> kTwo = {
    {"Молоко", "2", "3,5", "1", "Простоквашино"},
    {"Хлеб", "1", "40", "", "Пекарня"},
};

class UserDesktop : public FormTest {
public:
    void showWindow()
    {
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    }

    void focus(QWidget* page, QWidget* control)
    {
        form->PageControl1->setCurrentWidget(page);
        control->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return control->hasFocus(); }, 2000));
    }

    // A lone Alt, pressed and released with nothing between.
    static void loneAlt(QWidget* widget)
    {
        QTest::keyPress(widget, Qt::Key_Alt, Qt::AltModifier);
        QTest::keyRelease(widget, Qt::Key_Alt, Qt::NoModifier);
    }

    // The menu's caption on the menu bar as it is drawn now.
    QImage caption(QMenu* menu) const
    {
        QMenuBar* bar = form->menuBar();
        return bar->grab(bar->actionGeometry(menu->menuAction())).toImage();
    }

    // The menu bar as the keyboard leaves it: the focus on it and `menu` highlighted, to be
    // seen too, no menu open.
    ::testing::AssertionResult onMenuBar(QMenu* menu) const
    {
        QMenuBar* bar = form->menuBar();
        if (QApplication::focusWidget() != bar)
            return ::testing::AssertionFailure() << "the focus is not on the menu bar";
        if (bar->activeAction() != menu->menuAction())
            return ::testing::AssertionFailure()
                   << "highlighted: " << (bar->activeAction() ? bar->activeAction()->text().toStdString() : "none");
        if (QApplication::activePopupWidget())
            return ::testing::AssertionFailure() << "a menu is open";
        const QImage shown = caption(menu);
        const QRgb highlight = bar->palette().color(QPalette::Highlight).rgb();
        int highlighted = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                highlighted += shown.pixel(x, y) == highlight;
        if (highlighted < shown.width() * shown.height() / 2)
            return ::testing::AssertionFailure() << "the menu is not shown highlighted";
        return ::testing::AssertionSuccess();
    }

    // Runs this test again in a child process with `environment` added (in `folder`, when
    // given), and expects it to pass; in the child, `childVariable` is set.
    static void runInChild(const char* childVariable, const QProcessEnvironment& environment,
                           const QString& folder = {})
    {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        QProcess child;
        child.setWorkingDirectory(folder);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(environment);
        env.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=%1.%2")
                         .arg(QString::fromLatin1(test->test_suite_name()), QString::fromLatin1(test->name()))});
        ASSERT_TRUE(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    }

    // The menu open now, after the keys that opened it.
    static QMenu* openMenu() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

    // Down in the open menu until `item` is highlighted; false when it never is.
    static bool highlight(QAction* item)
    {
        for (int step = 0; step < 8; ++step) {
            QMenu* menu = openMenu();
            if (!menu)
                return false;
            if (menu->activeAction() == item)
                return true;
            QTest::keyClick(menu, Qt::Key_Down);
        }
        return false;
    }
};

bool cyrillic(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x400 && c.unicode() < 0x500; });
}

}  // namespace

// ---- Qt's own texts in the user's language ---------------------------------------------------

// As the program starts in a Russian session: Qt's dialogs and context menus read in Russian,
// and every text of the program's own, and those it keeps from the platform, as they were.
TEST_F(UserDesktop, QtTextsAreInTheUserLanguageTheProgramTextsAsTheyAre)
{
#ifdef _WIN32
    GTEST_SKIP() << "Qt's translations come from a Linux package (qt6-translations-l10n): the program folder "
                    "for Windows carries none";
#endif
    if (!qEnvironmentVariableIsSet("SNEDAR_RUSSIAN_SESSION")) {
        QProcessEnvironment russian;
        for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES"})
            russian.insert(QString::fromLatin1(name), QStringLiteral("ru_RU.UTF-8"));
        russian.insert(QStringLiteral("LANGUAGE"), QString());
        runInChild("SNEDAR_RUSSIAN_SESSION", russian);
        return;
    }
    ASSERT_EQ(QLocale::system().name(), QStringLiteral("ru_RU"));
    ASSERT_TRUE(platform::translateQtTexts(QLocale::system())) << "Qt's Russian translation is not installed";
    platform::message_seam::intercept(false);
    platform::file_dialog_seam::intercept(false);
    showWindow();

    // The open dialog: Qt's caption, labels and buttons in Russian, the filters as written.
    QStringList qtTexts, filters;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        qtTexts << dialog->windowTitle();
        for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
            if (auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(name)))
                qtTexts << label->text();
        if (auto* buttons = dialog->findChild<QDialogButtonBox*>())
            for (QAbstractButton* button : buttons->buttons())
                qtTexts << button->text();
        filters = dialog->nameFilters();
        dialog->reject();
    });
    form->N2->trigger();
    EXPECT_EQ(qtTexts.size(), 6) << qtTexts.join(u'|').toStdString();
    for (const QString& text : qtTexts)
        EXPECT_TRUE(cyrillic(text)) << text.toStdString();
    EXPECT_EQ(filters, (QStringList{QStringLiteral("текстовые(*.txt) (*.txt)"), QStringLiteral("все файлы (*)")}));

    // A field's own context menu, as a right click opens it.
    form->PageControl1->setCurrentWidget(form->TabSheet2);
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, form->Edit1->rect().center(),
                                 form->Edit1->mapToGlobal(form->Edit1->rect().center()));
    QApplication::sendEvent(form->Edit1, &rightClick);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QStringList menuTexts;
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            menuTexts << action->text();
    menu->close();
    EXPECT_GE(menuTexts.size(), 5) << menuTexts.join(u'|').toStdString();
    for (const QString& text : menuTexts)
        EXPECT_TRUE(cyrillic(text)) << text.toStdString();

    // The error box: the platform's English message and "OK".
    SeenBox error;
    readNextBox(error, [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); });
    openFileGivenAtStart(*form, path("Нет.txt"));
    EXPECT_EQ(error.text.toStdString(), "File not found.");
    EXPECT_EQ(error.buttons, QStringList{QStringLiteral("OK")});

    // The prompt on closing after an Add: "Warning", "&Yes" and "&No" ("&No" closes).
    form->Edit6->setText(cp("Сыр")), form->Edit7->setText(std::string("1")), form->Edit8->setText(std::string("2"));
    form->Bt_Add->click();
    SeenBox prompt;
    readNextBox(prompt, [](QMessageBox* box) {
        for (QAbstractButton* button : box->buttons())
            if (button->text() == QLatin1String("&No"))
                button->click();
    });
    form->close();
    EXPECT_EQ(prompt.caption.toStdString(), "Warning");
    EXPECT_EQ(prompt.text.toStdString(), "Документ был изменён.Сохранить?");
    EXPECT_EQ(prompt.buttons, (QStringList{QStringLiteral("&Yes"), QStringLiteral("&No")}));
    EXPECT_EQ(prompt.defaultButton, QStringLiteral("&Yes"));
    EXPECT_FALSE(form->isVisible());
}

// ---- The menu bar from the keyboard ----------------------------------------------------------

TEST_F(UserDesktop, F10OrALoneAltPutsTheFocusOnTheMenuBarFromEveryControlAndEscLeavesIt)
{
    showWindow();
    const struct {
        QWidget* page;
        QWidget* control;
    } places[] = {
        {form->TabSheet1, form->StringGrid1}, {form->TabSheet2, form->ComboBox1->lineEdit()},
        {form->TabSheet2, form->Edit2},       {form->TabSheet2, form->Bt_Change},
        {form->TabSheet3, form->Edit6},       {form->TabSheet3, form->Edit7},
    };
    const struct {
        const char* name;
        std::function<void(QWidget*)> press;
    } ways[] = {
        {"F10", [](QWidget* w) { QTest::keyClick(w, Qt::Key_F10); }},
        {"Alt", [](QWidget* w) { loneAlt(w); }},
    };
    for (const auto& place : places) {
        for (const auto& way : ways) {
            SCOPED_TRACE(place.control->objectName().toStdString() + " " + way.name);
            focus(place.page, place.control);
            way.press(place.control);
            EXPECT_TRUE(onMenuBar(form->N1));
            QTest::keyClick(form->menuBar(), Qt::Key_Right);
            EXPECT_TRUE(onMenuBar(form->N3));
            QTest::keyClick(form->menuBar(), Qt::Key_Escape);
            EXPECT_TRUE(place.control->hasFocus());
            EXPECT_EQ(form->menuBar()->activeAction(), nullptr);
        }
    }
    // A second F10 leaves as Esc does.
    focus(form->TabSheet3, form->Edit8);
    QTest::keyClick(form->Edit8, Qt::Key_F10);
    ASSERT_TRUE(onMenuBar(form->N1));
    QTest::keyClick(form->menuBar(), Qt::Key_F10);
    EXPECT_TRUE(form->Edit8->hasFocus());
    EXPECT_EQ(form->menuBar()->activeAction(), nullptr);

    // The grid's cell editor: the typing so far stays in the cell.
    focus(form->TabSheet1, form->StringGrid1);
    form->StringGrid1->setCurrentIndex(form->StringGrid1->model()->index(0, 0));
    typeText(form->StringGrid1, QString::fromUtf8("С"));
    QWidget* editor = QApplication::focusWidget();
    ASSERT_NE(editor, form->StringGrid1);
    typeText(editor, QString::fromUtf8("ыр"));
    QTest::keyClick(editor, Qt::Key_F10);
    EXPECT_TRUE(onMenuBar(form->N1));
    EXPECT_EQ(cell(0, 1), "Сыр");
}

TEST_F(UserDesktop, SortAndAboutBoxAreReachedByKeysAlone)
{
    showWindow();
    openRecords(kTwo);
    focus(form->TabSheet3, form->Edit6);

    // Правка → Cортировка по возрастанию: the record whose name starts with the larger code first.
    QTest::keyClick(form->Edit6, Qt::Key_F10);
    QTest::keyClick(form->menuBar(), Qt::Key_Right);
    QTest::keyClick(form->menuBar(), Qt::Key_Down);
    ASSERT_NE(openMenu(), nullptr);
    EXPECT_EQ(openMenu(), form->N3);
    ASSERT_TRUE(highlight(form->C1));
    QTest::keyClick(openMenu(), Qt::Key_Return);
    EXPECT_EQ(openMenu(), nullptr);
    EXPECT_EQ(row(1), kTwo[1]);
    EXPECT_EQ(row(2), kTwo[0]);
    EXPECT_EQ(QApplication::focusWidget(), form->Edit6);

    // Помощь → О программе, with a lone Alt and Enter on the highlighted menu.
    bool aboutShown = false;
    QTimer::singleShot(0, [&] {
        aboutShown = QApplication::activeModalWidget() == AboutBox;
        if (aboutShown)
            QTest::keyClick(AboutBox, Qt::Key_Return);
    });
    loneAlt(form->Edit6);
    QTest::keyClick(form->menuBar(), Qt::Key_Left);  // from the first menu round to the last
    EXPECT_TRUE(onMenuBar(form->N4));
    QTest::keyClick(form->menuBar(), Qt::Key_Return);
    ASSERT_EQ(openMenu(), form->N4);
    ASSERT_TRUE(highlight(form->N8));
    QTest::keyClick(openMenu(), Qt::Key_Return);
    EXPECT_TRUE(aboutShown);
    EXPECT_FALSE(AboutBox->isVisible());
}

// Alt held for typing, or with a letter, reaches no menu and keeps the field's focus.
TEST_F(UserDesktop, AltWithAnotherKeyLeavesTheMenuBarAlone)
{
    showWindow();
    const struct {
        const char* name;
        Qt::Key key;
        const char* text;
    } keys[] = {
        {"Alt+0", Qt::Key_0, "0"},
        {"Alt+Ф", Qt::Key_unknown, "Ф"},  // the first letter of Файл
        {"Alt+F", Qt::Key_F, "f"},
        {"Alt+П", Qt::Key_unknown, "П"},
    };
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        focus(form->TabSheet3, form->Edit6);
        QTest::keyPress(form->Edit6, Qt::Key_Alt, Qt::AltModifier);
        QTest::sendKeyEvent(QTest::Click, form->Edit6, k.key, QString::fromUtf8(k.text), Qt::AltModifier);
        QTest::keyRelease(form->Edit6, Qt::Key_Alt, Qt::NoModifier);
        EXPECT_EQ(QApplication::focusWidget(), form->Edit6);
        EXPECT_EQ(form->menuBar()->activeAction(), nullptr);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    }
    // No caption marks an access key.
    for (QAction* menu : form->menuBar()->actions())
        EXPECT_FALSE(menu->text().contains(u'&')) << menu->text().toStdString();
}

// ---- The window on the screen ------------------------------------------------------------------

// At start the window keeps its designed size and its place (295, 126) where that fits the
// screen, and moves just enough where it does not. Each screen is the offscreen platform's,
// of that size and scale, in a child process.
TEST_F(UserDesktop, WindowStartsInsideSmallAndScaledScreensAtItsDesignedSize)
{
    if (qEnvironmentVariableIsSet("SNEDAR_SCREEN_CHILD")) {
        const QStringList expected = qEnvironmentVariable("SNEDAR_EXPECTED_PLACE").split(u',');
        ASSERT_EQ(expected.size(), 2);
        showWindow();
        const QRect area = form->screen()->availableGeometry();
        EXPECT_EQ(form->pos(), QPoint(expected[0].toInt(), expected[1].toInt())) << "on " << area.width() << "x"
                                                                                 << area.height();
        EXPECT_EQ(form->size(), QSize(892, 631));
        EXPECT_EQ(form->minimumSize(), form->maximumSize());
        if (area.width() >= 900 && area.height() >= 665) {
            EXPECT_TRUE(area.contains(form->frameGeometry()));
        }
        return;
    }
    const struct {
        const char* name;
        int width, height;
        const char* scale;
        QPoint place;  // in the screen's device-independent pixels
    } screens[] = {
        {"1920x1080: as designed", 1920, 1080, "1", {295, 126}},
        {"1024x768: in from the right and the bottom", 1024, 768, "1", {124, 103}},
        {"1920x1080 at 1.5 (1280x720): up from the bottom", 1920, 1080, "1.5", {295, 55}},
        {"2560x1440 at 2 (1280x720): up from the bottom", 2560, 1440, "2", {295, 55}},
        {"800x600: too small, the top-left corner in", 800, 600, "1", {0, 0}},
    };
    for (const auto& s : screens) {
        SCOPED_TRACE(s.name);
        const QString config = dir.filePath(QStringLiteral("screens.json"));
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral(R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": %1, "height": %2}]})")
                       .arg(s.width)
                       .arg(s.height)
                       .toUtf8());
        file.close();
        QProcessEnvironment screen;
        // Named from the child's folder: a colon in it would end the platform's argument.
        screen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=screens.json"));
        screen.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(s.scale));
        screen.insert(QStringLiteral("SNEDAR_EXPECTED_PLACE"), QStringLiteral("%1,%2").arg(s.place.x()).arg(s.place.y()));
        runInChild("SNEDAR_SCREEN_CHILD", screen, dir.path());
    }
}

// ---- A dark colour scheme --------------------------------------------------------------------

namespace {

// The colours of a dark scheme as the desktop hands them to the program (Breeze Dark's).
QPalette darkPalette()
{
    const QColor text(239, 240, 241), window(49, 54, 59), view(35, 38, 41);
    QPalette dark;
    for (auto role : {QPalette::Window, QPalette::Button})
        dark.setColor(role, window);
    for (auto role : {QPalette::Base, QPalette::AlternateBase, QPalette::ToolTipBase})
        dark.setColor(role, view);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText,
                      QPalette::BrightText, QPalette::HighlightedText})
        dark.setColor(role, text);
    dark.setColor(QPalette::Highlight, QColor(61, 174, 233));
    dark.setColor(QPalette::Link, QColor(29, 153, 243));
    dark.setColor(QPalette::LinkVisited, QColor(155, 89, 182));
    dark.setColor(QPalette::PlaceholderText, QColor(189, 195, 199));
    return dark;
}

double luminance(QColor colour)
{
    const auto channel = [](int value) {
        const double v = value / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) + 0.0722 * channel(colour.blue());
}

// How well the text in `area` reads: the contrast ratio (1 to 21) of its most distinct pixel
// with the area's most common colour, its background.
double textContrast(const QImage& image, const QRect& area)
{
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    if (counts.empty())
        return 0;
    const QRgb background =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    const double back = luminance(QColor(background));
    double best = 1;
    for (const auto& [rgb, count] : counts) {
        const double l = luminance(QColor(rgb));
        best = std::max(best, (std::max(l, back) + 0.05) / (std::min(l, back) + 0.05));
    }
    return best;
}

constexpr double kReadable = 4.5;  // the least contrast asked of text

// The application's palette for the life of a test, then the one before.
class PaletteForTest {
public:
    explicit PaletteForTest(const QPalette& palette) : before_(QApplication::palette())
    {
        QApplication::setPalette(palette);
    }
    ~PaletteForTest() { QApplication::setPalette(before_); }

private:
    QPalette before_;
};

}  // namespace

// The header row keeps its cream background and brings its own text colour; the cells follow
// the scheme.
TEST_F(UserDesktop, TableReadsInALightAndADarkScheme)
{
    const struct {
        const char* name;
        QPalette palette;
    } schemes[] = {{"light", QApplication::palette()}, {"dark", darkPalette()}};
    for (const auto& scheme : schemes) {
        SCOPED_TRACE(scheme.name);
        PaletteForTest palette(scheme.palette);
        delete Form1;  // a window made in the scheme, as at start
        ResetUnit1State();
        Form1 = form = new TForm1;
        AboutBox = new TAboutBox(Form1);
        form->PageControl1->setCurrentWidget(form->TabSheet1);
        showWindow();
        setRow(1, kTwo[0]);

        QHeaderView* header = form->StringGrid1->horizontalHeader();
        const QImage heading = header->grab().toImage();
        EXPECT_EQ(QColor(heading.pixel(100, 3)), QColor(255, 251, 240));
        // The first column's caption, inside the lines between the cells.
        EXPECT_GE(textContrast(heading, QRect(0, 0, 185, header->height() - 2)), kReadable);

        const QImage cells = form->StringGrid1->viewport()->grab().toImage();
        EXPECT_GE(textContrast(cells, QRect(0, 0, 185, 18)), kReadable);
    }
}

#ifndef _WIN32  // The help viewer is Linux's; on Windows the system's shows the pages in its colours.
// The help pages' headings and text read on the viewer's background in either scheme.
TEST_F(UserDesktop, HelpPagesReadInALightAndADarkScheme)
{
    const struct {
        const char* name;
        QPalette palette;
    } schemes[] = {{"light", QApplication::palette()}, {"dark", darkPalette()}};
    for (const auto& scheme : schemes) {
        SCOPED_TRACE(scheme.name);
        PaletteForTest palette(scheme.palette);
        help::HelpViewerWindow viewer(QStringLiteral(SNEDAR_BIN_DIR "/Помощь/Help.chm"));
        ASSERT_TRUE(viewer.isLoaded());
        viewer.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
        QTextBrowser* page = viewer.pages();
        const QImage shown = page->viewport()->grab().toImage();
        // The title (a heading), the text under it, and the next heading.
        int seen = 0;
        for (QTextBlock block = page->document()->begin(); block.isValid() && seen < 4; block = block.next()) {
            if (block.text().trimmed().isEmpty())
                continue;
            const QRect area = page->document()->documentLayout()->blockBoundingRect(block).toRect() &
                               QRect(QPoint(0, 0), shown.size());
            if (area.isEmpty())
                break;
            SCOPED_TRACE(block.text().left(40).toStdString());
            EXPECT_GE(textContrast(shown, area), kReadable);
            ++seen;
        }
        EXPECT_EQ(seen, 4);
    }
}
#endif

// ---- Qt's standard command-line options ----------------------------------------------------

// Qt's options go to Qt, with one dash or two and their values, and only what remains is ours.
TEST(QtCommandLineOptions, GoToQtAndWhatRemainsIsOurs)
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
        {{"snedar", "-style", "fusion"}, true, 0, "", ""},
        {{"snedar", "-style=fusion", "-reverse", "a.txt"}, true, 0, (cwd + "/a.txt").toStdString(), ""},
        {{"snedar", "--style", "fusion", "--reverse", "a.txt"}, true, 0, (cwd + "/a.txt").toStdString(), ""},
        {{"snedar", "-platform", "offscreen:configfile=/tmp/s.json", "-stylesheet", "dark.qss", "-qwindowtitle",
          "-odd title-", "-qwindowgeometry", "900x665+0+0", "-platformtheme", "qt6ct", QString::fromStdString(absolute)},
         true, 0, absolute, ""},
        {{"snedar", "-display", ":1", "-name", "snedar", "-nograb", "-session", "1a2b", "a.txt"}, true, 0,
         (cwd + "/a.txt").toStdString(), ""},
        {{"snedar", "--", "-reverse"}, true, 0, (cwd + "/-reverse").toStdString(), ""},
        {{"snedar", "-reverse", "--help"}, false, 0, "", "[FILE]"},
        {{"snedar", "-style", "fusion", "-x"}, false, 2, "", "Unknown option 'x'.\nUsage: snedar"},
        {{"snedar", "-styles", "fusion"}, false, 2, "", "Usage: snedar"},
        {{"snedar", "a.txt", "-style"}, false, 2, "", "Missing value after '-style'.\nUsage: snedar"},
        {{"snedar", "-style", "fusion", "a.txt", "b.txt"}, false, 2, "", "one file at most, 2 given"},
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

// The real program: Qt's options before our own, without a display.
TEST(QtCommandLineOptions, ProgramTakesThemBeforeADisplayIsLookedFor)
{
    const struct {
        QStringList arguments;
        int exitCode;
        const char* out;
        const char* err;
    } cases[] = {
        {{"-style", "fusion", "--version"}, 0, "snedar 1.0.0.1", ""},
#ifndef _WIN32  // Windows always has a desktop.
        {{"-reverse", "-style", "fusion"}, 1, "", "no display"},
#endif
        {{"-style"}, 2, "", "Missing value after '-style'."},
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
        EXPECT_TRUE(program.readAllStandardOutput().contains(c.out));
        EXPECT_TRUE(program.readAllStandardError().contains(c.err));
    }
}

// ---- The desktop entry ----------------------------------------------------------------------

// The entry the program names to the desktop is the one it installs, and that entry names the
// window class the X11 platform gives the program (its file name), so that a dock matches the
// window to its launcher on Wayland and on X11 alike.
TEST(DesktopEntry, IsTheOneTheProgramNamesAndNamesItsWindowClass)
{
    QFile entry(QStringLiteral(SNEDAR_SOURCE_DIR "/resources/desktop/") + QLatin1String(app::kDesktopEntry) +
                QStringLiteral(".desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly)) << entry.fileName().toStdString();
    QStringList classes;
    for (const QByteArray& line : entry.readAll().split('\n'))
        if (line.startsWith("StartupWMClass="))
            classes << QString::fromUtf8(line.mid(15));
    EXPECT_EQ(classes, QStringList{QFileInfo(QStringLiteral(SNEDAR_BIN_DIR "/snedar")).fileName()});
}
