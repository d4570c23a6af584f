// The picture viewer's logic, over a virtual screen and the input layer:
// the zoom steps and where the picture sits on the screen, the keys, the
// wheel, dragging with the left button, the frame of the right button and
// the saves. It knows no window system: a front end (an SDL window, a
// script, a web page) feeds the emulated PC's devices through the
// injection interface and hands the events the input layer delivers to
// handle(); the viewer draws on the graphics screen, which the front end
// shows. ViewerSession (session.h) puts a list of pictures, the status and
// the help card around it.
//
//   arrows, PgUp/PgDn, Home/End   scroll by 8 picture pixels, a view height,
//                                 to the top or bottom (never past an edge)
//   wheel                         scroll by 24 screen pixels a notch; with
//                                 Shift (or a horizontal wheel) sideways;
//                                 with Ctrl zoom a step a notch, keeping the
//                                 picture point under the pointer in place
//   + and -                       zoom in and out: 1/16, 1/8, 1/4, 1/3, 1/2,
//                                 2/3, 3/4, 1, 3/2, 2, 3, 4, 6, 8 times,
//                                 around the screen's centre; from a zoom
//                                 between two of them, to the one on that
//                                 side
//   1, w                          1:1; the whole picture (1:1 where it fits,
//                                 else the exact ratio that shows it whole
//                                 as large as the screen allows)
//   left double click             zoom in, keeping the clicked point in place
//   left drag                     move the picture with the pointer
//   right button held             a frame marks the area under the pointer
//   s, b                          save the view as BASE-view.pcx; b also as
//                                 black and white, BASE-view-bw.pcx; never
//                                 over an earlier save (BASE-view-2.pcx,
//                                 ...), and into the current folder where
//                                 the picture's cannot be written
//   Del held with s or b          the whole picture instead of the view
//   n, Space / p, Backspace       the next / previous picture (handle()
//                                 says so; the session opens it)
//   h, ?, F1                      the help card (handle() says so)
//   f, F11                        fullscreen on and off (handle() says so;
//                                 the session asks its front end)
//   q, Ctrl+Q, Esc                quit (the session lets Esc leave
//                                 fullscreen first)
//
// A picture smaller than the screen (at the zoom shown) in a direction sits
// in the middle of the screen in that direction; the rest of the screen is
// the surround. At a zoom of `from` picture pixels on `to` screen pixels,
// screen pixel (x, y) of the area that shows the picture shows picture
// pixel (left + x * from / to, top + y * from / to), exactly, whatever the
// pages the picture is kept in.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/geometry.h"
#include "input/inputpoll.h"
#include "input/wheel.h"
#include "platform/graphics.h"
#include "vscreen/vscreen.h"

