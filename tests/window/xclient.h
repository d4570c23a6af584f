// A small X client of the tests' own, for what xdotool cannot do: the
// window manager's close (a WM_DELETE_WINDOW message), under an X server
// that has no window manager.
#pragma once

#include <string>

namespace xclient {

// Asks the window to close as a window manager does. False when the
// display cannot be opened or the message cannot be sent.
bool sendDeleteWindow(const std::string& display, unsigned long window);

}  // namespace xclient
