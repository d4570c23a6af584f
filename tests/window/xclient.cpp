// A small X client of the tests' own: what xdotool cannot do.
#include "xclient.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace xclient {

bool sendDeleteWindow(const std::string& display, unsigned long window) {
    ::Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // The nonzero status only says the event was sent, not that the client acted on it; with no
    // propagation and an empty event mask, X delivers it to the client that created the window.
    const Status sent = XSendEvent(d, window, False, NoEventMask, &e);
    // XSync waits until the server has handled the request, so the message is out before the
    // connection closes.
    XSync(d, False);
    XCloseDisplay(d);
    return sent != 0;
}

bool windowOrigin(const std::string& display, unsigned long window, int& x, int& y) {
    ::Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    ::Window child = 0;
    const bool found =
        XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child) != 0;
    XCloseDisplay(d);
    return found;
}

bool windowManagerRuns(const std::string& display) {
    ::Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    bool runs = false;
    // Passing True returns None rather than creating the atom, so a display where no window
    // manager ever set this property reports false.
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
    if (check != None) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // This reads one item of type WINDOW from the root; runs is true only when the property
        // exists with exactly that one window.
        runs = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type,
                                  &format, &count, &after, &data) == Success &&
               data && count == 1;
        if (data) XFree(data);
    }
    XCloseDisplay(d);
    return runs;
}

}  // namespace xclient
