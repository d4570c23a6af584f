#include "window/window.h"

#include <SDL_syswm.h>
#include <poll.h>

#include <algorithm>
#include <cstring>

#include "platform/graphics.h"
#include "platform/machine.h"

namespace kam::window {

namespace {

constexpr int kLeftButton = 0;
constexpr int kRightButton = 1;
constexpr int kMiddleButton = 2;

// Keys in the order of their set-1 codes, from 01h: each SDL key takes the
// code of its place in this table.
constexpr SDL_Scancode kMainBlock[] = {
    SDL_SCANCODE_ESCAPE,  // 01
    SDL_SCANCODE_1,       // 02
    SDL_SCANCODE_2,
    SDL_SCANCODE_3,
    SDL_SCANCODE_4,
    SDL_SCANCODE_5,
    SDL_SCANCODE_6,
    SDL_SCANCODE_7,
    SDL_SCANCODE_8,
    SDL_SCANCODE_9,
    SDL_SCANCODE_0,
    SDL_SCANCODE_MINUS,
    SDL_SCANCODE_EQUALS,
    SDL_SCANCODE_BACKSPACE,  // 0C..0E
    SDL_SCANCODE_TAB,
    SDL_SCANCODE_Q,
    SDL_SCANCODE_W,  // 0F..11
    SDL_SCANCODE_E,
    SDL_SCANCODE_R,
    SDL_SCANCODE_T,
    SDL_SCANCODE_Y,
    SDL_SCANCODE_U,
    SDL_SCANCODE_I,
    SDL_SCANCODE_O,
    SDL_SCANCODE_P,
    SDL_SCANCODE_LEFTBRACKET,
    SDL_SCANCODE_RIGHTBRACKET,
    SDL_SCANCODE_RETURN,
    SDL_SCANCODE_LCTRL,  // 1B..1D
    SDL_SCANCODE_A,
    SDL_SCANCODE_S,
    SDL_SCANCODE_D,  // 1E..20
    SDL_SCANCODE_F,
    SDL_SCANCODE_G,
    SDL_SCANCODE_H,
    SDL_SCANCODE_J,
    SDL_SCANCODE_K,
    SDL_SCANCODE_L,
    SDL_SCANCODE_SEMICOLON,
    SDL_SCANCODE_APOSTROPHE,
    SDL_SCANCODE_GRAVE,  // 27..29
    SDL_SCANCODE_LSHIFT,
    SDL_SCANCODE_BACKSLASH,
    SDL_SCANCODE_Z,  // 2A..2C
    SDL_SCANCODE_X,
    SDL_SCANCODE_C,
    SDL_SCANCODE_V,
    SDL_SCANCODE_B,
    SDL_SCANCODE_N,
    SDL_SCANCODE_M,
    SDL_SCANCODE_COMMA,
    SDL_SCANCODE_PERIOD,
    SDL_SCANCODE_SLASH,  // 33..35
    SDL_SCANCODE_RSHIFT,
    SDL_SCANCODE_KP_MULTIPLY,
    SDL_SCANCODE_LALT,  // 36..38
    SDL_SCANCODE_SPACE,
    SDL_SCANCODE_CAPSLOCK,  // 39, 3A
    SDL_SCANCODE_F1,
    SDL_SCANCODE_F2,
    SDL_SCANCODE_F3,  // 3B..
    SDL_SCANCODE_F4,
    SDL_SCANCODE_F5,
    SDL_SCANCODE_F6,
    SDL_SCANCODE_F7,
    SDL_SCANCODE_F8,
    SDL_SCANCODE_F9,
    SDL_SCANCODE_F10,  // 44
    SDL_SCANCODE_NUMLOCKCLEAR,
    SDL_SCANCODE_SCROLLLOCK,  // 45, 46
    SDL_SCANCODE_KP_7,
    SDL_SCANCODE_KP_8,
    SDL_SCANCODE_KP_9,      // 47..49
    SDL_SCANCODE_KP_MINUS,  // 4A
    SDL_SCANCODE_KP_4,
    SDL_SCANCODE_KP_5,
    SDL_SCANCODE_KP_6,     // 4B..4D
    SDL_SCANCODE_KP_PLUS,  // 4E
    SDL_SCANCODE_KP_1,
    SDL_SCANCODE_KP_2,
    SDL_SCANCODE_KP_3,  // 4F..51
    SDL_SCANCODE_KP_0,
    SDL_SCANCODE_KP_PERIOD,  // 52, 53
};

constexpr uint8_t kF11 = 0x57;
constexpr uint8_t kF12 = 0x58;
constexpr uint8_t kNonUsBackslash = 0x56;

// The enhanced keyboard's extra keys: E0h, then the code of the key they
// double (the editing block shares the keypad's codes).
struct Extended {
    SDL_Scancode key;
    uint8_t code;
};
constexpr Extended kExtendedKeys[] = {
    {SDL_SCANCODE_KP_ENTER, 0x1C}, {SDL_SCANCODE_RCTRL, 0x1D},       {SDL_SCANCODE_KP_DIVIDE, 0x35},
    {SDL_SCANCODE_RALT, 0x38},     {SDL_SCANCODE_HOME, 0x47},        {SDL_SCANCODE_UP, 0x48},
    {SDL_SCANCODE_PAGEUP, 0x49},   {SDL_SCANCODE_LEFT, 0x4B},        {SDL_SCANCODE_RIGHT, 0x4D},
    {SDL_SCANCODE_END, 0x4F},      {SDL_SCANCODE_DOWN, 0x50},        {SDL_SCANCODE_PAGEDOWN, 0x51},
    {SDL_SCANCODE_INSERT, 0x52},   {SDL_SCANCODE_DELETE, 0x53},      {SDL_SCANCODE_LGUI, 0x5B},
    {SDL_SCANCODE_RGUI, 0x5C},     {SDL_SCANCODE_APPLICATION, 0x5D},
};

}  // namespace

ScanCode scanCodeFor(SDL_Scancode key) {
    constexpr int kMainCount = sizeof kMainBlock / sizeof kMainBlock[0];
    for (int i = 0; i < kMainCount; ++i)
        if (kMainBlock[i] == key) return {static_cast<uint8_t>(i + 1), false};
    for (const Extended& e : kExtendedKeys)
        if (e.key == key) return {e.code, true};
    if (key == SDL_SCANCODE_F11) return {kF11, false};
    if (key == SDL_SCANCODE_F12) return {kF12, false};
    if (key == SDL_SCANCODE_NONUSBACKSLASH) return {kNonUsBackslash, false};
    return {};
}

int scaleToFit(int screenW, int screenH, int displayW, int displayH) {
    if (screenW <= 0 || screenH <= 0) return 1;
    return std::max(1, std::min(displayW / screenW, displayH / screenH));
}

Window::~Window() {
    if (window_) SDL_DestroyWindow(window_);
    if (sdlStarted_) SDL_Quit();
}

bool Window::open(const std::string& title, std::string& why) {
    width_ = screenWidth();
    height_ = screenHeight();
    if (width_ <= 0 || height_ <= 0) {
        why = "no graphics mode is set";
        return false;
    }
    // SDL must not take the signals the emulated PC and the program use.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The window's own pixels (shared memory with the X server), not a
    // texture drawn by a renderer: the picture is already made here, and a
    // software OpenGL would only add copies.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        why = std::string("cannot open a window: ") + SDL_GetError();
        return false;
    }
    sdlStarted_ = true;
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = SDL_Rect{0, 0, width_, height_};
    scale_ = scaleToFit(width_, height_, usable.w, usable.h);
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               width_ * scale_, height_ * scale_, SDL_WINDOW_HIDDEN);
    if (!window_ || !SDL_GetWindowSurface(window_)) {
        why = std::string("cannot open a window: ") + SDL_GetError();
        if (window_) SDL_DestroyWindow(window_);
        window_ = nullptr;
        SDL_Quit();
        sdlStarted_ = false;
        return false;
    }
    // Waiting happens on the display connection itself where there is one
    // (see pump).
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
#if defined(SDL_VIDEO_DRIVER_X11)
    if (SDL_GetWindowWMInfo(window_, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11)
        displayFd_ = ConnectionNumber(info.info.x11.display);
#endif
    // Shown only with the screen in it, never empty.
    exposed_ = true;
    present();
    SDL_ShowWindow(window_);
    exposed_ = true;
    present();
    return true;
}

