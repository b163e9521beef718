// Compiled help files (CHM), read whole through chmlib: their files, the title and start
// page compiled into them, the contents tree, and their text in the right code page.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "chm_extract.h"

namespace help {

struct ContentsEntry {
    QString name;
    QString local;  // the page, relative to the root of the file; empty for a heading
    std::vector<ContentsEntry> children;
};

class ChmFile {
public:
    explicit ChmFile(const QString& path);
    ~ChmFile();
    ChmFile(const ChmFile&) = delete;
    ChmFile& operator=(const ChmFile&) = delete;

    // False when the file is missing, is no compiled help file or is damaged.
    bool isOpen() const { return open_; }

    // A stored file by its path ("/index.htm" or "index.htm", letters in any case).
    std::optional<QByteArray> read(const QString& path) const;
    // Paths of the ordinary stored files, each beginning with "/".
    QStringList files() const;

    // The title compiled into the file; failing that, the Title of a project file stored in
    // it; else empty.
    QString title() const { return title_; }
    // The page shown first ("/index.htm"); empty when the file has no page at all.
    QString defaultTopic() const { return defaultTopic_; }
    // The language the file was compiled for (0x419 for Russian); 0 when not stated.
    quint32 languageId() const { return languageId_; }

    // The contents tree; when the file has none, every page under its own title.
    std::vector<ContentsEntry> contents() const;
    // The keywords of the compiled index (.hhk), in its order, each with its first page;
    // empty when the file has no index.
    std::vector<ContentsEntry> index() const;

    QString decodeText(const QByteArray& bytes) const;
    QString decodeHtml(const QByteArray& bytes) const;

private:
    void readSystemFile();
    void readProjectFallbacks();

    bool open_ = false;
    std::vector<StoredFile> files_;    // read whole when the file is opened
    QHash<QString, qsizetype> index_;  // lower-case path → files_
    QString title_;
    QString defaultTopic_;
    QString contentsFile_;
    QString indexFile_;
    quint32 languageId_ = 0;
};

// Text of a help file: UTF-8 when the bytes are valid UTF-8, else the ANSI code page of the
// language (Windows-1251 for the Cyrillic ones, Latin-1 for the rest).
QString decodeHelpText(const QByteArray& bytes, quint32 languageId);
// An HTML page: the charset its meta tag names (UTF-8, Windows-1251, Latin-1) when there is
// one, else as decodeHelpText.
QString decodeHelpHtml(const QByteArray& bytes, quint32 languageId);

// The tree of a contents (.hhc) or index (.hhk) file: nested lists of sitemap objects.
std::vector<ContentsEntry> parseSitemap(const QString& text);

// The text of a page's <title>, or empty.
QString htmlTitle(const QString& html);

}  // namespace help
