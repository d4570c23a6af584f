// The picture viewer's logic, over a virtual screen and the input layer:
// the zoom steps, the keys, dragging with the left button, the frame of the
// right button and the saves. It knows no window system: a front end (an
// SDL window, a script, a web page) feeds the emulated PC's devices through
// the injection interface and hands the events the input layer delivers to
// handle(); the viewer draws on the graphics screen, which the front end
// shows.
//
//   arrows, PgUp/PgDn, Home/End   scroll by 8 pixels, a view height, to the
//                                 top or bottom (never past an edge)
//   + and -                       zoom in and out: 1/2, 1, 2, 4, 8 times
//   left double click             zoom in, keeping the clicked point in place
//   left drag                     move the picture with the pointer
//   right button held             a frame marks the area under the pointer
//   s, b                          save the view as BASE-view.pcx; b also as
//                                 black and white, BASE-view-bw.pcx
//   Del held with s or b          the whole picture instead of the view
//   Esc                           quit
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bitmap/geometry.h"
#include "input/inputpoll.h"
#include "platform/graphics.h"
#include "vscreen/vscreen.h"

namespace kam {

// The screen a picture is shown on: pictures of up to 16 colours on the
// 640x480 16-colour screen (a virtual screen of 1 bit x 4 planes), 8-bit and
// true-colour pictures on the 640x480 screen of 256 colours (8 bits x 1
// plane).
struct ViewerScreen {
    GraphicsMode mode;
    int bitsPerPixel;
    int planes;
};
ViewerScreen viewerScreenFor(int bitsPerPixel, int planes);

// The mouse changes the viewer asks the input layer for: every change,
// double clicks included.
inline constexpr uint16_t kViewerMouseMask = 0x77F;

// What a save did, for the front end to tell: a file written, or why not.
struct ViewerNote {
    bool failed = false;
    std::string file;  // the file saved, or the one the failure concerns
    std::string text;  // empty for a save; the reason for a failure
};

class Viewer {
public:
    // `screen` holds the picture of width x height pixels from its top-left
    // corner; saves are named from `base` (the picture's name without
    // ".pcx").
    Viewer(VirtualScreen& screen, int width, int height, std::string base);
    ~Viewer();
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    // Where the outcome of each save goes; none: not told.
    void setNotes(std::function<void(const ViewerNote&)> notes) { notes_ = std::move(notes); }

    // Shows the picture's top-left corner, unscaled. The surround and the
    // frame take the screen's colours nearest dark grey and yellow.
    void show();

    // Handles one input event; false when the viewer quits.
    bool handle(const InputEvent& e);

private:
    class AreaWatcher;
    struct Frame;

    int screenW() const;
    int screenH() const;
    int viewW() const;
    int viewH() const;
    Point scaleFrom() const;
    Point scaleTo() const;
    int left() const { return screen_.view().left(); }
    int top() const { return screen_.view().top(); }

    void setZoom(int zoom);
    bool moveTo(long x, long y);
    void fillRect(int l, int t, int r, int b, int colour);
    void redraw();
    void zoomAt(int zoom, int sx, int sy);
    void scrollBy(long dx, long dy);
    bool key(KeyCode k, bool del);
    void mouse(uint16_t changes, const MouseState& m);
    void markAreaAt(int x, int y);
    void drawFrame(const Rect& a);
    void save(bool mono, bool whole);
    void note(const ViewerNote& n) const;

    VirtualScreen& screen_;
    int width_;
    int height_;
    std::string base_;
    int zoom_;
    int background_ = 0;   // colour values of the surround and the frame
    int frameColour_ = 0;
    Point anchor_;
    Point anchorView_;
    std::unique_ptr<Frame> frame_;
    std::function<void(const ViewerNote&)> notes_;
};

// The input layer's waitInput without its busy wait: the next event of the
// viewer's interest, or false when nothing is pending. The front end waits
// for its own devices (window events, script lines) instead of spinning.
bool nextViewerInput(InputEvent& e);

// Hands every pending event to the viewer; false when it quit.
bool drainViewerInput(Viewer& viewer);

// The saved files' common start: the picture's name without ".pcx" (any
// case).
std::string viewerBaseName(const std::string& picture);

}  // namespace kam
