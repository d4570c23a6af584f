// kamview: a picture viewer driven through the emulated PC.
//
// Usage: kamview [--size WxH] PICTURE.pcx|FOLDER...
//        kamview [--size WxH] --headless SCRIPT --screens DIR PICTURE.pcx|FOLDER...
//        (--timing prints how long each input took to reach the screen)
//
// The pictures are the files named and the .pcx files of the folders named
// (any case, sorted by name); n and p go from one to the next. Each goes
// into a paged virtual screen in a work file of its own, so memory stays
// flat whatever its size. Every key and mouse action reaches the viewer
// through the input layer: keyboard port and interrupt 9, the keyboard
// hook and the BIOS key buffer, the mouse driver (and its wheel) and
// dispatcher, the click detector, the tick counter and input polling.
//
// The keys and mouse actions are the viewer's (viewer/viewer.h), the list,
// the status strip and the help card the session's (viewer/session.h);
// this program reads the command line, opens the window or runs the
// script, and prints what the session tells. Closing the window quits as
// q does; a file dropped on it is opened.
//
// The screen is the window's area above the status strip, made again
// whenever the window changes size (fullscreen with f or F11 too; Esc
// leaves fullscreen before it quits). The window opens as large as the
// first picture needs at the zoom it opens at, at least 640 x 480 and at
// most 90 % of the display: a picture larger than that opens at the exact
// ratio that shows it whole, the window as large as the display allows
// in one direction. --size WxH gives the screen's size instead.
//
// Headless: no window and no real timer; the screen is --size WxH (640 x
// 480 unless given), what a window of that size shows. The script's lines
// (the input script's device commands, `wheel DY [DX]`, `shot NAME`, which
// writes the screen as DIR/NAME.png and the status strip's text as
// DIR/NAME.txt, as the strip of such a window shows it, and `window NAME`,
// which writes the whole window's picture, strip and card included, as
// DIR/NAME.png) are fed in order, each handled before the next. The end of
// the script quits as q does.
//
// Exit status: 0; 1 with one line on standard error when no picture can be
// loaded (the window is not opened then), the window cannot open, the
// display is lost or what was said on standard output could not be written
// there; 2 for bad usage or a bad script line.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "input/startup.h"
#include "platform/files.h"
#include "platform/graphics.h"
#include "platform/machine.h"
#include "platform/mousedriver.h"
#include "pngout.h"
#include "scriptinput.h"
#include "streams.h"
#include "toolargs.h"
#include "viewer/session.h"
#include "viewer/viewer.h"
#ifdef KAMVIEW_WINDOW
#include "window/window.h"
#endif

namespace {

using namespace kam;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "usage: kamview [--timing] [--size WxH] PICTURE.pcx|FOLDER...\n"
    "       kamview [--timing] [--size WxH] --headless SCRIPT --screens DIR PICTURE.pcx|FOLDER...\n";

constexpr char kProgram[] = "kamview";
constexpr char kCardTitle[] = "kamview: keys and mouse";
constexpr int kWaitMs = 250;
// Events that keep coming (a drag) are shown at least this often.
constexpr double kLongestBatchMs = 8;

// The smallest screen a window opens with, when the display has room.
constexpr int kLeastScreenW = 640;
constexpr int kLeastScreenH = 480;

struct ScreenSize {
    int width = 0;
    int height = 0;
};

struct Options {
    std::vector<std::string> pictures;
    std::optional<std::string> script;
    std::string screens;
    std::optional<ScreenSize> size;
    bool timing = false;
};

// A bad command line: what is wrong, and whether the usage lines follow.
struct UsageError {
    std::string what;
    bool usage = true;
};

// "WxH", each side a number from 1 to kMaxScreenSide.
std::optional<ScreenSize> parseSize(const std::string& text) {
    const std::size_t x = text.find('x');
    if (x == std::string::npos) return std::nullopt;
    auto side = [](const std::string& digits) -> int {
        constexpr int kDigitsMost = 5;
        constexpr int kDecimal = 10;
        if (digits.empty() || digits.size() > kDigitsMost) return 0;
        int v = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') return 0;
            v = v * kDecimal + (c - '0');
        }
        return v <= kMaxScreenSide ? v : 0;
    };
    const ScreenSize size{side(text.substr(0, x)), side(text.substr(x + 1))};
    if (size.width < 1 || size.height < 1) return std::nullopt;
    return size;
}

