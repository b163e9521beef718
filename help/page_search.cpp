#include "page_search.h"

#include <QHash>
#include <QSet>
#include <QTextDocument>
#include <algorithm>
#include <functional>

#include "chm_file.h"

namespace help {
namespace {

QString folded(const QString& word)
{
    QString out = word.toLower();
    out.replace(QChar(0x0451), QChar(0x0435));  // ё → е
    return out;
}

bool isPage(const QString& path)
{
    return path.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".html"), Qt::CaseInsensitive);
}

// "/Sub/Page.htm#part" and "sub/page.htm" name the same page.
QString pageKey(const QString& local)
{
    QString key = local.section(QLatin1Char('#'), 0, 0).toLower();
    return key.startsWith(QLatin1Char('/')) ? key.mid(1) : key;
}

}  // namespace

QStringList searchWords(const QString& text)
{
    QStringList words;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool inWord = i < text.size() && text[i].isLetterOrNumber();
        if (inWord && start < 0)
            start = i;
        else if (!inWord && start >= 0) {
            words << folded(text.mid(start, i - start));
            start = -1;
        }
    }
    return words;
}

QString pageText(const QString& html)
{
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

QRegularExpression searchPattern(const QString& query)
{
    QStringList alternatives;
    for (const QString& word : searchWords(query)) {
        QString pattern = word;  // letters and digits only: nothing to escape
        pattern.replace(QChar(0x0435), QStringLiteral("[\u0435\u0451]"));  // е matches ё too
        alternatives << pattern;
    }
    if (alternatives.isEmpty())
        return {};
    return QRegularExpression(QStringLiteral("(?<![\\p{L}\\p{N}])(?:%1)").arg(alternatives.join(QLatin1Char('|'))),
                              QRegularExpression::CaseInsensitiveOption |
                                  QRegularExpression::UseUnicodePropertiesOption);
}

PageSearch::PageSearch(const ChmFile& file)
{
    QHash<QString, QString> stored;  // page key → its stored path
    for (const QString& path : file.files())
        if (isPage(path))
            stored.insert(pageKey(path), path);

    // The pages in the order of the contents, then those the contents do not name.
    QStringList order;
    QSet<QString> seen;
    std::function<void(const std::vector<ContentsEntry>&)> walk = [&](const std::vector<ContentsEntry>& entries) {
        for (const ContentsEntry& entry : entries) {
            const QString key = pageKey(entry.local);
            if (stored.contains(key) && !seen.contains(key)) {
                seen.insert(key);
                order << key;
            }
            walk(entry.children);
        }
    };
    walk(file.contents());
    QStringList others;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        if (!seen.contains(it.key()))
            others << it.key();
    others.sort();
    order += others;

    for (const QString& key : order) {
        const QString path = stored.value(key);
        const QString html = file.decodeHtml(file.read(path).value_or(QByteArray()));
        QString title = htmlTitle(html);
        if (title.isEmpty())
            title = path.section(QLatin1Char('/'), -1);
        pages_.push_back({path.mid(1), title, searchWords(title + QLatin1Char('\n') + pageText(html))});
    }
}

std::vector<SearchHit> PageSearch::find(const QString& query) const
{
    const QStringList wanted = searchWords(query);
    std::vector<SearchHit> hits;
    if (wanted.isEmpty())
        return hits;
    for (const Page& page : pages_) {
        int total = 0;
        bool all = true;
        for (const QString& w : wanted) {
            const auto n = std::count_if(page.words.begin(), page.words.end(),
                                         [&w](const QString& word) { return word.startsWith(w); });
            if (n == 0) {
                all = false;
                break;
            }
            total += int(n);
        }
        if (all)
            hits.push_back({page.local, page.title, total});
    }
    std::stable_sort(hits.begin(), hits.end(),
                     [](const SearchHit& a, const SearchHit& b) { return a.matches > b.matches; });
    return hits;
}

}  // namespace help
