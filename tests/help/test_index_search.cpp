// The help's index and search: what the compiled help file holds for both viewers, the search
// over the pages' text, and the viewer's Указатель, Поиск, Ctrl+F, Back and Forward.
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "chm_fixture.h"
#include "help/chm_file.h"
#include "help/page_search.h"
#include "help/viewer_window.h"

namespace {

using namespace help;

QString qs(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

const QString kHelpFile = qs(SNEDAR_BIN_DIR "/Помощь/Help.chm");

// Records of the #SYSTEM file: code → data.
QHash<int, QByteArray> systemRecords(const ChmFile& file)
{
    QHash<int, QByteArray> records;
    const QByteArray system = file.read("/#SYSTEM").value_or(QByteArray());
    const auto* data = reinterpret_cast<const unsigned char*>(system.constData());
    for (qsizetype at = 4; at + 4 <= system.size();) {
        const int code = data[at] | data[at + 1] << 8;
        const qsizetype length = data[at + 2] | data[at + 3] << 8;
        records.insert(code, system.mid(at + 4, length));
        at += 4 + length;
    }
    return records;
}

// Typed as a user types, Cyrillic letters too.
void typeText(QWidget* widget, const QString& text)
{
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

QSet<QString> keywords(const ChmFile& file)
{
    QSet<QString> names;
    for (const ContentsEntry& keyword : file.index())
        names.insert(keyword.name);
    return names;
}

std::string locals(const std::vector<SearchHit>& hits)
{
    QStringList out;
    for (const SearchHit& hit : hits)
        out << hit.local;
    return out.join(' ').toStdString();
}

// What the system's viewer needs for its Index and Search tabs: the index named in #SYSTEM
// and stored, the binary keyword index, the full-text index and its flag.
TEST(CompiledHelp, HoldsTheIndexAndTheFullTextSearch)
{
    ChmFile file(kHelpFile);
    ASSERT_TRUE(file.isOpen());
    const auto records = systemRecords(file);
    EXPECT_EQ(records.value(1), QByteArray("Help.hhk", 9));
    const QByteArray language = records.value(4);
    ASSERT_GE(language.size(), 12);
    EXPECT_EQ(language.mid(8, 4), QByteArray("\x01\0\0\0", 4)) << "full-text search is off";
    EXPECT_GT(file.read("/$FIftiMain").value_or(QByteArray()).size(), 0);
    EXPECT_GT(file.read("/$WWKeywordLinks/BTree").value_or(QByteArray()).size(), 0);

    const auto index = file.index();
    ASSERT_GT(index.size(), 20u);
    for (const ContentsEntry& keyword : index) {
        SCOPED_TRACE(keyword.name.toStdString());
        EXPECT_FALSE(keyword.name.isEmpty());
        EXPECT_TRUE(file.read(keyword.local.section('#', 0, 0))) << keyword.local.toStdString();
    }
}

// Every key of a keys table, every button of a buttons table and every command the pages
// describe (a term in bold) is a keyword of the index.
TEST(CompiledHelp, IndexHasEveryKeyAndCommandThePagesDescribe)
{
    ChmFile file(kHelpFile);
    const QSet<QString> index = keywords(file);
    const QRegularExpression described(QStringLiteral("<tr><td>([^<]+)</td>|<dt><b>([^<]+)</b>"));
    int seen = 0;
    for (const QString& page : file.files()) {
        if (!page.endsWith(".htm"))
            continue;
        const QString html = file.decodeHtml(file.read(page).value_or(QByteArray()));
        for (auto it = described.globalMatch(html); it.hasNext();) {
            const auto m = it.next();
            for (const QString& term : (m.captured(1) + m.captured(2)).split(", ")) {
                ++seen;
                EXPECT_TRUE(index.contains(term)) << page.toStdString() << ": " << term.toStdString();
            }
        }
    }
    EXPECT_GT(seen, 25);
}

TEST(PageSearch, FindsTheWordsOfThePagesTextNotOfItsMarkup)
{
    QTemporaryDir tmp;
    const QString chm = compileHelpFile(
        tmp.path(), "Search", qs("Поиск"),
        {{"a.htm", qs("<html><head><meta charset=\"utf-8\"><title>Молоко</title>"
                      "<style>.hiddenstyle { color: red }</style></head><body>"
                      "<p>Свежий <b>кеф</b>ир и ёжики</p><a href=\"secretlink.htm\" title=\"tiptext\">ссылка</a>"
                      "<script>hiddenscript();</script></body></html>")
                       .toUtf8()},
         {"b.htm", qs("<html><head><meta charset=\"utf-8\"><title>Кефир</title></head>"
                      "<body><p>Кефир, кефир и ещё раз кефир.</p></body></html>")
                       .toUtf8()},
         {"c.htm", "<html><head><title>Third</title></head><body><p>&#1089;&#1099;&#1088; "
                   "&#1050;&#1045;&#1060;&#1048;&#1056;&#1053;&#1067;&#1049; caf&eacute;</p></body></html>"}});
    ASSERT_FALSE(chm.isEmpty()) << "chmcmd could not compile the test help file";
    ChmFile file(chm);
    ASSERT_TRUE(file.isOpen());
    const PageSearch search(file);
    const struct {
        const char* query;
        const char* pages;
    } cases[] = {
        // Most matching words first, then in the order of the pages; a word split by tags is
        // one word; a word that a query word begins matches.
        {"кефир", "b.htm a.htm c.htm"},
        {"ЕЖИКИ", "a.htm"},  // any case, "е" for "ё"
        {"молоко", "a.htm"},  // the title
        {"сыр", "c.htm"},     // character references
        {"café", "c.htm"},
        {"кефир ежик", "a.htm"},  // every word of the query
        {"кефир молоко третий", ""},
        {"secretlink", ""},  // markup is not text
        {"tiptext", ""},
        {"hiddenscript", ""},
        {"hiddenstyle", ""},
        {" ,.; ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(locals(search.find(qs(c.query))), c.pages);
    }
    const auto hits = search.find(qs("кефир"));
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].title, qs("Кефир"));
    EXPECT_EQ(hits[0].matches, 4);
    EXPECT_EQ(hits[2].title, "Third");
}

class ViewerIndexSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        window_.show();
        window_.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
        ASSERT_TRUE(window_.isLoaded());
    }
    QString page() const { return window_.pages()->source().toString(); }

