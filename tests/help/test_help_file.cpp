// The compiled help file read back through our chmlib reader, the decoding of its texts, the
// contents tree, the help file path the viewer resolves, and the viewer's window in-process.
#include <QAccessible>
#include <QTabWidget>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "chm_fixture.h"
#include "core/codepage.h"
#include "help/chm_file.h"
#include "platform/help_window_paths.h"
#include "help/viewer_window.h"

namespace {

using namespace platform::help_windows;
using namespace help;

QString qs(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

QByteArray cp1251(const char* utf8)
{
    return QByteArray::fromStdString(core::utf8ToCp1251(utf8));
}

const QString kHelpFile = qs(SNEDAR_BIN_DIR "/Помощь/Help.chm");

TEST(HelpFile, TitleTopicAndPagesReadBack)
{
    ChmFile file(kHelpFile);
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.title(), qs("Снедарь"));
    EXPECT_EQ(file.languageId(), 0x419u);
    EXPECT_EQ(file.defaultTopic(), "/index.htm");
    // Compiled for Russian, the file holds its title in Windows-1251.
    EXPECT_TRUE(file.read("/#SYSTEM").value_or("").contains(cp1251("Снедарь") + '\0'));

    const auto page = file.read("format.htm");
    ASSERT_TRUE(page);
    const QString text = file.decodeHtml(*page);
    EXPECT_TRUE(text.contains(qs("Файл записей — это последовательность записей по 80 байт")));
    EXPECT_EQ(htmlTitle(text), qs("Формат файла записей"));
    EXPECT_EQ(file.read("/FORMAT.HTM"), page);
    EXPECT_FALSE(file.read("/no-such-page.htm"));
}

TEST(HelpFile, ContentsTreeFromTheCompiledContentsFile)
{
    ChmFile file(kHelpFile);
    const auto tree = file.contents();
    ASSERT_EQ(tree.size(), 4u);
    EXPECT_EQ(tree[0].name, qs("Снедарь"));
    EXPECT_EQ(tree[0].local, "index.htm");
    ASSERT_EQ(tree[0].children.size(), 3u);
    EXPECT_EQ(tree[0].children[1].name, qs("Поиск и редактирование"));
    EXPECT_EQ(tree[1].name, qs("Меню"));
    EXPECT_EQ(tree[1].local, QString());
    ASSERT_EQ(tree[1].children.size(), 3u);
    EXPECT_EQ(tree[1].children[2].local, "menu_help.htm");
    EXPECT_EQ(tree[2].local, "format.htm");
    EXPECT_EQ(tree[3].local, "recovery.htm");
    // Every entry names a page that is in the file.
    std::function<void(const std::vector<ContentsEntry>&)> check =
        [&](const std::vector<ContentsEntry>& entries) {
            for (const ContentsEntry& e : entries) {
                if (!e.local.isEmpty()) {
                    EXPECT_TRUE(file.read(e.local)) << e.local.toStdString();
                }
                check(e.children);
            }
        };
    check(tree);
}

TEST(HelpFile, WithoutContentsOrStartPageThePagesStandIn)
{
    QTemporaryDir tmp;
    const QString chm =
        compileHelpFile(tmp.path(), "Other", qs("Другое"),
                        {{"b.htm", "<html><head><meta charset=\"utf-8\"><title>Вторая</title></head></html>"},
                         {"a.htm", "<html><head><title>" + cp1251("Первая") + "</title></head></html>"},
                         {"c.htm", "<html><body>no title</body></html>"}});
    ASSERT_FALSE(chm.isEmpty()) << "chmcmd could not compile the test help file";
    ChmFile file(chm);
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.title(), qs("Другое"));
    const auto list = file.contents();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, qs("Первая"));
    EXPECT_EQ(list[0].local, "a.htm");
    EXPECT_EQ(list[1].name, qs("Вторая"));
    EXPECT_EQ(list[2].name, "c.htm");
    EXPECT_EQ(file.defaultTopic(), "/a.htm");

    EXPECT_TRUE(file.index().empty());

    HelpViewerWindow window(chm);
    EXPECT_EQ(window.windowTitle(), qs("Другое"));
    EXPECT_EQ(window.contents()->topLevelItemCount(), 3);
    // A file without an index shows no Указатель.
    ASSERT_EQ(window.navigation()->count(), 2);
    EXPECT_EQ(window.navigation()->tabText(1), qs("Поиск"));
    EXPECT_EQ(window.pages()->source(), QUrl("chm:/a.htm"));
}

