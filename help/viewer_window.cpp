#include "viewer_window.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QDesktopServices>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "chm_file.h"
#include "page_search.h"

// The program's icon, compiled into this library.
static void initViewerResources()
{
    Q_INIT_RESOURCE(help_viewer);
}

namespace help {
namespace {

constexpr char kScheme[] = "chm";
constexpr int kLocalRole = Qt::UserRole;

// The key under which a page's entry is found: its path from the root, in lower case,
// without a fragment.
QString pageKey(const QString& path)
{
    const QString page = path.section(QLatin1Char('#'), 0, 0).toLower();
    return page.startsWith(QLatin1Char('/')) ? page : QLatin1Char('/') + page;
}

// Up, Down, Page Up and Page Down typed in a field move through the list under it.
class ListKeys : public QObject {
public:
    ListKeys(QLineEdit* field, QWidget* list) : QObject(field), list_(list) { field->installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
            case Qt::Key_Up:
            case Qt::Key_Down:
            case Qt::Key_PageUp:
            case Qt::Key_PageDown: {
                QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text());
                QCoreApplication::sendEvent(list_, &copy);
                return true;
            }
            default:
                return false;
        }
    }

private:
    QWidget* list_;
};

QString problemPage(const QString& what, const QString& path)
{
    QString html = QStringLiteral("<h3>%1</h3>").arg(what.toHtmlEscaped());
    if (!path.isEmpty())
        html += QStringLiteral("<p>%1</p>").arg(path.toHtmlEscaped());
    return html;
}

// Screen readers know the viewer's window as a frame, named by its caption.
QAccessibleInterface* viewerAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String(HelpViewerWindow::staticMetaObject.className()) && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

}  // namespace

QUrl helpPageUrl(const QString& local)
{
    QString page = local;
    // "ms-its:Help.chm::/page.htm" and "mk:@MSITStore:Help.chm::/page.htm" name a page of
    // the file after the "::".
    const qsizetype store = page.indexOf(QLatin1String("::"));
    if (store >= 0)
        page = page.mid(store + 2);
    return QUrl(QStringLiteral("chm:/")).resolved(QUrl(page));
}

HelpPageBrowser::HelpPageBrowser(const ChmFile* file, QWidget* parent) : QTextBrowser(parent), file_(file)
{
    setOpenLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, &HelpPageBrowser::follow);
}

void HelpPageBrowser::follow(const QUrl& link)
{
    QUrl url = link;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("ms-its") || scheme == QLatin1String("mk"))
        url = helpPageUrl(url.toString());
    else if (url.isRelative())
        url = source().resolved(url);

    if (url.scheme() == QLatin1String(kScheme)) {
        if (url != source())
            setSource(url, QTextDocument::HtmlResource);
    } else if (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
               scheme == QLatin1String("mailto") || scheme == QLatin1String("ftp")) {
        QDesktopServices::openUrl(url);
    }
}

QVariant HelpPageBrowser::loadResource(int type, const QUrl& name)
{
    const QUrl url = name.isRelative() ? source().resolved(name) : name;
    if (url.scheme() != QLatin1String(kScheme))
        return {};
    const auto bytes = file_ ? file_->read(url.path()) : std::nullopt;
    switch (type) {
        case QTextDocument::HtmlResource:
            return bytes ? file_->decodeHtml(*bytes)
                         : problemPage(QStringLiteral("Страница не найдена."), url.path());
        case QTextDocument::StyleSheetResource:
            return bytes ? QVariant(file_->decodeText(*bytes)) : QVariant();
        default:
            return bytes ? QVariant(*bytes) : QVariant();
    }
}