namespace kam {

// The screen a picture is shown on, of the size a front end gives (640 x 480
// unless it says otherwise): pictures of up to 16 colours on a 16-colour
// screen (a virtual screen of 1 bit x 4 planes), 8-bit and true-colour
// pictures on a screen of 256 colours (8 bits x 1 plane).
struct ViewerScreen {
    GraphicsMode mode;
    int bitsPerPixel;
    int planes;
};
inline constexpr int kDefaultViewerWidth = 640;
inline constexpr int kDefaultViewerHeight = 480;
ViewerScreen viewerScreenFor(int bitsPerPixel, int planes, int width = kDefaultViewerWidth,
                             int height = kDefaultViewerHeight);

// A zoom: `from` picture pixels cover `to` screen pixels across and down.
// The fixed steps below, or the ratio that shows a picture whole.
struct ZoomStep {
    int from;
    int to;
    friend bool operator==(const ZoomStep&, const ZoomStep&) = default;
};
inline constexpr ZoomStep kZoomSteps[] = {{16, 1}, {8, 1}, {4, 1}, {3, 1}, {2, 1},
                                          {3, 2},  {4, 3}, {1, 1}, {2, 3}, {1, 2},
                                          {1, 3},  {1, 4}, {1, 6}, {1, 8}};
inline constexpr int kZoomStepCount = sizeof kZoomSteps / sizeof kZoomSteps[0];
inline constexpr int kUnscaledStep = 7;

// The smallest zoom a picture is shown at: 31 picture pixels a screen
// pixel (the scaled drawing steps through at most 32767/1024 source pixels
// a screen pixel).
inline constexpr ZoomStep kSmallestZoom{31, 1};

// The zoom at which a width x height picture opens on a screenW x screenH
// screen, and which w shows: 1:1 where it fits whole; else the exact ratio
// that shows it whole as large as fits (one side filling the screen, every
// picture pixel within a screen pixel of it), in lowest terms; never below
// kSmallestZoom, which is shown when nothing larger shows it whole.
ZoomStep wholePictureZoom(int width, int height, int screenW, int screenH);

// The zoom as given, in lowest terms, kept between kSmallestZoom and the
// largest step (a zoom with a part not positive: 1:1).
ZoomStep shownZoom(ZoomStep zoom);

// The index of the fixed step next to `zoom` in `direction` (1: the next
// larger, -1: the next smaller): at a step, the one beside it; between two,
// the one on that side. -1 when there is none.
int nextZoomStep(ZoomStep zoom, int direction);

// The index of the fixed step that is `zoom`, or -1.
int zoomStepOf(ZoomStep zoom);

// The screen a width x height picture wants to open whole on, given the
// largest screen there is room for and the smallest worth having: the
// size the picture takes at the zoom it opens at on the largest screen
// (every picture pixel within a screen pixel), kept between the two: as
// large as the largest screen allows in one direction for a picture that
// does not fit it.
struct ViewerScreenSize {
    int width;
    int height;
};
ViewerScreenSize viewerScreenSizeFor(int width, int height, int largestW, int largestH,
                                     int leastW, int leastH);

// The zoom as a percentage, to two decimals at most, rounded: "6.25%",
// "11.52%", "12.5%", "25%", "33.33%", "50%", "66.67%", "75%", "100%",
// "150%", ... "800%".
std::string zoomText(ZoomStep zoom);
std::string zoomText(int step);

// Screen pixels a picture `size` pixels long takes at a zoom: at least 1;
// a reduced picture leaves out its last pixels where they make less than a
// screen pixel (which the pages' drawing would show out of step).
long shownSize(long size, ZoomStep zoom);
long shownSize(long size, int step);

// What a picture's layout holds, for people: "2 colours", "16 colours",
// "256 colours", "24-bit colour", ...
std::string colourText(int bitsPerPixel, int planes);

// The picture the viewer shows: its size and the file's layout.
struct ViewerPicture {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 1;
    int planes = 4;
};

// The mouse changes the viewer asks the input layer for: every change,
// double clicks included.
inline constexpr uint16_t kViewerMouseMask = 0x77F;

// Ctrl+Q: the console gives the control character 11h for it, which the
// input layer's key codes leave out (they stop at the control keys that
// have names); nextViewerInput reports it with this code.
inline constexpr KeyCode kKeyCtrlQ = 0x11;
// F11: the console gives the enhanced keyboard's extended code 85h for it,
// which the input layer's key codes leave out too (they stop at F10).
inline constexpr KeyCode kKeyF11 = 0x185;

// What a save did, or why a picture could not be shown, for the front end
// to tell: a file written, a failure, or a warning (a picture shown as far
// as it goes).
struct ViewerNote {
    bool failed = false;
    std::string file;  // the file saved, or the one the failure concerns
    // The reason for a failure; for a save, empty, or why it went where it
    // went (into the current folder, named in full, when the picture's own
    // folder cannot be written).
    std::string text;
    // How messages name `file`: the picture as the user chose it, and saves
    // named after that (see PictureList::insert); empty: `file` itself.
    std::string shownAs{};
};

// What an input asks of the one who drives the viewer.
enum class ViewerAction { none, quit, next, previous, help, fullscreen };

class Viewer {
public:
    // `screen` holds the picture from its top-left corner; saves are named
    // from `base` (the picture's name without ".pcx").
    Viewer(VirtualScreen& screen, const ViewerPicture& picture, std::string base);
    // The same for a width x height picture in the screen's own layout.
    Viewer(VirtualScreen& screen, int width, int height, std::string base);
    ~Viewer();
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    // Where the outcome of each save goes; none: not told.
    void setNotes(std::function<void(const ViewerNote&)> notes) { notes_ = std::move(notes); }

    // Shows the whole picture (wholePictureZoom), in the middle of the
    // screen where it is smaller. The surround and the frame take the
    // screen's colours nearest dark grey and yellow.
    void show();
    // Draws the screen again as it was (after the screen was used for
    // something else), the colours taken again from the screen's palette.
    void refresh();
    // Shows the picture at `zoom` (as shownZoom keeps it) with picture
    // pixel `corner` at the top-left of the area that shows it (kept within
    // the picture, as scrolling keeps it): another picture of the same size
    // then shows where and as large as one viewer shows its own, to compare
    // the two. The same at fixed step `step`.
    void showAt(ZoomStep zoom, Point corner);
    void showAt(int step, Point corner);
    // The picture point at the middle of the screen: the one the view keeps
    // there when the screen is made again at another size (the middle of
    // the picture where it is smaller than the screen).
    Point centrePoint() const;
    // The screen was made again at another size: the picture keeps its
    // zoom, `centre` (from centrePoint() before) goes to the middle of the
    // new screen as far as the picture's edges let it, and all is drawn
    // again. A frame of the right button is made again over the area now
    // under the pointer.
    void resize(Point centre);