std::optional<UsageError> parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size") {
            if (i + 1 >= argc) return UsageError{arg + " needs a value"};
            const std::string value = argv[++i];
            o.size = parseSize(value);
            if (!o.size)
                return UsageError{"--size wants WIDTHxHEIGHT, each from 1 to " +
                                      std::to_string(kMaxScreenSide) + " pixels, not '" + value +
                                      "'",
                                  false};
        } else if (arg == "--headless" || arg == "--screens") {
            if (i + 1 >= argc) return UsageError{arg + " needs a value"};
            (arg == "--headless" ? o.script.emplace() : o.screens) = argv[++i];
        } else if (arg == "--timing") {
            o.timing = true;
        } else if (arg == "--") {
            for (++i; i < argc; ++i) o.pictures.push_back(argv[i]);
        } else if (kamtools::isOption(arg)) {
            return UsageError{kamtools::unknownOption(arg)};
        } else {
            o.pictures.push_back(arg);
        }
    }
    if (o.pictures.empty()) return UsageError{"wants a PICTURE.pcx or a FOLDER"};
    if (o.script && o.screens.empty()) return UsageError{"--headless wants --screens DIR"};
    if (!o.script && !o.screens.empty()) return UsageError{"--screens goes with --headless"};
    return std::nullopt;
}

// A note on the terminal: what was saved on standard output, a failure or
// a warning on standard error.
void printNote(const ViewerNote& n) {
    if (n.failed) {
        std::fprintf(stderr, "kamview: %s\n", noteText(n).c_str());
        return;
    }
    std::printf("kamview: %s\n", noteText(n).c_str());
    // Shown at once; a note that cannot be written ends the run with status
    // 1 when it is over (runTool), the viewer goes on until then.
    kamtools::flushStandardOutput(nullptr);
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

std::string windowTitle(const ViewerSession& session) {
    return std::string(kProgram) + " - " + session.title();
}

// Writes `text` and a line end to `name`, through a temporary file.
bool writeTextFile(const std::string& name, const std::string& text, std::string& why) {
    Error error;
    OutputFile out;
    const std::string line = text + "\n";
    if (!out.open(name, &error)) {
        why = errorText(error);
        return false;
    }
    if (std::fwrite(line.data(), 1, line.size(), out.file()) != line.size()) {
        why = std::strerror(errno);
        return false;
    }
    if (!out.commit(&error)) {
        why = errorText(error);
        return false;
    }
    return true;
}

// What the status strip of a window of the screen's size shows: the
// status line made to fit it, measured in the strip's font (the whole line
// when there is no font to measure with).
class StripText {
public:
    std::string of(const ViewerSession& session) {
#ifdef KAMVIEW_WINDOW
        std::string why;
        if (const window::Painter* painter = this->painter(why)) {
            const int width = screenWidth();
            return session.statusText(
                [painter, width](const std::string& t) { return painter->fitsStrip(t, width); });
        }
#endif
        return session.statusText();
    }

#ifdef KAMVIEW_WINDOW
    // The strip's painter, its font opened at the size for the screen's
    // height; null, with the reason, when there is no font.
    window::Painter* painter(std::string& why) {
        const int pixels = window::fontPixelsFor(screenHeight());
        if (fontPixels_ != pixels) {
            fontPixels_ = pixels;
            fontWhy_.clear();
            const std::string font = window::findFont(fontWhy_);
            hasFont_ = !font.empty() && painter_.loadFont(font, fontPixels_, fontWhy_);
        }
        if (!hasFont_) {
            why = fontWhy_;
            return nullptr;
        }
        return &painter_;
    }
#endif

private:
#ifdef KAMVIEW_WINDOW
    window::Painter painter_;
    int fontPixels_ = 0;
    bool hasFont_ = false;
    std::string fontWhy_;  // why there is no font, when there is none
#endif
};

#ifdef KAMVIEW_WINDOW
std::vector<window::CardLine> cardLines() {
    std::vector<window::CardLine> lines;
    for (const HelpLine& l : helpLines(true)) lines.push_back({l.keys, l.action});
    return lines;
}

// The window's picture at the screen's own size, without a display.
bool writeWindowPng(const ViewerSession& session, StripText& strip, const std::string& png,
                    std::string& why) {
    const std::string status = strip.of(session);
    window::Painter* painter = strip.painter(why);
    if (!painter) return false;
    const int w = screenWidth();
    const int h = screenHeight() + painter->stripHeight();
    SDL_Surface* canvas = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!canvas) {
        why = SDL_GetError();
        return false;
    }
    const window::Placement p = painter->placementIn(w, h);
    painter->paintBars(canvas, p);
    painter->paintScreen(canvas, p, screenPixels(), screenWidth(), screenHeight(), screenPalette());
    const std::vector<window::CardLine> lines = cardLines();
    if (session.helpShown()) painter->paintCard(canvas, p, kCardTitle, lines);
    painter->paintStrip(canvas, status);
    kamtools::RgbImage image;
    image.width = w;
    image.height = h;
    image.rgb.resize(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t v = reinterpret_cast<const uint32_t*>(
                static_cast<const uint8_t*>(canvas->pixels) + static_cast<std::ptrdiff_t>(y) * canvas->pitch)[x];
            uint8_t* out = &image.rgb[(static_cast<std::size_t>(y) * w + x) * 3];
            out[0] = static_cast<uint8_t>(v >> 16);
            out[1] = static_cast<uint8_t>(v >> 8);
            out[2] = static_cast<uint8_t>(v);
        }
    SDL_FreeSurface(canvas);
    return kamtools::writePng(png, image, why);
}
#endif