HelpViewerWindow::HelpViewerWindow(const QString& helpFile, QWidget* parent)
    : QWidget(parent), file_(std::make_unique<ChmFile>(helpFile))
{
    static const bool accessible = (QAccessible::installFactory(viewerAccessible), true);
    Q_UNUSED(accessible);
    initViewerResources();
    setWindowIcon(QIcon(QStringLiteral(":/help/snedar.svg")));

    pages_ = new HelpPageBrowser(file_.get());
    pages_->setObjectName(QStringLiteral("pages"));
    pages_->setAccessibleName(QStringLiteral("Страница справки"));

    toolbar_ = new QToolBar;
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    back_ = toolbar_->addAction(style()->standardIcon(QStyle::SP_ArrowBack), QStringLiteral("Назад"));
    back_->setShortcut(QKeySequence::Back);
    back_->setEnabled(false);
    forward_ = toolbar_->addAction(style()->standardIcon(QStyle::SP_ArrowForward), QStringLiteral("Вперёд"));
    forward_->setShortcut(QKeySequence::Forward);
    forward_->setEnabled(false);
    connect(back_, &QAction::triggered, pages_, &QTextBrowser::backward);
    connect(forward_, &QAction::triggered, pages_, &QTextBrowser::forward);
    connect(pages_, &QTextBrowser::backwardAvailable, back_, &QAction::setEnabled);
    connect(pages_, &QTextBrowser::forwardAvailable, forward_, &QAction::setEnabled);

    contents_ = new QTreeWidget;
    contents_->setObjectName(QStringLiteral("contents"));
    contents_->setAccessibleName(QStringLiteral("Содержание"));
    contents_->setHeaderHidden(true);
    navigation_ = new QTabWidget;
    navigation_->setObjectName(QStringLiteral("navigation"));
    navigation_->addTab(contents_, QStringLiteral("Содержание"));
    buildIndexTab();
    buildSearchTab();

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(navigation_);
    splitter->addWidget(pages_);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({260, 640});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolbar_);
    layout->addWidget(splitter, 1);
    resize(900, 640);

    QString problem;
    if (helpFile.isEmpty())
        problem = QStringLiteral("Не указан файл справки.");
    else if (!QFileInfo::exists(helpFile))
        problem = QStringLiteral("Файл справки не найден.");
    else if (!file_->isOpen())
        problem = QStringLiteral("Файл справки не удаётся прочитать: он повреждён или это не файл справки.");
    else if (file_->defaultTopic().isEmpty())
        problem = QStringLiteral("В файле справки нет ни одной страницы.");
    if (!problem.isEmpty()) {
        showProblem(problem, helpFile);
        return;
    }

    const QString title = file_->title();
    setWindowTitle(title.isEmpty() ? QFileInfo(helpFile).completeBaseName() : title);
    addContents(nullptr, file_->contents());
    contents_->expandAll();

    const auto keywords = file_->index();
    if (keywords.empty())
        navigation_->removeTab(navigation_->indexOf(indexTab_));
    for (const ContentsEntry& keyword : keywords) {
        auto* item = new QTreeWidgetItem(index_);
        item->setText(0, keyword.name.isEmpty() ? keyword.local : keyword.name);
        item->setToolTip(0, item->text(0));  // a long keyword is cut short in the list
        item->setData(0, kLocalRole, keyword.local);
        for (const ContentsEntry& sub : keyword.children) {
            auto* child = new QTreeWidgetItem(item);
            child->setText(0, sub.name.isEmpty() ? sub.local : sub.name);
            child->setData(0, kLocalRole, sub.local.isEmpty() ? keyword.local : sub.local);
        }
    }
    index_->expandAll();
    index_->setRootIsDecorated(std::any_of(keywords.begin(), keywords.end(),
                                           [](const ContentsEntry& k) { return !k.children.empty(); }));

    connect(pages_, &QTextBrowser::sourceChanged, this, &HelpViewerWindow::showInContents);
    pages_->setSource(helpPageUrl(file_->defaultTopic()), QTextDocument::HtmlResource);

    const auto open = [this](QTreeWidgetItem* item) {
        const QString local = item ? item->data(0, kLocalRole).toString() : QString();
        if (!local.isEmpty())
            pages_->follow(helpPageUrl(local));
    };
    connect(contents_, &QTreeWidget::currentItemChanged, this, open);
    connect(contents_, &QTreeWidget::itemClicked, this, open);
    connect(index_, &QTreeWidget::itemActivated, this, open);
    connect(index_, &QTreeWidget::itemClicked, this, open);
    connect(indexField_, &QLineEdit::textEdited, this, &HelpViewerWindow::findFirstIndexEntry);
    connect(indexField_, &QLineEdit::returnPressed, this, [this, open] { open(index_->currentItem()); });

    auto* find = new QAction(this);
    find->setShortcut(QKeySequence::Find);
    connect(find, &QAction::triggered, this, &HelpViewerWindow::startSearch);
    addAction(find);
}

HelpViewerWindow::~HelpViewerWindow() = default;

void HelpViewerWindow::buildIndexTab()
{
    indexField_ = new QLineEdit;
    indexField_->setObjectName(QStringLiteral("indexField"));
    indexField_->setPlaceholderText(QStringLiteral("Ключевое слово"));
    indexField_->setAccessibleName(QStringLiteral("Ключевое слово"));
    indexField_->setClearButtonEnabled(true);
    index_ = new QTreeWidget;
    index_->setObjectName(QStringLiteral("index"));
    index_->setAccessibleName(QStringLiteral("Указатель"));
    index_->setHeaderHidden(true);
    new ListKeys(indexField_, index_);
    indexTab_ = new QWidget;
    auto* layout = new QVBoxLayout(indexTab_);
    layout->addWidget(indexField_);
    layout->addWidget(index_, 1);
    navigation_->addTab(indexTab_, QStringLiteral("Указатель"));
}

