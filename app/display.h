// Whether there is a desktop to show the window on.
#pragma once

namespace app {

// On Linux: a display named (X11, Wayland) or a platform chosen; on Windows: always.
bool displayAvailable();

}  // namespace app
