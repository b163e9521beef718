// What a desktop program is expected to do beyond its own commands: take a file dropped on
// its window, remember the folder of the files it worked with across runs, and tell assistive
// technology when a text it shows changes.
#pragma once

#include <QString>
#include <functional>
#include <string>

class QLabel;
class QWidget;

namespace platform {

// A drag of exactly one local file (not a folder) onto the window or any control in it is
// taken; once the drop is over, `open` runs with the file's path (the file system's
// encoding) through the guard. Any other drag goes on to the controls as before.
void acceptFileDrops(QWidget* window, std::function<void(const std::string&)> open);

// The folder of the file last opened or saved, kept in the user's settings; empty when
// none is known or it no longer exists.
QString lastFolder();
void rememberFolderOf(const std::string& path);

// Gives the label's current text to assistive technology as the label's description and
// announces the change (a label's text is no value on the accessibility bus).
void announceText(QLabel* label);

}  // namespace platform