void HelpViewerWindow::buildSearchTab()
{
    searchField_ = new QLineEdit;
    searchField_->setObjectName(QStringLiteral("searchField"));
    searchField_->setPlaceholderText(QStringLiteral("Слова для поиска"));
    searchField_->setAccessibleName(QStringLiteral("Слова для поиска"));
    searchField_->setClearButtonEnabled(true);
    searchNote_ = new QLabel(QStringLiteral("Ничего не найдено."));
    searchNote_->setObjectName(QStringLiteral("searchNote"));
    searchNote_->hide();
    searchResults_ = new QListWidget;
    searchResults_->setObjectName(QStringLiteral("searchResults"));
    searchResults_->setAccessibleName(QStringLiteral("Найденные страницы"));
    new ListKeys(searchField_, searchResults_);
    searchTab_ = new QWidget;
    auto* layout = new QVBoxLayout(searchTab_);
    layout->addWidget(searchField_);
    layout->addWidget(searchNote_);
    layout->addWidget(searchResults_, 1);
    navigation_->addTab(searchTab_, QStringLiteral("Поиск"));

    connect(searchField_, &QLineEdit::textChanged, this, &HelpViewerWindow::search);
    connect(searchField_, &QLineEdit::returnPressed, this,
            [this] { openSearchHit(searchResults_->currentRow()); });
    connect(searchResults_, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { openSearchHit(searchResults_->row(item)); });
    connect(searchResults_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { openSearchHit(searchResults_->row(item)); });
}

QToolButton* HelpViewerWindow::backButton() const
{
    return qobject_cast<QToolButton*>(toolbar_->widgetForAction(back_));
}

QToolButton* HelpViewerWindow::forwardButton() const
{
    return qobject_cast<QToolButton*>(toolbar_->widgetForAction(forward_));
}

bool HelpViewerWindow::isLoaded() const
{
    return file_->isOpen() && navigation_->isVisibleTo(this);
}

void HelpViewerWindow::showProblem(const QString& what, const QString& path)
{
    setWindowTitle(QStringLiteral("Справка"));
    navigation_->hide();
    toolbar_->hide();
    pages_->setHtml(problemPage(what, path));
}

void HelpViewerWindow::addContents(QTreeWidgetItem* parent, const std::vector<ContentsEntry>& entries)
{
    for (const ContentsEntry& entry : entries) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(contents_);
        item->setText(0, entry.name.isEmpty() ? entry.local : entry.name);
        item->setData(0, kLocalRole, entry.local);
        if (!entry.local.isEmpty() && !contentsItems_.contains(pageKey(entry.local)))
            contentsItems_.insert(pageKey(entry.local), item);
        addContents(item, entry.children);
    }
}

// The contents follow the page shown, however it was reached (a link, the index, Back).
void HelpViewerWindow::showInContents(const QUrl& page)
{
    QTreeWidgetItem* item = contentsItems_.value(pageKey(page.path()));
    if (!item || item == contents_->currentItem())
        return;
    const QSignalBlocker quiet(contents_);
    contents_->setCurrentItem(item);
}

// Typing in the index's field selects the first keyword that begins with what was typed,
// word for word as the search compares words ("ctrl z" finds "Ctrl+Z", "вперед" "Вперёд").
void HelpViewerWindow::findFirstIndexEntry(const QString& typed)
{
    const QString wanted = searchWords(typed).join(QLatin1Char(' '));
    if (wanted.isEmpty())
        return;
    for (int i = 0; i < index_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = index_->topLevelItem(i);
        if (searchWords(item->text(0)).join(QLatin1Char(' ')).startsWith(wanted)) {
            index_->setCurrentItem(item);
            index_->scrollToItem(item, QAbstractItemView::PositionAtTop);
            return;
        }
    }
}

void HelpViewerWindow::search(const QString& query)
{
    if (!search_)
        search_ = std::make_unique<PageSearch>(*file_);
    const auto hits = search_->find(query);
    searchResults_->clear();
    for (const SearchHit& hit : hits) {
        auto* item = new QListWidgetItem(hit.title, searchResults_);
        item->setToolTip(hit.title);
        item->setData(kLocalRole, hit.local);
    }
    if (!hits.empty())
        searchResults_->setCurrentRow(0);
    searchNote_->setVisible(hits.empty() && !searchWords(query).isEmpty());
}

// Opens a page found and selects the first word on it that the search matched.
void HelpViewerWindow::openSearchHit(int row)
{
    QListWidgetItem* item = searchResults_->item(row);
    if (!item)
        return;
    pages_->follow(helpPageUrl(item->data(kLocalRole).toString()));
    const QRegularExpression pattern = searchPattern(searchField_->text());
    if (pattern.pattern().isEmpty())
        return;
    const QTextCursor found = pages_->document()->find(pattern);
    if (!found.isNull()) {
        pages_->setTextCursor(found);
        pages_->ensureCursorVisible();
    }
}

void HelpViewerWindow::startSearch()
{
    if (!isLoaded())
        return;
    navigation_->setCurrentWidget(searchTab_);
    searchField_->setFocus(Qt::ShortcutFocusReason);
    searchField_->selectAll();
}

}  // namespace help
