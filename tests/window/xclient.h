// A small X client of the tests' own, for what xdotool cannot do: the
// window manager's close (a WM_DELETE_WINDOW message), under an X server
// that has no window manager; where a window is on the root window (which
// xdotool tells wrongly for a window a window manager framed); and whether
// a window manager runs.
#pragma once

#include <string>

namespace xclient {

// Asks the window to close as a window manager does. False when the
// display cannot be opened or the message cannot be sent.
bool sendDeleteWindow(const std::string& display, unsigned long window);

// The root window's coordinates of the window's top-left pixel. False
// when the display cannot be opened or the window is not there.
bool windowOrigin(const std::string& display, unsigned long window, int& x, int& y);

// Whether a window manager that follows the EWMH runs on the display (its
// check window is named on the root window).
bool windowManagerRuns(const std::string& display);

}  // namespace xclient
