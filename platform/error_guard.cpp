#include "error_guard.h"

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
