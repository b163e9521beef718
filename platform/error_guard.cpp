#include "error_guard.h"

#include <QCoreApplication>
#include <QFileInfo>

#include "core/errors.h"
#include "long_work.h"
#include "message_boxes.h"

namespace platform {

std::string errorBoxText(const std::string& message)
{
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + '.';
    return message;
}

QString applicationTitle()
{
    return titleFromFileName(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
}

QString titleFromFileName(QString name)
{
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

bool guarded(const std::function<void()>& handler)
{
    // Long work under way (it lets the window repaint and its dialog answer): another command
    // would find its table or file half done.
    if (LongWork::running())
        return false;
    try {
        handler();
        return true;
    } catch (const core::Exception& e) {
        showErrorBox(e.message());
    } catch (const std::bad_alloc&) {
        showErrorBox("Out of memory");
    } catch (const std::exception& e) {
        showErrorBox(e.what());
    }
    return false;
}

}  // namespace platform
