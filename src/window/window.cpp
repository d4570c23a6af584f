#include "window/window.h"

#include <SDL_syswm.h>
#include <poll.h>
#include <unistd.h>
#if defined(SDL_VIDEO_DRIVER_X11) && defined(KAM_WINDOW_XLIB)
#include <X11/Xatom.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/graphics.h"
#include "platform/machine.h"

namespace kam::window {

namespace {


// The strip and the card.
constexpr char kDebianFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr char kFontQuery[] = "fc-match -f '%{file}' 'DejaVu Sans' 2>/dev/null";
constexpr char kFontVariable[] = "KAMVIEW_FONT";
constexpr int kSmallFont = 14;          // pixels
constexpr int kLargeFont = 18;          // for screens this high and more:
constexpr int kLargeFontHeight = 900;
constexpr int kPad = 5;         // around the strip's text and inside the card
constexpr int kCardGap = 24;    // between a card line's keys and its action
constexpr int kCardBorder = 2;
constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kStripColour = 0xFF202020;
constexpr uint32_t kCardColour = 0xFF101828;
constexpr uint32_t kCardBorderColour = 0xFFC0C0C0;
constexpr SDL_Color kStripText = {0xE8, 0xE8, 0xE8, 0xFF};
constexpr SDL_Color kCardKeys = {0xFF, 0xE0, 0x60, 0xFF};
constexpr SDL_Color kCardText = {0xF0, 0xF0, 0xF0, 0xFF};
constexpr int kMinimumScreenW = 64;  // the smallest window's screen
constexpr int kMinimumScreenH = 48;
// The display's usable area where SDL cannot tell it.
constexpr int kDefaultDisplayW = 1280;
constexpr int kDefaultDisplayH = 1024;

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

Window::DisplayLostHandler gDisplayLost = nullptr;

#if defined(SDL_VIDEO_DRIVER_X11) && defined(KAM_WINDOW_XLIB)
// The X window shown, and whether another client destroyed it: a request
// on it then fails with BadWindow or BadDrawable, which would otherwise end
// the process.
unsigned long gXWindow = 0;
Display* gXDisplay = nullptr;
volatile bool gWindowGone = false;
char gDisplayName[256] = "";

int onXError(Display*, XErrorEvent* e) {
    if (e->error_code == BadWindow || e->error_code == BadDrawable)
        if (gXWindow != 0 && e->resourceid == gXWindow) gWindowGone = true;
    return 0;
}

// The connection is gone: Xlib ends the process after this returns.
int onXIoError(Display*) {
    char why[320];
    std::snprintf(why, sizeof why, "lost the connection to the display %s", gDisplayName);
    if (gDisplayLost) gDisplayLost(why);
    std::exit(EXIT_FAILURE);
}

// Whether a window manager runs that takes requests for fullscreen: one
// that follows the EWMH names its check window on the root window.
bool windowManagerRuns() {
    if (!gXDisplay) return true;
    const Atom check = XInternAtom(gXDisplay, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const bool named = XGetWindowProperty(gXDisplay, DefaultRootWindow(gXDisplay), check, 0, 1,
                                          False, XA_WINDOW, &type, &format, &count, &after,
                                          &data) == Success &&
                       data && count == 1;
    if (data) XFree(data);
    return named;
}

void watchX(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
    gXWindow = info.info.x11.window;
    gXDisplay = info.info.x11.display;
    XSetErrorHandler(onXError);
    XSetIOErrorHandler(onXIoError);
}
#endif

bool fileReadable(const std::string& name) { return !name.empty() && access(name.c_str(), R_OK) == 0; }

uint32_t argb(const PaletteEntry& c) {
    return kBlack | uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | uint32_t{c.b};
}

void fill(SDL_Surface* s, int x, int y, int w, int h, uint32_t colour) {
    if (w <= 0 || h <= 0) return;
    SDL_Rect r{x, y, w, h};
    SDL_FillRect(s, &r, colour);
}

// Text as a surface of its own; null for empty text.
SDL_Surface* render(TTF_Font* font, const std::string& text, SDL_Color colour) {
    if (!font || text.empty()) return nullptr;
    return TTF_RenderUTF8_Blended(font, text.c_str(), colour);
}

void blitText(SDL_Surface* text, SDL_Surface* canvas, int x, int y) {
    if (!text) return;
    SDL_Rect at{x, y, text->w, text->h};
    SDL_BlitSurface(text, nullptr, canvas, &at);
    SDL_FreeSurface(text);
}

int textWidth(TTF_Font* font, const std::string& text) {
    int w = 0;
    int h = 0;
    if (font && !text.empty()) TTF_SizeUTF8(font, text.c_str(), &w, &h);
    return w;
}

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

int fontPixelsFor(int screenHeight) {
    return screenHeight >= kLargeFontHeight ? kLargeFont : kSmallFont;
}

Placement placeScreen(int screenW, int screenH, int areaW, int areaH) {
    Placement p;
    if (screenW <= 0 || screenH <= 0 || areaW <= 0 || areaH <= 0) return p;
    const int whole = std::min(areaW / screenW, areaH / screenH);
    if (whole >= 1) {
        p.w = screenW * whole;
        p.h = screenH * whole;
    } else if (static_cast<long>(areaW) * screenH <= static_cast<long>(areaH) * screenW) {
        // The width decides.
        p.w = areaW;
        p.h = std::max(1, static_cast<int>(static_cast<long>(areaW) * screenH / screenW));
    } else {
        p.h = areaH;
        p.w = std::max(1, static_cast<int>(static_cast<long>(areaH) * screenW / screenH));
    }
    p.x = (areaW - p.w) / 2;
    p.y = (areaH - p.h) / 2;
    return p;
}

void screenPointAt(const Placement& p, int screenW, int screenH, int wx, int wy, int& sx, int& sy) {
    // The painting's column and row maps: window pixel j of the shown
    // screen shows screen pixel j * screen / shown, rounded down; kept on
    // the screen.
    const long x = p.w > 0 ? (static_cast<long>(wx) - p.x) * screenW : 0;
    const long y = p.h > 0 ? (static_cast<long>(wy) - p.y) * screenH : 0;
    auto floorDiv = [](long a, long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    sx = static_cast<int>(std::clamp<long>(p.w > 0 ? floorDiv(x, p.w) : 0, 0, screenW - 1));
    sy = static_cast<int>(std::clamp<long>(p.h > 0 ? floorDiv(y, p.h) : 0, 0, screenH - 1));
}

std::string findFont(std::string& why) {
    if (const char* asked = std::getenv(kFontVariable); asked && *asked) {
        if (fileReadable(asked)) return asked;
        why = std::string("no font: ") + kFontVariable + " names " + asked + ", which cannot be read";
        return {};
    }
    if (fileReadable(kDebianFont)) return kDebianFont;
    std::string found;
    if (std::FILE* p = popen(kFontQuery, "r")) {
        char line[1024];
        while (std::fgets(line, sizeof line, p)) found += line;
        pclose(p);
    }
    while (!found.empty() && (found.back() == '\n' || found.back() == '\r')) found.pop_back();
    if (fileReadable(found)) return found;
    why = std::string("no font for the status strip: install fonts-dejavu-core (looked for ") +
          kDebianFont + " and asked fc-match for DejaVu Sans), or name a font in " + kFontVariable;
    return {};
}

Painter::~Painter() {
    if (font_) TTF_CloseFont(font_);
    if (ttfStarted_) TTF_Quit();
}

bool Painter::loadFont(const std::string& file, int pixels, std::string& why) {
    if (!ttfStarted_) {
        if (TTF_Init() != 0) {
            why = std::string("cannot start the font library: ") + TTF_GetError();
            return false;
        }
        ttfStarted_ = true;
    }
    TTF_Font* font = TTF_OpenFont(file.c_str(), pixels);
    if (!font) {
        why = "cannot open the font " + file + ": " + TTF_GetError();
        return false;
    }
    if (font_) TTF_CloseFont(font_);
    font_ = font;
    return true;
}

int Painter::stripHeight() const { return (font_ ? TTF_FontLineSkip(font_) : 0) + 2 * kPad; }

bool Painter::fitsStrip(const std::string& text, int width) const {
    // Painted from 2 pads in; the same room at the end.
    return textWidth(font_, text) <= width - 4 * kPad;
}

Placement Painter::placementIn(int w, int h) const {
    return placeScreen(screenWidth(), screenHeight(), w, std::max(0, h - stripHeight()));
}

void Painter::paintBars(SDL_Surface* canvas, const Placement& p) const {
    const int areaH = std::max(0, canvas->h - stripHeight());
    fill(canvas, 0, 0, canvas->w, p.y, kBlack);
    fill(canvas, 0, p.y + p.h, canvas->w, areaH - p.y - p.h, kBlack);
    fill(canvas, 0, p.y, p.x, p.h, kBlack);
    fill(canvas, p.x + p.w, p.y, canvas->w - p.x - p.w, p.h, kBlack);
}

void Painter::paintScreen(SDL_Surface* canvas, const Placement& p, const uint8_t* pixels,
                          int screenW, int screenH,
                          const std::vector<PaletteEntry>& palette) const {
    if (!pixels || p.w <= 0 || p.h <= 0 || canvas->format->BytesPerPixel != 4) return;
    uint32_t colours[256];
    for (int i = 0; i < 256; ++i)
        colours[i] = static_cast<std::size_t>(i) < palette.size() ? argb(palette[i]) : kBlack;
    // Nearest neighbour: window column j shows screen column j * W / w.
    std::vector<int> columns(static_cast<std::size_t>(p.w));
    for (int j = 0; j < p.w; ++j)
        columns[static_cast<std::size_t>(j)] = static_cast<int>(static_cast<long>(j) * screenW / p.w);
    const int x0 = std::max(0, -p.x);
    const int x1 = std::min(p.w, canvas->w - p.x);
    const int y1 = std::min(p.h, canvas->h - stripHeight() - p.y);
    if (SDL_MUSTLOCK(canvas)) SDL_LockSurface(canvas);
    if (p.w == screenW && p.h == screenH) {
        // Pixel for pixel: the screen fills its place.
        for (int i = std::max(0, -p.y); i < y1; ++i) {
            const uint8_t* in = pixels + static_cast<std::size_t>(i) * screenW;
            auto* out = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(canvas->pixels) +
                                                    static_cast<std::ptrdiff_t>(p.y + i) * canvas->pitch) +
                        p.x;
            for (int j = x0; j < x1; ++j) out[j] = colours[in[j]];
        }
        if (SDL_MUSTLOCK(canvas)) SDL_UnlockSurface(canvas);
        return;
    }
    const uint8_t* lastSource = nullptr;
    uint32_t* lastRow = nullptr;
    for (int i = std::max(0, -p.y); i < y1; ++i) {
        const int sy = static_cast<int>(static_cast<long>(i) * screenH / p.h);
        const uint8_t* in = pixels + static_cast<std::size_t>(sy) * screenW;
        auto* out = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(canvas->pixels) +
                                                static_cast<std::ptrdiff_t>(p.y + i) * canvas->pitch) +
                    p.x;
        if (in == lastSource && lastRow) {
            std::memcpy(out + x0, lastRow + x0, static_cast<std::size_t>(x1 - x0) * 4);
        } else {
            for (int j = x0; j < x1; ++j) out[j] = colours[in[columns[static_cast<std::size_t>(j)]]];
        }
        lastSource = in;
        lastRow = out;
    }
    if (SDL_MUSTLOCK(canvas)) SDL_UnlockSurface(canvas);
}

void Painter::paintStrip(SDL_Surface* canvas, const std::string& text) {
    const int h = stripHeight();
    const int top = canvas->h - h;
    fill(canvas, 0, top, canvas->w, h, kStripColour);
    SDL_Rect clip{0, top, canvas->w, h};
    SDL_SetClipRect(canvas, &clip);
    blitText(render(font_, text, kStripText), canvas, kPad * 2, top + kPad);
    SDL_SetClipRect(canvas, nullptr);
}

void Painter::paintCard(SDL_Surface* canvas, const Placement& p, const std::string& title,
                        const std::vector<CardLine>& lines) const {
    if (!font_) return;
    int keysW = 0;
    int actionW = textWidth(font_, title);
    for (const CardLine& l : lines) {
        keysW = std::max(keysW, textWidth(font_, l.keys));
        actionW = std::max(actionW, textWidth(font_, l.action));
    }
    const int skip = TTF_FontLineSkip(font_);
    const int rows = static_cast<int>(lines.size()) + (title.empty() ? 0 : 2);
    const int w = keysW + kCardGap + actionW + 4 * kPad;
    const int h = rows * skip + 4 * kPad;
    const int x = p.x + (p.w - w) / 2;
    const int y = p.y + (p.h - h) / 2;
    // Kept over the screen's place.
    SDL_Rect clip{p.x, p.y, p.w, p.h};
    SDL_SetClipRect(canvas, &clip);
    fill(canvas, x, y, w, h, kCardBorderColour);
    fill(canvas, x + kCardBorder, y + kCardBorder, w - 2 * kCardBorder, h - 2 * kCardBorder,
         kCardColour);
    int line = y + 2 * kPad;
    if (!title.empty()) {
        blitText(render(font_, title, kCardKeys), canvas, x + 2 * kPad, line);
        line += 2 * skip;
    }
    for (const CardLine& l : lines) {
        blitText(render(font_, l.keys, kCardKeys), canvas, x + 2 * kPad, line);
        blitText(render(font_, l.action, kCardText), canvas, x + 2 * kPad + keysW + kCardGap, line);
        line += skip;
    }
    SDL_SetClipRect(canvas, nullptr);
}

void Window::setDisplayLostHandler(DisplayLostHandler handler) { gDisplayLost = handler; }

Window::~Window() {
    if (canvas_) SDL_FreeSurface(canvas_);
    if (window_) SDL_DestroyWindow(window_);
#if defined(SDL_VIDEO_DRIVER_X11) && defined(KAM_WINDOW_XLIB)
    // The errors of destroying a window that another client destroyed
    // first come here, before SDL puts the display library's own handler
    // back, which would end the process.
    if (window_ && gXDisplay) XSync(gXDisplay, False);
    gXWindow = 0;
    gXDisplay = nullptr;
#endif
    if (sdlStarted_) SDL_Quit();
}

bool Window::start(std::string& why) {
    // SDL must not take the signals the emulated PC and the program use.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The window's own pixels (shared memory with the X server), not a
    // texture drawn by a renderer: the picture is already made here, and a
    // software OpenGL would only add copies.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool hasX = x && *x;
    const bool hasWayland = wayland && *wayland;
    if (!(asked && *asked)) {
        // Without a display SDL would fall back on a window off the screen,
        // which nobody sees: a display is needed.
        if (!hasX && !hasWayland) {
            why = "no display (DISPLAY is not set)";
            return false;
        }
        SDL_SetHint(SDL_HINT_VIDEODRIVER, hasX ? "x11" : "wayland");
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        if (asked && *asked)
            why = SDL_GetError();
        else if (hasX)
            why = std::string("cannot connect to the X display ") + x;
        else
            why = std::string("cannot connect to the Wayland display ") + wayland;
        return false;
    }
    sdlStarted_ = true;
#if defined(SDL_VIDEO_DRIVER_X11) && defined(KAM_WINDOW_XLIB)
    std::snprintf(gDisplayName, sizeof gDisplayName, "%s", hasX ? x : "");
#endif
    font_ = findFont(why);
    if (font_.empty()) {
        SDL_Quit();
        sdlStarted_ = false;
        return false;
    }
    return true;
}

bool Window::loadFont(int pixels, std::string& why) {
    if (pixels == fontPixels_) return true;
    if (!painter_.loadFont(font_, pixels, why)) return false;
    fontPixels_ = pixels;
    return true;
}

bool Window::largestScreen(int& width, int& height, std::string& why) {
    if (!sdlStarted_ && !start(why)) return false;
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || usable.w <= 0 || usable.h <= 0)
        usable = SDL_Rect{0, 0, kDefaultDisplayW, kDefaultDisplayH};
    const int w = static_cast<int>(static_cast<long>(usable.w) * kLargestWindowPercent / 100);
    const int h = static_cast<int>(static_cast<long>(usable.h) * kLargestWindowPercent / 100);
    if (!loadFont(fontPixelsFor(h), why)) return false;
    width = std::max(w, kMinimumScreenW);
    height = std::max(h - painter_.stripHeight(), kMinimumScreenH);
    return true;
}

bool Window::open(const std::string& title, std::string& why) {
    width_ = screenWidth();
    height_ = screenHeight();
    if (width_ <= 0 || height_ <= 0) {
        why = "no graphics mode is set";
        return false;
    }
    if (!sdlStarted_ && !start(why)) return false;
    if (!loadFont(fontPixelsFor(height_), why)) return false;
    const int strip = painter_.stripHeight();
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               width_, height_ + strip, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (!window_ || !SDL_GetWindowSurface(window_)) {
        why = std::string("cannot open a window: ") + SDL_GetError();
        if (window_) SDL_DestroyWindow(window_);
        window_ = nullptr;
        return false;
    }
    title_ = title;
    SDL_SetWindowMinimumSize(window_, kMinimumScreenW, kMinimumScreenH + strip);
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    SDL_StopTextInput();
    // Waiting happens on the display connection itself where there is one
    // (see pump).
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
#if defined(SDL_VIDEO_DRIVER_X11)
    if (SDL_GetWindowWMInfo(window_, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
        displayFd_ = ConnectionNumber(info.info.x11.display);
#if defined(KAM_WINDOW_XLIB)
        watchX(window_);
        // The display's own events, to see the window destroyed by another
        // client even while the viewer sends the display nothing.
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
#endif
    }
#endif
    // Shown only with the screen in it, never empty.
    exposed_ = true;
    present();
    SDL_ShowWindow(window_);
    exposed_ = true;
    present();
    return true;
}

void Window::areaSize(int& width, int& height) const {
    width = 0;
    height = 0;
    if (!window_) return;
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    width = std::max(w, 1);
    height = std::max(h - painter_.stripHeight(), 1);
}

bool Window::fitsStrip(const std::string& text) const {
    int w = 0;
    int h = 0;
    if (window_) SDL_GetWindowSize(window_, &w, &h);
    return painter_.fitsStrip(text, w);
}

bool Window::fullscreen() const {
    if (!window_) return false;
    if (coverFullscreen_) return true;
    return (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) ==
           SDL_WINDOW_FULLSCREEN_DESKTOP;
}

bool Window::setFullscreen(bool on) {
    if (!window_) return false;
    if (on == fullscreen()) return true;
    drained_ = false;  // the display answers with events
    if (on) {
        SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
        SDL_GetWindowSize(window_, &windowed_.w, &windowed_.h);
    }
    bool managed = true;
#if defined(SDL_VIDEO_DRIVER_X11) && defined(KAM_WINDOW_XLIB)
    managed = windowManagerRuns();
#endif
    if (!managed || coverFullscreen_) {
        // No window manager to ask (a bare X server): the window itself
        // covers the display, and goes back.
        SDL_Rect bounds{};
        const int display = SDL_GetWindowDisplayIndex(window_);
        if (on && (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0)) return false;
        const SDL_Rect to = on ? bounds : windowed_;
        SDL_SetWindowPosition(window_, to.x, to.y);
        SDL_SetWindowSize(window_, to.w, to.h);
        coverFullscreen_ = on;
        return true;
    }
    // The window manager gives the window its size back.
    return SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0;
}

void Window::setTitle(const std::string& title) {
    if (!window_ || title == title_) return;
    title_ = title;
    drained_ = false;
    SDL_SetWindowTitle(window_, title.c_str());
}

void Window::setCard(const std::vector<CardLine>* lines, const std::string& title) {
    card_ = lines;
    cardTitle_ = title;
}

void Window::moveTo(int windowX, int windowY) {
    int x = 0;
    int y = 0;
    screenPointAt(placement_, width_, height_, windowX, windowY, x, y);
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
        case SDL_MOUSEWHEEL: {
            // SDL counts up (away from the user) and right as positive; the
            // driver counts towards the user.
            int up = event.wheel.y;
            int right = event.wheel.x;
            if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
                up = -up;
                right = -right;
            }
            moveTo(event.wheel.mouseX, event.wheel.mouseY);
            pc::injectMouseWheel(-up, right);
            break;
        }
        default:
            break;
    }
}

