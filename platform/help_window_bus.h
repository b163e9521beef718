// What the program and the help viewer share about the viewer's windows on the session bus:
// the name each window queues for, its object and interface, and how a side gets its own
// connection to the bus.
#pragma once

#include <QDBusConnection>
#include <QString>

namespace platform::help_bus {

// Every viewer window queues for this name, so that its owner is the window opened first and
// the queue lists the others in the order they were opened.
inline constexpr char kService[] = "io.github.snedar.Snedar.Help";
inline constexpr char kPath[] = "/io/github/snedar/Snedar/Help/Window";
inline constexpr char kInterface[] = "io.github.snedar.Snedar.Help.Window";

// The window's properties: ClassName and Title (strings); Visible and Minimized (bools).
inline constexpr char kClassName[] = "ClassName";
inline constexpr char kTitle[] = "Title";
inline constexpr char kVisible[] = "Visible";
inline constexpr char kMinimized[] = "Minimized";

// Its methods, none with arguments: Restore, Minimize, Maximize, Show, Hide, Raise; and
// Close, which answers whether the window closed.

// A connection of the caller's own to the session bus, under `name`, made anew when the last
// one was lost; `made`, when given, is set to whether this call made it. A bus that does not
// answer within `waitMs` is not waited for further. When there is no session bus, or it does
// not answer, the connection is not connected, and the first such failure in the process
// writes one line to stderr; nothing is said to the user.
QDBusConnection connect(const QString& name, int waitMs, bool* made = nullptr);

}  // namespace platform::help_bus