// Runs a `shot` or `window` line; false (the message printed) when its
// file cannot be written.
bool shoot(const ViewerSession& session, StripText& strip, const kamtools::ScriptWords& w,
           const Options& o) {
    kamtools::expectArguments(w, 1, 1);
    if (w[1].find('/') != std::string::npos || w[1] == "." || w[1] == "..")
        throw kamtools::ScriptError{w[0] + ": a NAME without '/': " + w[1]};
    const std::string base = o.screens + "/" + w[1];
    std::string why;
    if (w[0] == "window") {
#ifdef KAMVIEW_WINDOW
        if (!writeWindowPng(session, strip, base + ".png", why)) {
            std::fprintf(stderr, "kamview: %s.png: %s\n", base.c_str(), why.c_str());
            return false;
        }
        return true;
#else
        throw kamtools::ScriptError{"window: built without a window (SDL2 was not found)"};
#endif
    }
    if (!kamtools::writeScreenPng(base + ".png", &why)) {
        std::fprintf(stderr, "kamview: %s.png: %s\n", base.c_str(), why.c_str());
        return false;
    }
    if (!writeTextFile(base + ".txt", strip.of(session), why)) {
        std::fprintf(stderr, "kamview: %s.txt: %s\n", base.c_str(), why.c_str());
        return false;
    }
    return true;
}

int runHeadless(ViewerSession& session, const Options& o) {
    std::ifstream in(*o.script);
    if (!in) {
        std::fprintf(stderr, "kamview: %s: %s\n", o.script->c_str(), std::strerror(errno));
        return kExitUsage;
    }
    std::error_code ec;
    std::filesystem::create_directories(o.screens, ec);
    if (ec) {
        std::fprintf(stderr, "kamview: %s: %s\n", o.screens.c_str(), ec.message().c_str());
        return kExitFailed;
    }
    StripText strip;
    std::string line;
    for (long number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto start = std::chrono::steady_clock::now();
        try {
            if (const std::optional<std::string> text = kamtools::typeText(line)) {
                kamtools::typeKeys(*text);
            } else {
                const kamtools::ScriptWords w = kamtools::splitScriptLine(line);
                if (w.empty()) continue;
                if (w[0] == "shot" || w[0] == "window") {
                    if (!shoot(session, strip, w, o)) return kExitFailed;
                    continue;
                }
                if (!kamtools::runDeviceCommand(w))
                    throw kamtools::ScriptError{"unknown command: " + w[0]};
            }
        } catch (const kamtools::ScriptError& e) {
            std::fprintf(stderr, "kamview: %s: line %ld: %s\n", o.script->c_str(), number,
                         e.reason.c_str());
            return kExitUsage;
        }
        const bool going = session.drainInput();
        if (o.timing)
            std::fprintf(stderr, "kamview: line %ld: %.3f ms\n", number, millisecondsSince(start));
        if (!going) break;
    }
    return kExitOk;
}

#ifdef KAMVIEW_WINDOW
// The display went away: one line, and the process ends (the work file is
// removed on the way out).
void displayLost(const char* why) {
    std::fprintf(stderr, "kamview: %s\n", why);
    std::exit(kExitFailed);
}