WindowEvent Window::pump(int timeoutMs) {
    SDL_Event event;
    // Once the queues are known empty (nothing has talked to the display
    // since), a wake with nothing to read on the connection (a timer tick)
    // needs no look at them.
    bool got = false;
    if (!drained_) {
        got = SDL_PollEvent(&event) == 1;
        // SDL's look may itself talk to the display (grabbing the pointer
        // for a held button, say), and the answer can bring events into the
        // display library's queue, where the connection no longer shows
        // them.
        while (!got && eventsQueued()) got = SDL_PollEvent(&event) == 1;
        drained_ = !got && displayFd_ >= 0 && canTellQueued();
    }
    if (!got) {
#if defined(SDL_VIDEO_DRIVER_X11) && defined(KAM_WINDOW_XLIB)
        if (gWindowGone) return WindowEvent::closed;
#endif
        if (displayFd_ >= 0) {
            // Reading the events drained the connection: sleep until the
            // display sends more (or an interrupt comes, or the time is up).
            // SDL's own wait would also do, but it wakes itself through a
            // second connection that can outlive the window at the end.
            pollfd fd{displayFd_, POLLIN, 0};
            const int ready = poll(&fd, 1, timeoutMs);
            if (drained_ && (ready <= 0 || fd.revents == 0)) return WindowEvent::none;
            drained_ = false;
            got = SDL_PollEvent(&event) == 1;
        } else {
            got = SDL_WaitEventTimeout(&event, timeoutMs) == 1;
        }
    }
#if defined(SDL_VIDEO_DRIVER_X11) && defined(KAM_WINDOW_XLIB)
    if (gWindowGone) return WindowEvent::closed;
#endif
    if (!got) return WindowEvent::none;
    switch (event.type) {
        case SDL_QUIT:
            return WindowEvent::closed;
#if defined(SDL_VIDEO_DRIVER_X11) && defined(KAM_WINDOW_XLIB)
        case SDL_SYSWMEVENT:
            // SDL passes the window's DestroyNotify on only as this.
            if (event.syswm.msg && event.syswm.msg->subsystem == SDL_SYSWM_X11 &&
                event.syswm.msg->msg.x11.event.type == DestroyNotify &&
                event.syswm.msg->msg.x11.event.xdestroywindow.window == gXWindow) {
                gWindowGone = true;
                return WindowEvent::closed;
            }
            return WindowEvent::none;
#endif
        case SDL_DROPFILE:
            dropped_ = event.drop.file ? event.drop.file : "";
            SDL_free(event.drop.file);
            return dropped_.empty() ? WindowEvent::none : WindowEvent::dropped;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) return WindowEvent::closed;
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                event.window.event == SDL_WINDOWEVENT_SHOWN)
                exposed_ = true;
            if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) return WindowEvent::resized;
            return WindowEvent::none;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
        case SDL_MOUSEMOTION:
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
        case SDL_MOUSEWHEEL:
            injectEvent(event);
            return WindowEvent::input;
        default:
            return WindowEvent::none;
    }
}