    HelpViewerWindow window_{kHelpFile};
};

TEST_F(ViewerIndexSearch, TabsAndTheProgramsIcon)
{
    QTabWidget* tabs = window_.navigation();
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), qs("Содержание"));
    EXPECT_EQ(tabs->tabText(1), qs("Указатель"));
    EXPECT_EQ(tabs->tabText(2), qs("Поиск"));
    EXPECT_EQ(window_.backButton()->text(), qs("Назад"));
    EXPECT_EQ(window_.forwardButton()->text(), qs("Вперёд"));
    EXPECT_EQ(window_.windowTitle(), qs("Снедарь"));

    const QImage shown = window_.windowIcon().pixmap(32, 32).toImage();
    const QString iconFile = QDir::cleanPath(QStringLiteral(SNEDAR_TEST_DATA_DIR "/../../../resources/icons/snedar.svg"));
    const QImage program = QIcon(iconFile).pixmap(32, 32).toImage();
    ASSERT_FALSE(program.isNull());
    EXPECT_EQ(shown, program);
}

TEST_F(ViewerIndexSearch, IndexFindsTheKeywordTypedAndOpensItsPage)
{
    window_.navigation()->setCurrentIndex(1);
    QLineEdit* field = window_.indexField();
    QTreeWidget* index = window_.index();
    EXPECT_GT(index->topLevelItemCount(), 20);
    const struct {
        const char* typed;
        const char* keyword;
        const char* page;
        const char* shows;
    } cases[] = {
        {"ctrl+z", "Ctrl+Z", "chm:/menu_edit.htm", "Отменяет последнее изменение таблицы"},
        {"Не за", "Не заполнено одно из полей!", "chm:/add.htm", "Не заполнено одно из полей!"},
        {"сохранить к", "Сохранить как", "chm:/menu_file.htm", "в файл, имя которого вы укажете"},
        {"файл з", "Файл записей", "chm:/format.htm", "80 байт"},
        {"вперед", "Вперёд (окно справки)", "chm:/menu_help.htm#window", "Окно справки"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        field->clear();
        typeText(field, qs(c.typed));
        ASSERT_NE(index->currentItem(), nullptr);
        EXPECT_EQ(index->currentItem()->text(0), qs(c.keyword));
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(page(), c.page);
        EXPECT_TRUE(window_.pages()->toPlainText().contains(qs(c.shows)));
    }
    // The last keyword names a place on its page, which is scrolled to.
    EXPECT_GT(window_.pages()->verticalScrollBar()->value(), 0);

    // Down in the field moves to the next keyword; a click opens a keyword's page.
    field->clear();
    typeText(field, qs("Сохранить"));
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(index->currentItem()->text(0), qs("Сохранить как"));
    const auto found = index->findItems(qs("Общая стоимость товаров"), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    index->scrollToItem(found[0]);
    QTest::mouseClick(index->viewport(), Qt::LeftButton, {}, index->visualItemRect(found[0]).center());
    EXPECT_EQ(page(), "chm:/table.htm");
}

TEST_F(ViewerIndexSearch, CtrlFSearchesTheTextOfThePages)
{
    // A word found only in the body of one page: not in its title, nor in any keyword.
    const QString word = qs("раскрывающегося");
    ChmFile file(kHelpFile);
    EXPECT_FALSE(htmlTitle(file.decodeHtml(file.read("search.htm").value())).contains(word, Qt::CaseInsensitive));
    for (const QString& keyword : keywords(file))
        EXPECT_FALSE(keyword.contains(word, Qt::CaseInsensitive));

    window_.pages()->setFocus();
    QTest::keyClick(window_.pages(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(window_.navigation()->currentIndex(), 2);
    EXPECT_EQ(window_.focusWidget(), window_.searchField());
    typeText(window_.searchField(), word);
    QListWidget* results = window_.searchResults();
    ASSERT_EQ(results->count(), 1);
    EXPECT_EQ(results->item(0)->text(), qs("Страница «Поиск и редактирование товаров»"));
    QTest::keyClick(window_.searchField(), Qt::Key_Return);
    EXPECT_EQ(page(), "chm:/search.htm");
    EXPECT_EQ(window_.pages()->textCursor().selectedText(), word);  // the word found is shown

    // Ctrl+F again selects the query, so that typing replaces it; a word on no page says so.
    window_.pages()->setFocus();
    QTest::keyClick(window_.pages(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(window_.searchField()->selectedText(), word);
    QLabel* note = window_.findChild<QLabel*>("searchNote");
    typeText(window_.searchField(), qs("абракадабра"));
    EXPECT_EQ(results->count(), 0);
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), qs("Ничего не найдено."));
    window_.searchField()->clear();
    EXPECT_FALSE(note->isVisible());
}

TEST_F(ViewerIndexSearch, BackAndForwardRetraceThePagesShown)
{
    QToolButton* back = window_.backButton();
    QToolButton* forward = window_.forwardButton();
    EXPECT_FALSE(back->isEnabled());
    EXPECT_FALSE(forward->isEnabled());

    QTreeWidget* contents = window_.contents();
    QTreeWidgetItem* fileMenu = contents->topLevelItem(1)->child(0);
    contents->setCurrentItem(fileMenu);                          // the contents
    emit window_.pages()->anchorClicked(QUrl("format.htm"));     // a link
    window_.navigation()->setCurrentIndex(1);
    typeText(window_.indexField(), qs("Добавить"));
    QTest::keyClick(window_.indexField(), Qt::Key_Return);       // the index
    ASSERT_EQ(page(), "chm:/add.htm");
    EXPECT_TRUE(back->isEnabled());
    EXPECT_FALSE(forward->isEnabled());

    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(page(), "chm:/format.htm");
    EXPECT_TRUE(forward->isEnabled());
    QTest::keyClick(window_.pages(), Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(page(), "chm:/menu_file.htm");
    EXPECT_EQ(contents->currentItem(), fileMenu);  // the contents follow the page
    QTest::keyClick(window_.pages(), Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(page(), "chm:/index.htm");
    EXPECT_FALSE(back->isEnabled());
    EXPECT_EQ(contents->currentItem(), contents->topLevelItem(0));

    QTest::mouseClick(forward, Qt::LeftButton);
    QTest::keyClick(window_.pages(), Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(page(), "chm:/format.htm");
    EXPECT_TRUE(forward->isEnabled());
    // A page opened from here drops the pages ahead.
    emit window_.pages()->anchorClicked(QUrl("index.htm"));
    EXPECT_FALSE(forward->isEnabled());
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(page(), "chm:/format.htm");
}

}  // namespace
