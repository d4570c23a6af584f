// The window front end: shows the software graphics screen in an SDL2
// window, with a status strip under it and, when asked, a card of lines
// over it (both drawn with a real font through SDL2_ttf, outside the
// emulated screen), and feeds the real keyboard, mouse and wheel to the
// emulated PC through its injection interface, as a PC's keyboard
// controller and mouse would. It owns the window and nothing else: what
// the program does with the keys and the mouse goes through the input
// layer as on the PC; what the strip and the card say is the program's.
//
// - The window opens at the screen's own size, the strip under it: the
//   program makes the screen as large as it wants the window (at most
//   largestScreen(), 90 % of the display). Resized or maximised, the window
//   says so (WindowEvent::resized) and the program makes the screen again
//   at the size of the area above the strip (areaSize()), so that the
//   screen fills it pixel for pixel. A screen of another size than the
//   area (the moment before the program makes it again) is scaled by the
//   largest factor that fits (a whole factor from 1 up, a fraction below
//   1), nearest neighbour, in the middle, with black bars.
// - Fullscreen, asked for by the program, takes the whole display, the
//   strip at its bottom, and says so as any change of size (resized);
//   leaving it gives the window back its size and place from before.
// - Keys become set-1 make and break codes (E0h first for the keys of the
//   enhanced keyboard's extra blocks); a key held down repeats its make code
//   as the keyboard's typematic repeat does.
// - The pointer's position is mapped to the screen pixel shown under it
//   (kept on the screen); each button's change and each wheel turn goes
//   after a move to where it happened. Wheel notches go to the mouse
//   driver's wheel (down towards the user, right to the right).
// - Closing the window (the window manager's close, or the window destroyed
//   by another client) ends pump(); a file dropped on the window is handed
//   to the program. A lost display connection calls the program's handler,
//   which ends the process.
//
// Everything runs on the main thread: the SDL events are read there and
// injected there, so each one's interrupts have run when the injection call
// returns (asynchronous delivery signals the thread itself).
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics.h"

namespace kam::window {

// A key's set-1 make code; code 0 for a key the PC keyboard does not have.
struct ScanCode {
    uint8_t code = 0;
    bool extended = false;  // sent after E0h
};
ScanCode scanCodeFor(SDL_Scancode key);

// The strip's and the card's font size, in pixels, for a screen
// `screenHeight` pixels high: 14, and 18 from 900 up.
int fontPixelsFor(int screenHeight);

// The share of the display's usable area the largest window takes, in
// hundredths.
inline constexpr int kLargestWindowPercent = 90;

// Where a screenW x screenH screen is shown in an area of areaW x areaH
// window pixels: the largest whole factor that fits, or below 1 the largest
// fraction, in the middle of the area.
struct Placement {
    int x = 0;  // the shown screen's top-left corner in the window
    int y = 0;
    int w = 0;  // and its size in window pixels
    int h = 0;
};
Placement placeScreen(int screenW, int screenH, int areaW, int areaH);

// The screen pixel shown at window point (wx, wy), kept on the screen.
void screenPointAt(const Placement& p, int screenW, int screenH, int wx, int wy, int& sx, int& sy);

// The font file for the strip and the card: $KAMVIEW_FONT when set, else
// DejaVu Sans at Debian's place (fonts-dejavu-core), else what fc-match
// finds for "DejaVu Sans". Empty, with the reason, when there is none.
std::string findFont(std::string& why);

// One line of the card: a key and what it does.
struct CardLine {
    std::string keys;
    std::string action;
};

// Paints the window's picture into a 32-bit surface: the screen scaled into
// its place with black bars round it, the strip along the bottom, the card
// over the screen. Used by the window, and by a program that wants the
// window's picture without a display.
class Painter {
public:
    Painter() = default;
    ~Painter();
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    // Opens the font at a pixel size; false with the reason.
    bool loadFont(const std::string& file, int pixels, std::string& why);
    // The strip's height for the font.
    int stripHeight() const;
    // Whether `text` fits the strip of a window `width` pixels wide, as
    // paintStrip paints it.
    bool fitsStrip(const std::string& text, int width) const;
    // The area above the strip in a window of w x h, and where the screen
    // goes in it.
    Placement placementIn(int w, int h) const;

