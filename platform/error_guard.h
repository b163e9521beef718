// The one guard around every handler bound to a control: an error that escapes the handler
// ends it and is shown in the error box; the program goes on.
#pragma once

#include <functional>
#include <string>

namespace platform {

// Runs the handler; a core::Exception (or any std::exception) escaping it is shown in the
// error box. Returns false when the handler ended with an error, or did not run at all
// because long work is under way (LongWork::running()): every command is refused then.
bool guarded(const std::function<void()>& handler);

// The error box's text for an error message: a full stop added when the last character
// sorts after ".".
std::string errorBoxText(const std::string& message);

}  // namespace platform