void Window::moveTo(int windowX, int windowY) {
    const int x = std::clamp(windowX / scale_, 0, width_ - 1);
    const int y = std::clamp(windowY / scale_, 0, height_ - 1);
    if (x == mouseX_ && y == mouseY_) return;
    mouseX_ = x;
    mouseY_ = y;
    pc::injectMouseMove(x, y);
}

void Window::injectEvent(const SDL_Event& event) {
    switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            const ScanCode s = scanCodeFor(event.key.keysym.scancode);
            if (s.code != 0) pc::injectKey(s.code, event.type == SDL_KEYDOWN, s.extended);
            break;
        }
        case SDL_MOUSEMOTION:
            moveTo(event.motion.x, event.motion.y);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            int button = -1;
            if (event.button.button == SDL_BUTTON_LEFT) button = kLeftButton;
            if (event.button.button == SDL_BUTTON_RIGHT) button = kRightButton;
            if (event.button.button == SDL_BUTTON_MIDDLE) button = kMiddleButton;
            if (button < 0) break;
            moveTo(event.button.x, event.button.y);
            pc::injectMouseButton(button, event.type == SDL_MOUSEBUTTONDOWN);
            break;
        }
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                event.window.event == SDL_WINDOWEVENT_SHOWN)
                exposed_ = true;
            break;
        default:
            break;
    }
}