    // The black bars round the screen's place (the whole area above the
    // strip but the screen).
    void paintBars(SDL_Surface* canvas, const Placement& p) const;
    // The screen (palette indexes) scaled into its place.
    void paintScreen(SDL_Surface* canvas, const Placement& p, const uint8_t* pixels, int screenW,
                     int screenH, const std::vector<PaletteEntry>& palette) const;
    // The strip with one line of text.
    void paintStrip(SDL_Surface* canvas, const std::string& text);
    // The card over the middle of the screen's place.
    void paintCard(SDL_Surface* canvas, const Placement& p, const std::string& title,
                   const std::vector<CardLine>& lines) const;

private:
    TTF_Font* font_ = nullptr;
    bool ttfStarted_ = false;
};

// What pump() saw.
enum class WindowEvent {
    none,     // nothing, or something of the window's own (a repaint)
    input,    // a key, the mouse or the wheel, injected
    resized,  // the window changed size: areaSize() is the screen's room
    closed,   // the window was closed or destroyed
    dropped,  // a file was dropped on it: droppedFile()
};

class Window {
public:
    Window() = default;
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Connects to the display and opens the font, before anything is
    // loaded: a run without a display ends at once. The video driver is the
    // one SDL_VIDEODRIVER names, else X11 on $DISPLAY (or Wayland on
    // $WAYLAND_DISPLAY); never an off-screen one. Returns false with the
    // reason.
    bool start(std::string& why);
    // The largest screen a window opens with, after start(): 90 % of the
    // display's usable area, less the strip under it. False with the
    // reason when the font cannot be opened.
    bool largestScreen(int& width, int& height, std::string& why);
    // Opens the window over the graphics screen now in force (a mode must
    // be set), at the screen's size with the strip under it, showing it.
    // Returns false with a reason.
    bool open(const std::string& title, std::string& why);
    // The window's area above the strip: the size the screen is to have.
    void areaSize(int& width, int& height) const;
    // Whether `text` fits the strip as the window now is.
    bool fitsStrip(const std::string& text) const;

    // Waits up to timeoutMs for the window's next event and injects it.
    // One event at a time, so that the program can see each change (a
    // press and its release are two changes, not none).
    WindowEvent pump(int timeoutMs);
    const std::string& droppedFile() const { return dropped_; }

    // True when more events are waiting.
    bool eventsWaiting();

    // Makes the window fullscreen (the display's whole area) or gives it
    // back its size and place from before. False when it cannot.
    bool setFullscreen(bool on);
    bool fullscreen() const;

    void setTitle(const std::string& title);
    // What the strip says, and the card shown over the screen (none: no
    // card). Shown by the next present().
    void setStatus(const std::string& text) { status_ = text; }
    void setCard(const std::vector<CardLine>* lines, const std::string& title = {});

    // Shows what changed since the last time (the screen, the strip, the
    // card), or everything when the window needs repainting. True when
    // anything was shown.
    bool present();

    // True when the window asked to be painted again (uncovered, resized).
    bool needsRepaint() const { return exposed_; }

    const Placement& placement() const { return placement_; }

    // Called when the display connection is lost (the X server went away,
    // or killed the client): with the reason; the process ends after it as
    // the display library ends it, so the handler may as well end it
    // itself.
    using DisplayLostHandler = void (*)(const char* why);
    static void setDisplayLostHandler(DisplayLostHandler handler);

private:
    void injectEvent(const SDL_Event& event);
    void moveTo(int windowX, int windowY);
    // Makes ready what present() paints on for the window's surface.
    bool resize(SDL_Surface* surface);
    bool loadFont(int pixels, std::string& why);
    // Whether the display library's own queue can be asked, and whether it
    // holds events.
    bool canTellQueued() const;
    bool eventsQueued() const;

    SDL_Window* window_ = nullptr;
    bool sdlStarted_ = false;
    std::string font_;
    int fontPixels_ = 0;  // the size the font is open at, 0 before
    int width_ = 0;  // the screen's size
    int height_ = 0;
    Placement placement_;
    Painter painter_;
    SDL_Surface* canvas_ = nullptr;  // the window's picture, 32-bit, where it needs one
    SDL_Surface* target_ = nullptr;  // what present() paints on: the window's own pixels or canvas_
    int targetW_ = 0;  // and its size
    int targetH_ = 0;
    SDL_Rect windowed_{};  // the window's place and size before fullscreen
    bool coverFullscreen_ = false;  // fullscreen as the window covering the display
    int mouseX_ = -1;  // where the mouse was last moved to, in screen pixels
    int mouseY_ = -1;
    bool exposed_ = true;
    bool drained_ = false;        // SDL's and the display library's queues were empty
    int displayFd_ = -1;          // the display connection, when it has one
    unsigned long xWindow_ = 0;   // the X window, when it is one
    std::string dropped_;
    std::string title_;
    std::string status_;
    std::string shownStatus_;
    const std::vector<CardLine>* card_ = nullptr;
    std::string cardTitle_;
    bool cardShown_ = false;
    std::vector<uint8_t> shown_;  // the screen as last shown
    std::vector<PaletteEntry> shownPalette_;  // and its colours
};

}  // namespace kam::window