TEST(HelpFile, MissingOrDamagedFilesDoNotOpen)
{
    QTemporaryDir tmp;
    QFile source(kHelpFile);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray whole = source.readAll();
    // Compression settings with a window size of 0, on which chmlib divides by zero.
    QByteArray zeroWindow = whole;
    const qsizetype settings = whole.indexOf("LZXC");
    ASSERT_GT(settings, 0);
    zeroWindow.replace(settings + 12, 4, QByteArray(4, '\0'));
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty", {}},
        {"text", "just some text, not a help file\n"},
        {"header only", whole.left(0x60)},
        {"first kilobyte", whole.left(1024)},
        {"window size 0", zeroWindow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = tmp.filePath(c.name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        ChmFile file(path);
        EXPECT_FALSE(file.isOpen() && file.read("/index.htm"));
    }
    EXPECT_FALSE(ChmFile(tmp.filePath("missing.chm")).isOpen());
    EXPECT_FALSE(ChmFile(QString()).isOpen());
}

TEST(HelpText, DecodedByCharsetOrLanguage)
{
    const struct {
        const char* name;
        QByteArray bytes;
        quint32 language;
        bool html;
        QString expected;
    } cases[] = {
        {"UTF-8 in a Russian file", "Снедарь", 0x419, false, qs("Снедарь")},
        {"Windows-1251 in a Russian file", cp1251("Снедарь"), 0x419, false, qs("Снедарь")},
        {"Windows-1251 in a Ukrainian file", cp1251("Снедарь"), 0x422, false, qs("Снедарь")},
        {"8-bit text in an English file", "caf\xE9", 0x409, false, qs("café")},
        {"meta windows-1251, no language",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">" + cp1251("Ёж"), 0,
         true, "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">" + qs("Ёж")},
        {"meta utf-8 wins over the language", "<meta charset='UTF-8'>Ёж", 0x409, true,
         "<meta charset='UTF-8'>" + qs("Ёж")},
        {"meta latin-1 in a Russian file", "<META CHARSET=iso-8859-1>\xE9", 0x419, true,
         "<META CHARSET=iso-8859-1>" + qs("é")},
        {"no meta: as plain text", "<p>" + cp1251("Ёж"), 0x419, true, "<p>" + qs("Ёж")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.html ? decodeHelpHtml(c.bytes, c.language) : decodeHelpText(c.bytes, c.language),
                  c.expected);
    }
}

TEST(Sitemap, NestedListsBecomeATree)
{
    const QString hhc = qs(R"(<HTML><BODY>
<OBJECT type="text/site properties"><param name="Window Styles" value="0x800025"></OBJECT>
<UL>
  <LI><OBJECT type="text/sitemap"><param name="Name" value="Раздел"></OBJECT>
  <UL>
    <LI><object TYPE='text/sitemap'><param value='a.htm' name='Local'><param name='Name' value='A &amp; B &#1025;'></object>
    <LI><OBJECT type="text/sitemap"><param name=Name value=B><param name="Local" value="sub/b.htm#part"></OBJECT>
    <UL><LI><OBJECT type="text/sitemap"><param name="Name" value="Глубже"><param name="Local" value="c.htm"></OBJECT></UL>
  </UL>
  <LI><OBJECT type="text/sitemap"><param name="Name" value="Последний"><param name="Local" value="d.htm"><param name="Name" value="второе имя"></OBJECT>
</UL>
<OBJECT type="text/sitemap"><param name="Name" value="без списка"><param name="Local" value="e.htm"></OBJECT>
<UL><LI><OBJECT type="text/sitemap"><param name="Name" value="незакрытый"><param name="Local" value="f.htm"></OBJECT>
)");
    const auto tree = parseSitemap(hhc);
    ASSERT_EQ(tree.size(), 4u);
    EXPECT_EQ(tree[0].name, qs("Раздел"));
    EXPECT_EQ(tree[0].local, QString());
    ASSERT_EQ(tree[0].children.size(), 2u);
    EXPECT_EQ(tree[0].children[0].name, qs("A & B Ё"));
    EXPECT_EQ(tree[0].children[0].local, "a.htm");
    EXPECT_EQ(tree[0].children[1].name, "B");
    EXPECT_EQ(tree[0].children[1].local, "sub/b.htm#part");
    ASSERT_EQ(tree[0].children[1].children.size(), 1u);
    EXPECT_EQ(tree[0].children[1].children[0].name, qs("Глубже"));
    EXPECT_EQ(tree[1].name, qs("Последний"));
    EXPECT_EQ(tree[2].local, "e.htm");
    EXPECT_EQ(tree[3].local, "f.htm");
    EXPECT_TRUE(parseSitemap(qs("<ul><li>no objects</ul></ul></ul>")).empty());
}

TEST(HelpFilePath, DoubledBackslashesAndRelativeNames)
{
    QTemporaryDir tmp;
    const QString cur = tmp.path() + "/cur", own = tmp.path() + "/own";
    for (const QString& f :
         {cur + qs("/Помощь/Help.chm"), own + qs("/Помощь/Help.chm"), own + "/only-here.chm"}) {
        QDir().mkpath(QFileInfo(f).path());
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const struct {
        const char* name;
        QString expected;
    } cases[] = {
        {"Помощь\\\\Help.chm", cur + qs("/Помощь/Help.chm")},
        {"Помощь\\Help.chm", cur + qs("/Помощь/Help.chm")},
        {"Помощь//Help.chm", cur + qs("/Помощь/Help.chm")},
        {".\\Помощь\\..\\Помощь\\\\Help.chm", cur + qs("/Помощь/Help.chm")},
        {"\"Помощь\\\\Help.chm\"", cur + qs("/Помощь/Help.chm")},
        {"only-here.chm", own + "/only-here.chm"},
        {"nowhere\\\\x.chm", cur + "/nowhere/x.chm"},
        {"/abs\\\\dir\\x.chm", "/abs/dir/x.chm"},
        {"", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolveHelpFile(qs(c.name), cur, own), c.expected);
    }
    QFile::remove(cur + qs("/Помощь/Help.chm"));
    EXPECT_EQ(resolveHelpFile(qs("Помощь\\\\Help.chm"), cur, own), own + qs("/Помощь/Help.chm"));
}

TEST(HelpViewer, ShowsTheTitleContentsAndCyrillicPages)
{
    HelpViewerWindow window(kHelpFile);
    window.show();
    EXPECT_TRUE(window.isLoaded());
    EXPECT_EQ(window.windowTitle(), qs("Снедарь"));
    EXPECT_TRUE(
        window.pages()->toPlainText().contains(qs("«Снедарь» — программа для учёта продуктов питания")));

    QTreeWidget* contents = window.contents();
    ASSERT_EQ(contents->topLevelItemCount(), 4);
    QTreeWidgetItem* menu = contents->topLevelItem(1);
    ASSERT_EQ(menu->childCount(), 3);
    contents->setCurrentItem(menu->child(1));
    EXPECT_EQ(window.pages()->source(), QUrl("chm:/menu_edit.htm"));
    EXPECT_TRUE(window.pages()->toPlainText().contains(qs("Сортировка по возрастанию")));
    contents->setCurrentItem(menu);  // a heading opens nothing
    EXPECT_EQ(window.pages()->source(), QUrl("chm:/menu_edit.htm"));

    // A link of the page, taken with the keyboard: "К началу".
    window.pages()->setFocus();
    QTest::keyClick(window.pages(), Qt::Key_Tab);
    QTest::keyClick(window.pages(), Qt::Key_Return);
    EXPECT_EQ(window.pages()->source(), QUrl("chm:/index.htm"));
}

TEST(HelpViewer, FollowsLinksWithinTheFile)
{
    HelpViewerWindow window(kHelpFile);
    HelpPageBrowser* pages = window.pages();
    const struct {
        const char* link;
        const char* source;
        const char* shows;
    } cases[] = {
        {"format.htm", "chm:/format.htm", "80 байт"},
        {"ms-its:Help.chm::/add.htm", "chm:/add.htm", "Не заполнено одно из полей!"},
        {"mk:@MSITStore:Help.chm::/table.htm", "chm:/table.htm", "Общая стоимость товаров"},
        {"../../search.htm#x", "chm:/search.htm#x", "Предыдущая"},
        {"missing.htm", "chm:/missing.htm", "Страница не найдена."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        emit pages->anchorClicked(QUrl(qs(c.link)));
        EXPECT_EQ(pages->source(), QUrl(c.source));
        EXPECT_TRUE(pages->toPlainText().contains(qs(c.shows)))
            << pages->toPlainText().left(200).toStdString();
    }
}

TEST(HelpViewer, ClearMessageWhenTheFileCannotBeShown)
{
    QTemporaryDir tmp;
    QFile junk(tmp.filePath("junk.chm"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a help file");
    junk.close();
    const struct {
        QString file;
        const char* message;
    } cases[] = {
        {tmp.filePath("missing.chm"), "Файл справки не найден."},
        {junk.fileName(), "Файл справки не удаётся прочитать"},
        {QString(), "Не указан файл справки."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        HelpViewerWindow window(c.file);
        window.show();
        EXPECT_FALSE(window.isLoaded());
        EXPECT_EQ(window.windowTitle(), qs("Справка"));
        const QString text = window.pages()->toPlainText();
        EXPECT_TRUE(text.contains(qs(c.message))) << text.toStdString();
        EXPECT_TRUE(text.contains(c.file));
    }
}

}  // namespace

namespace {

// A screen reader finds the viewer as a frame with its caption, and reads the page shown.
TEST(HelpViewer, ScreenReaderSeesAFrameWithTitleAndPageText)
{
    HelpViewerWindow window(kHelpFile);
    window.show();
    ASSERT_TRUE(window.isLoaded());
    QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(&window);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->role(), QAccessible::Window);
    EXPECT_EQ(frame->text(QAccessible::Name), qs("Снедарь"));

    QAccessibleInterface* page = QAccessible::queryAccessibleInterface(window.pages());
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->text(QAccessible::Name).isEmpty());
    ASSERT_NE(page->textInterface(), nullptr);
    const QString text = page->textInterface()->text(0, page->textInterface()->characterCount());
    EXPECT_FALSE(text.trimmed().isEmpty());
    EXPECT_EQ(text, window.pages()->toPlainText());
    EXPECT_EQ(page->parent()->parent()->object(), &window);  // pages → splitter → window
}

}  // namespace
