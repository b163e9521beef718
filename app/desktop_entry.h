// The desktop menu entry the program's windows belong to (resources/desktop/, installed into
// share/applications/): the program names it to the desktop, so that a dock or a task bar
// matches the window to its launcher (on Wayland by this name; on X11 by the entry's
// StartupWMClass, the window class, which is the program's file name).
#pragma once

namespace app {

inline constexpr char kDesktopEntry[] = "io.github.snedar.Snedar";

}  // namespace app
