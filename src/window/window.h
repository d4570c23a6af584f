// The window front end: shows the software graphics screen in an SDL2
// window and feeds the real keyboard and mouse to the emulated PC through
// its injection interface, as a PC's keyboard controller and mouse would.
// It owns the window and nothing else: what the program does with the keys
// and the mouse goes through the input layer as on the PC.
//
// - The window is the screen enlarged by the largest whole factor that fits
//   the display (at least 1), each screen pixel a square block of that size.
// - Keys become set-1 make and break codes (E0h first for the keys of the
//   enhanced keyboard's extra blocks); a key held down repeats its make code
//   as the keyboard's typematic repeat does.
// - The pointer's position is divided by the factor into screen coordinates
//   (kept on the screen); each button's change goes after a move to where
//   it happened.
//
// Everything runs on the main thread: the SDL events are read there and
// injected there, so each one's interrupts have run when the injection call
// returns (asynchronous delivery signals the thread itself).
#pragma once

#include <SDL.h>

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

// The whole factor for a screen of screenW x screenH on a display whose
// usable area is displayW x displayH: the largest that fits, at least 1.
int scaleToFit(int screenW, int screenH, int displayW, int displayH);

class Window {
public:
    Window() = default;
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Opens the window over the graphics screen now in force (a mode must
    // be set), showing it. Returns false with a reason; nothing is left
    // open then.
    bool open(const std::string& title, std::string& why);

    // Waits up to timeoutMs for the window's next event and injects it.
    // One event at a time, so that the program can see each change (a
    // press and its release are two changes, not none). False once the
    // window was closed.
    bool pump(int timeoutMs);

    // True when more events are waiting.
    bool eventsWaiting() const;

    // Shows the screen again when it changed since it was last shown, or
    // the window needs repainting. True when it was shown.
    bool present();

    int scale() const { return scale_; }

private:
    void injectEvent(const SDL_Event& event);
    void moveTo(int windowX, int windowY);

    SDL_Window* window_ = nullptr;
    bool sdlStarted_ = false;
    int scale_ = 1;
    int width_ = 0;  // the screen's size
    int height_ = 0;
    int mouseX_ = -1;  // where the mouse was last moved to, in screen pixels
    int mouseY_ = -1;
    bool exposed_ = true;
    int displayFd_ = -1;          // the display connection, when it has one
    std::vector<uint8_t> shown_;  // the screen as last shown
    std::vector<PaletteEntry> shownPalette_;  // and its colours
};

}  // namespace kam::window
