#include "viewer_window.h"

#include <QAccessibleWidget>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QSplitter>
#include <QTreeWidget>

#include "chm_file.h"

namespace help {
namespace {

constexpr char kScheme[] = "chm";
constexpr int kLocalRole = Qt::UserRole;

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
    contents_ = new QTreeWidget;
    contents_->setObjectName(QStringLiteral("contents"));
    contents_->setAccessibleName(QStringLiteral("Содержание"));
    contents_->setHeaderHidden(true);
    pages_ = new HelpPageBrowser(file_.get());
    pages_->setObjectName(QStringLiteral("pages"));
    pages_->setAccessibleName(QStringLiteral("Страница справки"));

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(contents_);
    splitter->addWidget(pages_);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({260, 640});
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);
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
    pages_->setSource(helpPageUrl(file_->defaultTopic()), QTextDocument::HtmlResource);

    const auto open = [this](QTreeWidgetItem* item) {
        const QString local = item ? item->data(0, kLocalRole).toString() : QString();
        if (!local.isEmpty())
            pages_->follow(helpPageUrl(local));
    };
    connect(contents_, &QTreeWidget::currentItemChanged, this, open);
    connect(contents_, &QTreeWidget::itemClicked, this, open);
}

HelpViewerWindow::~HelpViewerWindow() = default;

bool HelpViewerWindow::isLoaded() const
{
    return file_->isOpen() && contents_->isVisibleTo(this);
}

void HelpViewerWindow::showProblem(const QString& what, const QString& path)
{
    setWindowTitle(QStringLiteral("Справка"));
    contents_->hide();
    pages_->setHtml(problemPage(what, path));
}

void HelpViewerWindow::addContents(QTreeWidgetItem* parent, const std::vector<ContentsEntry>& entries)
{
    for (const ContentsEntry& entry : entries) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(contents_);
        item->setText(0, entry.name.isEmpty() ? entry.local : entry.name);
        item->setData(0, kLocalRole, entry.local);
        addContents(item, entry.children);
    }
}

}  // namespace help
