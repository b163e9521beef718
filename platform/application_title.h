// The program's title: the caption of its message boxes and of its progress dialog.
#pragma once

#include <QString>

namespace platform {

// The application title: the program file's name without its folder, cut before its first
// full stop, every character after the first in lower case.
QString applicationTitle();
QString titleFromFileName(QString fileName);

}  // namespace platform
