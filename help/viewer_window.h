// The help viewer's window: the contents, the index and a search of a compiled help file
// beside its pages, with working links and Back and Forward; a clear message in place of the
// pages when the file cannot be read.
#pragma once

#include <QHash>
#include <QTextBrowser>
#include <QWidget>
#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QTabWidget;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace help {

class ChmFile;
class PageSearch;
struct ContentsEntry;

// Pages of a help file under URLs "chm:/path/page.htm".
class HelpPageBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit HelpPageBrowser(const ChmFile* file, QWidget* parent = nullptr);
    QVariant loadResource(int type, const QUrl& name) override;

    // Opens a link: a page of the help file (also in the "ms-its:...::/page" form) here,
    // a web or mail address outside.
    void follow(const QUrl& link);

private:
    const ChmFile* file_;
};

class HelpViewerWindow : public QWidget {
    Q_OBJECT
public:
    // Opens the help file (already resolved, see resolveHelpFile). The caption is the title
    // compiled into the file; "Справка" when the file cannot be shown.
    explicit HelpViewerWindow(const QString& helpFile, QWidget* parent = nullptr);
    ~HelpViewerWindow() override;

    bool isLoaded() const;
    HelpPageBrowser* pages() const { return pages_; }
    // The tabs beside the pages: Содержание, Указатель (when the file has an index), Поиск.
    QTabWidget* navigation() const { return navigation_; }
    QTreeWidget* contents() const { return contents_; }
    QLineEdit* indexField() const { return indexField_; }
    QTreeWidget* index() const { return index_; }
    QLineEdit* searchField() const { return searchField_; }
    QListWidget* searchResults() const { return searchResults_; }
    QToolButton* backButton() const;
    QToolButton* forwardButton() const;

private:
    void buildIndexTab();
    void buildSearchTab();
    void showProblem(const QString& what, const QString& path);
    void addContents(QTreeWidgetItem* parent, const std::vector<ContentsEntry>& entries);
    void showInContents(const QUrl& page);
    void findFirstIndexEntry(const QString& typed);
    void search(const QString& query);
    void openSearchHit(int row);
    void startSearch();

    std::unique_ptr<ChmFile> file_;
    std::unique_ptr<PageSearch> search_;  // read at the first search
    QToolBar* toolbar_;
    QAction* back_;
    QAction* forward_;
    QTabWidget* navigation_;
    QTreeWidget* contents_;
    QHash<QString, QTreeWidgetItem*> contentsItems_;  // page path in lower case → its entry
    QWidget* indexTab_;
    QLineEdit* indexField_;
    QTreeWidget* index_;
    QWidget* searchTab_;
    QLineEdit* searchField_;
    QLabel* searchNote_;
    QListWidget* searchResults_;
    HelpPageBrowser* pages_;
};

// The URL of a page given relative to the root of the help file.
QUrl helpPageUrl(const QString& local);

}  // namespace help