int runWindow(ViewerSession& session, window::Window& window, const Options& o) {
    std::string why;
    if (!window.open(windowTitle(session), why)) {
        std::fprintf(stderr, "kamview: %s\n", why.c_str());
        return kExitFailed;
    }
    const std::vector<window::CardLine> lines = cardLines();
    session.setFullscreenControl([&window](bool on) { return window.setFullscreen(on); });
    std::string status;
    // The area above the strip the screen was last made for.
    int areaW = session.screenWidth();
    int areaH = session.screenHeight();
    bool unshown = true;  // something happened since the window was last painted
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        const window::WindowEvent event = window.pump(kWaitMs);
        if (event == window::WindowEvent::closed) break;
        if (!unshown) start = std::chrono::steady_clock::now();
        if (event == window::WindowEvent::dropped) session.openFile(window.droppedFile());
        // The screen fills the window above the strip, fullscreen or not:
        // made again when the window says it changed size, and when its
        // size changed without a word (as it can on leaving fullscreen).
        int width = 0;
        int height = 0;
        window.areaSize(width, height);
        const bool resized = event == window::WindowEvent::resized || width != areaW ||
                             height != areaH;
        if (resized) {
            areaW = width;
            areaH = height;
            session.resize(width, height);
            session.setFullscreen(window.fullscreen());
        }
        if (!session.handleInput()) break;
        // Woken by a timer tick alone: only a note that ran out changes
        // anything then.
        const std::string now = session.statusText(
            [&window](const std::string& t) { return window.fitsStrip(t); });
        if (event != window::WindowEvent::none || resized || now != status) unshown = true;
        status = now;
        if (!unshown && !window.needsRepaint()) continue;
        // Shown once the events waiting are handled: drawn once for them.
        if (window.eventsWaiting() && millisecondsSince(start) < kLongestBatchMs) continue;
        session.flush();
        const double handled = millisecondsSince(start);
        window.setTitle(windowTitle(session));
        window.setStatus(status);
        window.setCard(session.helpShown() ? &lines : nullptr, kCardTitle);
        const bool shown = window.present();
        if (o.timing && shown && unshown)
            std::fprintf(stderr, "kamview: handled in %.3f ms, shown %.3f ms after the input\n",
                         handled, millisecondsSince(start));
        unshown = false;
    }
    return kExitOk;
}
#endif

// The run, which main hands to runTool.
int toolMain(int argc, char** argv) {
    if (const auto done = kamtools::helpOrVersion(argc, argv, kProgram, kUsage)) return *done;
    Options o;
    if (const auto bad = parse(argc, argv, o))
        return kamtools::usage(kProgram, bad->what, bad->usage ? kUsage : "");
#ifndef KAMVIEW_WINDOW
    if (!o.script) {
        std::fprintf(stderr,
                     "kamview: built without a window (SDL2 and SDL2_ttf were not found); use "
                     "--headless\n");
        return kExitFailed;
    }
#endif

    PictureList pictures;
    for (const std::string& name : o.pictures) {
        Error error;
        if (!pictures.add(name, &error)) {
            std::fprintf(stderr, "kamview: %s: %s\n", name.c_str(), errorText(error).c_str());
            return kExitFailed;
        }
    }

#ifdef KAMVIEW_WINDOW
    // The display first: without one the run ends at once, before anything
    // is loaded.
    window::Window window;
    if (!o.script) {
        std::string why;
        if (!window.start(why)) {
            std::fprintf(stderr, "kamview: cannot open a window: %s\n", why.c_str());
            return kExitFailed;
        }
        window::Window::setDisplayLostHandler(displayLost);
    }
#endif

    // The screen: as given, else headless 640 x 480, and in a window the
    // largest the display has room for until the first picture says how
    // much of it it needs.
    ScreenSize screen{kDefaultViewerWidth, kDefaultViewerHeight};
    if (o.size) screen = *o.size;
#ifdef KAMVIEW_WINDOW
    ScreenSize largest = screen;
    if (!o.script && !o.size) {
        std::string why;
        if (!window.largestScreen(largest.width, largest.height, why)) {
            std::fprintf(stderr, "kamview: cannot open a window: %s\n", why.c_str());
            return kExitFailed;
        }
        screen = largest;
    }
#endif

    // The work files go also on a quick exit (a lost display, say).
    removeTemporaryOnInterrupt(true);
    int status = kExitOk;
    pc::installMouseDriver(pc::MouseDriverKind::present, 3);
    pc::resetMachine();
    {
        // The services first: the session listens to the mouse through them.
        StartupServices services(o.script ? StartupServices::Timer::none
                                          : StartupServices::Timer::real);
        ViewerSession session(std::move(pictures), screen.width, screen.height);
        session.setNotes(printNote);
        if (!session.openFirst()) {
            status = kExitFailed;
        } else if (o.script) {
            status = runHeadless(session, o);
        }
#ifdef KAMVIEW_WINDOW
        else {
            if (!o.size) {
                const ViewerStatus shown = session.status();
                const ViewerScreenSize fit = viewerScreenSizeFor(
                    shown.width, shown.height, largest.width, largest.height,
                    std::min(kLeastScreenW, largest.width), std::min(kLeastScreenH, largest.height));
                session.resize(fit.width, fit.height);
            }
            status = runWindow(session, window, o);
        }
#endif
    }
    closegraph();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    return kamtools::runTool(kProgram, argc, argv, toolMain);
}
