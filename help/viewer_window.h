// The help viewer's window: the contents of a compiled help file beside its pages, with
// working links; a clear message in place of the pages when the file cannot be read.
#pragma once

#include <QTextBrowser>
#include <QWidget>
#include <memory>

class QTreeWidget;
class QTreeWidgetItem;

namespace help {

class ChmFile;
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
    QTreeWidget* contents() const { return contents_; }

private:
    void showProblem(const QString& what, const QString& path);
    void addContents(QTreeWidgetItem* parent, const std::vector<ContentsEntry>& entries);

    std::unique_ptr<ChmFile> file_;
    QTreeWidget* contents_;
    HelpPageBrowser* pages_;
};

// The URL of a page given relative to the root of the help file.
QUrl helpPageUrl(const QString& local);

}  // namespace help
