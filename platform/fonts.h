// The fonts the window asks for by name, with the faces this system has in their place.
#pragma once

#include <QFont>

namespace platform {

// "MS Sans Serif" at the given character height in pixels.
QFont sansSerifFont(int pixelHeight);
// "Times New Roman" at the given character height in pixels.
QFont serifFont(int pixelHeight);

}  // namespace platform
