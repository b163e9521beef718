// Where a window of a fixed size goes at start: the place it asks for, moved just enough that
// the whole window, frame included, lies inside the available area of its screen (the area
// without the panels), its top-left corner first where the window is larger than the area.
#pragma once

class QPoint;
class QSize;
class QWidget;

namespace platform {

// `outer`: the window's designed size with its frame; the frame the window system gives it
// counts instead where it is larger. The screen is the one holding `place`, else the window's.
void placeOnScreen(QWidget* window, const QPoint& place, const QSize& outer);

}  // namespace platform