bool Window::canTellQueued() const {
#if defined(SDL_VIDEO_DRIVER_X11) && defined(KAM_WINDOW_XLIB)
    return gXDisplay != nullptr;
#else
    return false;
#endif
}

bool Window::eventsQueued() const {
#if defined(SDL_VIDEO_DRIVER_X11) && defined(KAM_WINDOW_XLIB)
    return gXDisplay != nullptr && XEventsQueued(gXDisplay, QueuedAlready) > 0;
#else
    return false;
#endif
}

bool Window::eventsWaiting() {
    drained_ = false;
    SDL_PumpEvents();
    return SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE;
}

bool Window::resize(SDL_Surface* surface) {
    // The window's own pixels are painted on where they are 32-bit pixels
    // of the painter's layout (as X11 gives them); else a picture of the
    // painter's own is painted and copied over. (A surface SDL made anew
    // for a new size may take the old one's address: the size is kept
    // apart.)
    const uint32_t format = surface->format->format;
    const bool direct = format == SDL_PIXELFORMAT_ARGB8888 || format == SDL_PIXELFORMAT_RGB888;
    const bool sized = targetW_ == surface->w && targetH_ == surface->h;
    if (direct) {
        if (canvas_) SDL_FreeSurface(canvas_);
        canvas_ = nullptr;
        if (target_ != surface) exposed_ = true;
        target_ = surface;
    } else {
        if (!canvas_ || !sized) {
            if (canvas_) SDL_FreeSurface(canvas_);
            canvas_ = SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, 32,
                                                     SDL_PIXELFORMAT_ARGB8888);
            if (!canvas_) {
                target_ = nullptr;
                targetW_ = targetH_ = 0;
                return false;
            }
            SDL_SetSurfaceBlendMode(canvas_, SDL_BLENDMODE_NONE);
            exposed_ = true;
        }
        target_ = canvas_;
    }
    if (!sized || exposed_) {
        targetW_ = surface->w;
        targetH_ = surface->h;
        placement_ = painter_.placementIn(surface->w, surface->h);
        exposed_ = true;
    }
    return true;
}

