// The help's index and search: what the compiled help file holds for both viewers, and the
// search over the pages' text.
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "chm_fixture.h"
#include "help/chm_file.h"
#include "help/page_search.h"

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

}  // namespace