    // Handles one input event. What it changes on the screen is drawn by
    // flush(), once for all the events handled before it (a drag's moves
    // come several at a time).
    ViewerAction handle(const InputEvent& e);
    // The wheels turned; `shift` is the BIOS keyboard flag word at the turn
    // (Ctrl zooms, Shift scrolls sideways). Drawn by flush() too.
    void wheel(const WheelTurn& turn, uint16_t shift);
    // Draws what the events handled since the last flush changed.
    void flush();

    const ViewerPicture& picture() const { return picture_; }
    // The zoom shown, and the index of its fixed step (-1 for a ratio
    // between two, as the whole picture may be shown).
    ZoomStep zoom() const { return zoom_; }
    int zoomStep() const { return zoomStepOf(zoom_); }
    // The picture's top-left pixel shown, and the screen rectangle that
    // shows the picture (the rest of the screen is the surround).
    Point viewCorner() const { return Point(static_cast<int16_t>(left()), static_cast<int16_t>(top())); }
    Rect shownArea() const { return screen_.viewport(); }
    // The picture pixel shown at screen point (x, y); false where the
    // screen shows no picture.
    bool pictureAt(int x, int y, Point& p) const;
    // The picture pixel under the pointer, as the last mouse event or wheel
    // turn placed it; false before any, or off the picture.
    bool pointerOnPicture(Point& p) const;

private:
    class AreaWatcher;
    struct Frame;

    int screenW() const;
    int screenH() const;
    // Picture columns and rows the shown area covers (at a reduced zoom,
    // with those between the ones it shows; enlarged, the last ones perhaps
    // in part).
    int viewW() const;
    int viewH() const;
    Point scaleFrom() const;
    Point scaleTo() const;
    int left() const { return screen_.view().left(); }
    int top() const { return screen_.view().top(); }

    // Takes the surround's and the frame's colours from the screen's
    // palette, as the nearest to the ones they are meant to be.
    void takeScreenColours();
    void setZoom(ZoomStep zoom);
    bool moveTo(long x, long y);
    void fillRect(int l, int t, int r, int b, int colour);
    void redraw() { dirty_ = true; }  // drawn by flush()
    void draw();
    void drawPicture();
    void drawPageRun(int page, long first, long end);
    void zoomAt(ZoomStep target, int sx, int sy);
    // Zooms `steps` fixed steps in (or out, below 0) around screen point
    // (sx, sy), as far as there are steps.
    void zoomBy(int steps, int sx, int sy);
    // Moves the view so that picture point (px, py) shows at screen point
    // (sx, sy), as far as the picture's edges let it.
    void placePoint(long px, long py, int sx, int sy);
    void scrollBy(long dx, long dy);
    ViewerAction key(KeyCode k, bool del);
    void mouse(uint16_t changes, const MouseState& m);
    void markAreaAt(int x, int y);
    void drawFrame(const Rect& a);
    void save(bool mono, bool whole);
    void note(const ViewerNote& n) const;

    VirtualScreen& screen_;
    ViewerPicture picture_;
    std::string base_;
    ZoomStep zoom_ = kZoomSteps[kUnscaledStep];
    int background_ = 0;  // colour values of the surround and the frame
    int frameColour_ = 0;
    Point anchor_;
    Point anchorView_;
    Point pointer_;
    bool pointerSeen_ = false;
    bool dirty_ = false;  // the screen is to be drawn again
    std::unique_ptr<Frame> frame_;
    std::function<void(const ViewerNote&)> notes_;
};

// The input layer's waitInput without its busy wait: the next event of the
// viewer's interest, or false when nothing is pending. The front end waits
// for its own devices (window events, script lines) instead of spinning.
// Ctrl+Q comes as a key event with the code kKeyCtrlQ, F11 with kKeyF11.
bool nextViewerInput(InputEvent& e);

// Hands every pending event to one viewer, and draws what they changed;
// false when it quit. (Next, previous and the help card need a session:
// see ViewerSession, which also takes the wheel.)
bool drainViewerInput(Viewer& viewer);

// The saved files' common start: the picture's name without ".pcx" (any
// case).
std::string viewerBaseName(const std::string& picture);

// The file's name without its folder.
std::string pictureFileName(const std::string& name);

}  // namespace kam