bool Window::present() {
    if (!window_) return false;
    drained_ = false;  // the display may answer with events
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface || !resize(surface)) return false;
    const uint8_t* pixels = screenPixels();
    if (!pixels) return false;
    if (screenWidth() != width_ || screenHeight() != height_) {
        // The screen was made again at another size: placed anew.
        width_ = screenWidth();
        height_ = screenHeight();
        placement_ = painter_.placementIn(surface->w, surface->h);
        shown_.clear();
        exposed_ = true;
    }
    SDL_Surface* canvas = target_;
    const std::size_t count = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    const std::vector<PaletteEntry> palette = screenPalette();
    const bool screenChanged = shown_.size() != count ||
                               std::memcmp(shown_.data(), pixels, count) != 0 ||
                               shownPalette_ != palette;
    const bool statusChanged = status_ != shownStatus_;
    const bool cardChanged = (card_ != nullptr) != cardShown_;
    if (!screenChanged && !statusChanged && !cardChanged && !exposed_) return false;

    std::vector<SDL_Rect> rects;
    if (exposed_) painter_.paintBars(canvas, placement_);
    if (exposed_ || screenChanged || cardChanged) {
        shown_.assign(pixels, pixels + count);
        shownPalette_ = palette;
        painter_.paintScreen(canvas, placement_, shown_.data(), width_, height_, palette);
        if (card_) painter_.paintCard(canvas, placement_, cardTitle_, *card_);
        cardShown_ = card_ != nullptr;
        rects.push_back({placement_.x, placement_.y, placement_.w, placement_.h});
    }
    if (exposed_ || statusChanged) {
        painter_.paintStrip(canvas, status_);
        shownStatus_ = status_;
        const int strip = painter_.stripHeight();
        rects.push_back({0, canvas->h - strip, canvas->w, strip});
    }
    if (exposed_) rects.assign(1, SDL_Rect{0, 0, canvas->w, canvas->h});
    exposed_ = false;
    if (canvas != surface)
        for (SDL_Rect r : rects) {
            SDL_Rect to = r;
            SDL_BlitSurface(canvas, &r, surface, &to);
        }
    SDL_UpdateWindowSurfaceRects(window_, rects.data(), static_cast<int>(rects.size()));
    return true;
}

}  // namespace kam::window
