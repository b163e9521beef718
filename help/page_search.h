// Search over the pages of a help file by the words a reader sees on them: the title and
// the text of the page, not its markup. The words are read from the pages themselves, so
// any word is found, Cyrillic ones too.
#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <vector>

namespace help {

class ChmFile;

struct SearchHit {
    QString local;  // the page, relative to the root of the file ("search.htm")
    QString title;  // its <title>, else its file name
    int matches = 0;
};

// The words of a text as the search compares them: runs of letters and digits, in lower case,
// with "ё" read as "е".
QStringList searchWords(const QString& text);

// What a reader sees of a page: its text without tags, scripts or style sheets.
QString pageText(const QString& html);

// Matches, on a page, a word that begins with one of the query's words (any case, "е" and "ё"
// alike); an empty pattern when the query has no words.
QRegularExpression searchPattern(const QString& query);

class PageSearch {
public:
    // Reads the text of every page of the file once.
    explicit PageSearch(const ChmFile& file);

    // The pages on which each word of the query begins a word, most matching words first,
    // then in the order of the contents; nothing for a query without words.
    std::vector<SearchHit> find(const QString& query) const;

private:
    struct Page {
        QString local;
        QString title;
        QStringList words;
    };
    std::vector<Page> pages_;
};

}  // namespace help
