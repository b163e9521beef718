#include "desktop.h"

#include <QAccessible>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <memory>

#include "error_guard.h"
#include "long_work.h"

namespace platform {
namespace {

// The one local file a drag carries, or an empty text; nothing while long work runs, so
// that the file being read or written stays the one until the work is over.
QString droppedFile(const QMimeData* mime)
{
    if (LongWork::running() || !mime || !mime->hasUrls())
        return {};
    const QList<QUrl> urls = mime->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile())
        return {};
    const QString path = urls.front().toLocalFile();
    if (path.isEmpty() || QFileInfo(path).isDir())
        return {};
    return path;
}

class FileDropFilter : public QObject {
public:
    FileDropFilter(QWidget* window, std::function<void(const std::string&)> open)
        : QObject(window), window_(window), open_(std::move(open))
    {
        watch(window);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
            case QEvent::ChildAdded:
                if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
                    watch(child);
                break;
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* drag = static_cast<QDragMoveEvent*>(event);
                if (droppedFile(drag->mimeData()).isEmpty())
                    break;
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
                return true;
            }
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                const QString path = droppedFile(drop->mimeData());
                if (path.isEmpty())
                    break;
                drop->setDropAction(Qt::CopyAction);
                drop->accept();
                // The file manager waits for the drop to end; the questions and the error
                // boxes come after it.
                const std::string name = path.toStdString();  // UTF-8, as the file layer's paths
                QTimer::singleShot(0, window_, [open = open_, name] {
                    if (!LongWork::running())
                        guarded([&] { open(name); });
                });
                return true;
            }
            default:
                break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void watch(QWidget* widget)
    {
        widget->installEventFilter(this);
        widget->setAcceptDrops(true);
        for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            watch(child);
    }

    QPointer<QWidget> window_;
    std::function<void(const std::string&)> open_;
};

constexpr char kFolderKey[] = "dialogs/folder";

}  // namespace

void acceptFileDrops(QWidget* window, std::function<void(const std::string&)> open)
{
    new FileDropFilter(window, std::move(open));
}

namespace {

// The standard per-user place: $XDG_CONFIG_HOME/snedar/snedar.conf.
std::unique_ptr<QSettings> userSettings()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("snedar"), QStringLiteral("snedar"));
}

}  // namespace

QString lastFolder()
{
    const QString folder = userSettings()->value(QLatin1String(kFolderKey)).toString();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

void rememberFolderOf(const std::string& path)
{
    if (path.empty())
        return;
    const QString folder = QFileInfo(QString::fromStdString(path)).absolutePath();
    userSettings()->setValue(QLatin1String(kFolderKey), folder);
}

void announceText(QLabel* label)
{
    if (label->accessibleDescription() == label->text())
        return;
    label->setAccessibleDescription(label->text());
    QAccessibleEvent event(label, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

}  // namespace platform