bool Window::pump(int timeoutMs) {
    SDL_Event event;
    if (!SDL_PollEvent(&event)) {
        if (displayFd_ >= 0) {
            // Reading the events drained the connection: sleep until the
            // display sends more (or an interrupt comes, or the time is up).
            // SDL's own wait would also do, but it wakes itself through a
            // second connection that can outlive the window at the end.
            pollfd fd{displayFd_, POLLIN, 0};
            poll(&fd, 1, timeoutMs);
            if (!SDL_PollEvent(&event)) return true;
        } else if (!SDL_WaitEventTimeout(&event, timeoutMs)) {
            return true;
        }
    }
    if (event.type == SDL_QUIT) return false;
    injectEvent(event);
    return true;
}

bool Window::eventsWaiting() const {
    SDL_PumpEvents();
    return SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE;
}

bool Window::present() {
    if (!window_) return false;
    const uint8_t* pixels = screenPixels();
    const std::size_t count = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    if (!pixels || screenWidth() != width_ || screenHeight() != height_) return false;
    const std::vector<PaletteEntry> palette = screenPalette();
    const bool changed = shown_.size() != count ||
                         std::memcmp(shown_.data(), pixels, count) != 0 ||
                         shownPalette_ != palette;
    if (!changed && !exposed_) return false;
    shown_.assign(pixels, pixels + count);
    shownPalette_ = palette;
    exposed_ = false;

    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface) return false;
    std::vector<Uint32> colours(256, 0);
    for (std::size_t i = 0; i < palette.size() && i < colours.size(); ++i)
        colours[i] = SDL_MapRGB(surface->format, palette[i].r, palette[i].g, palette[i].b);
    const int s = scale_;
    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    if (surface->format->BytesPerPixel == 4 && surface->w >= width_ * s &&
        surface->h >= height_ * s) {
        for (int y = 0; y < height_; ++y) {
            const uint8_t* in = shown_.data() + static_cast<std::size_t>(y) * width_;
            auto* first =
                reinterpret_cast<Uint32*>(static_cast<uint8_t*>(surface->pixels) +
                                          static_cast<std::ptrdiff_t>(y) * s * surface->pitch);
            Uint32* out = first;
            for (int x = 0; x < width_; ++x)
                for (int k = 0; k < s; ++k) *out++ = colours[in[x]];
            for (int k = 1; k < s; ++k)
                std::memcpy(reinterpret_cast<uint8_t*>(first) +
                                static_cast<std::ptrdiff_t>(k) * surface->pitch,
                            first, static_cast<std::size_t>(width_) * s * 4);
        }
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    } else {
        // Any other surface: one filled block a pixel.
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) {
                SDL_Rect block{x * s, y * s, s, s};
                SDL_FillRect(surface, &block,
                             colours[shown_[static_cast<std::size_t>(y) * width_ + x]]);
            }
    }
    SDL_UpdateWindowSurface(window_);
    return true;
}

}  // namespace kam::window
