// kamview: a picture viewer driven through the emulated PC.
//
// Usage: kamview PICTURE.pcx
//        kamview --headless SCRIPT --screens DIR PICTURE.pcx
//        (--timing prints how long each input took to reach the screen)
//
// The picture (any depth the virtual screen's loader takes, any size up to
// what a page row holds) goes into a paged virtual screen in a work file,
// so memory stays flat whatever its size; the view fills the 640x480
// 16-colour screen. Every key and mouse action reaches the viewer through
// the input layer: keyboard port and interrupt 9, the keyboard hook and the
// BIOS key buffer, the mouse driver and dispatcher, the click detector, the
// tick counter and input polling.
//
//   arrows, PgUp/PgDn, Home/End   scroll by 8 pixels, a view height, to the
//                                 top or bottom (never past an edge)
//   + and -                       zoom in and out: 1/2, 1, 2, 4, 8 times
//   left double click             zoom in, keeping the clicked point in place
//   left drag                     move the picture with the pointer
//   right button held             a frame marks the area under the pointer
//   s, b                          save the view as PICTURE-view.pcx; b also
//                                 as black and white, PICTURE-view-bw.pcx
//   Del held with s or b          the whole picture instead of the view
//   Esc, closing the window       quit
//
// Headless: no window and no real timer; the script's lines (the input
// script's device commands, and `shot NAME`, which writes the screen as
// DIR/NAME.png) are fed in order, each handled before the next. The end of
// the script quits as Esc does.
//
// Exit status: 0; 1 with one line on standard error when the picture cannot
// be loaded (the window is not opened then) or the window cannot open; 2
// for bad usage or a bad script line.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "input/clickdetector.h"
#include "input/inputpoll.h"
#include "input/mousedispatch.h"
#include "input/startup.h"
#include "pcx/pcxreader.h"
#include "platform/graphics.h"
#include "platform/machine.h"
#include "platform/mousedriver.h"
#include "pngout.h"
#include "scriptinput.h"
#include "vscreen/vscreen.h"
#ifdef KAMVIEW_WINDOW
#include "window/window.h"
#endif

namespace {

using namespace kam;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "usage: kamview [--timing] PICTURE.pcx\n"
    "       kamview [--timing] --headless SCRIPT --screens DIR PICTURE.pcx\n";

constexpr int kScreenBits = 1;
constexpr int kScreenPlanes = 4;
constexpr int kBackground = 8;    // dark grey where the picture ends
constexpr int kFrameColour = 14;  // yellow
constexpr int kFrameWidth = 2;
constexpr int kAreasAcross = 8;  // the areas the right button marks: an 8 x 8 grid
constexpr int kAreasDown = 8;
constexpr int kLineStep = 8;            // arrow keys scroll by this many picture pixels
constexpr uint16_t kMouseMask = 0x77F;  // every change, double clicks included
constexpr int kWaitMs = 250;

// The zoom steps: scaleFrom picture pixels cover scaleTo screen pixels.
struct Zoom {
    int from;
    int to;
};
constexpr Zoom kZooms[] = {{2, 1}, {1, 1}, {1, 2}, {1, 4}, {1, 8}};
constexpr int kZoomCount = sizeof kZooms / sizeof kZooms[0];
constexpr int kUnscaled = 1;

// waitInput's steps without its busy wait: the next event of interest, or
// none when nothing is pending. The caller waits for the devices (window
// events, script lines) instead of spinning.
bool nextInput(InputEvent& e) {
    for (;;) {
        if (inputPending(kAllSources, kMouseMask) == 0) return false;
        e = pollInput(kAllSources);
        if (e.kind == kNoInput) continue;
        if (e.kind == kMouseInput && (e.value & kMouseMask) == 0) continue;
        return true;
    }
}

// Tells the main program that the pointer left the marked area. Runs at
// interrupt time: it only sets a flag.
class AreaWatcher : public RegionWatcher {
public:
    explicit AreaWatcher(Rect area) : RegionWatcher(area) {}
    void onEnter() override {}
    void onLeave() override { left_.store(true); }
    bool left() const { return left_.load(); }

private:
    std::atomic<bool> left_{false};
};

class Viewer {
public:
    Viewer(VirtualScreen& screen, int width, int height, std::string base)
        : screen_(screen), width_(width), height_(height), base_(std::move(base)) {}

    // Shows the picture's top-left corner, unscaled.
    void show() {
        setZoom(kUnscaled);
        redraw();
    }

    // Handles one input event; false when the viewer quits.
    bool handle(const InputEvent& e) {
        if (e.kind == kKeyInput) return key(static_cast<KeyCode>(e.value & 0xFFFF), e.del != 0);
        if (e.kind == kMouseInput) mouse(static_cast<uint16_t>(e.value & 0xFFFF), e.mouse);
        return true;
    }

private:
    int screenW() const { return getmaxx() + 1; }
    int screenH() const { return getmaxy() + 1; }
    // Picture columns and rows the view shows at the present zoom.
    int viewW() const { return screenW() * kZooms[zoom_].from / kZooms[zoom_].to; }
    int viewH() const { return screenH() * kZooms[zoom_].from / kZooms[zoom_].to; }
    Point scaleFrom() const {
        return Point(static_cast<int16_t>(kZooms[zoom_].from),
                     static_cast<int16_t>(kZooms[zoom_].from));
    }
    Point scaleTo() const {
        return Point(static_cast<int16_t>(kZooms[zoom_].to),
                     static_cast<int16_t>(kZooms[zoom_].to));
    }
    int left() const { return screen_.view().left(); }
    int top() const { return screen_.view().top(); }

    void setZoom(int zoom) {
        zoom_ = zoom;
        // Scaled drawing ends one before the view's right and bottom edges:
        // one more of each makes it fill the screen.
        screen_.sizeView(viewW() + 1, viewH() + 1);
    }

    // Moves the view so that its top-left picture pixel is (x, y), kept
    // within the picture. True when it moved.
    bool moveTo(long x, long y) {
        const long maxLeft = std::max(0, width_ - viewW());
        const long maxTop = std::max(0, height_ - viewH());
        const int nx = static_cast<int>(std::clamp(x, 0L, maxLeft));
        const int ny = static_cast<int>(std::clamp(y, 0L, maxTop));
        const int oldLeft = left();
        const int oldTop = top();
        if (nx > left()) screen_.scroll(nx - left(), ScrollRight, 0);
        if (nx < left()) screen_.scroll(left() - nx, ScrollLeft, 0);
        if (ny > top()) screen_.scroll(ny - top(), ScrollDown, 0);
        if (ny < top()) screen_.scroll(top() - ny, ScrollUp, 0);
        return left() != oldLeft || top() != oldTop;
    }

    void fillRect(int l, int t, int r, int b, int colour) {
        l = std::max(l, 0);
        t = std::max(t, 0);
        r = std::min(r, screenW() - 1);
        b = std::min(b, screenH() - 1);
        for (int y = t; y <= b; ++y)
            for (int x = l; x <= r; ++x) putpixel(x, y, colour);
    }

    void redraw() {
        screen_.drawAll(scaleFrom(), scaleTo());
        // Past the picture's right and bottom edges the pages hold nothing
        // of it.
        const Zoom z = kZooms[zoom_];
        const long edgeX = static_cast<long>(width_ - left()) * z.to / z.from;
        const long edgeY = static_cast<long>(height_ - top()) * z.to / z.from;
        if (edgeX < screenW())
            fillRect(static_cast<int>(edgeX), 0, screenW() - 1, screenH() - 1, kBackground);
        if (edgeY < screenH())
            fillRect(0, static_cast<int>(edgeY), screenW() - 1, screenH() - 1, kBackground);
        if (frame_) drawFrame(frame_->area());
    }

    // Zooms to `zoom`, keeping the picture point under screen point (sx, sy).
    void zoomAt(int zoom, int sx, int sy) {
        zoom = std::clamp(zoom, 0, kZoomCount - 1);
        if (zoom == zoom_) return;
        const Zoom before = kZooms[zoom_];
        const long px = left() + static_cast<long>(sx) * before.from / before.to;
        const long py = top() + static_cast<long>(sy) * before.from / before.to;
        setZoom(zoom);
        const Zoom after = kZooms[zoom_];
        moveTo(px - static_cast<long>(sx) * after.from / after.to,
               py - static_cast<long>(sy) * after.from / after.to);
        redraw();
    }

    void scrollBy(long dx, long dy) {
        if (moveTo(left() + dx, top() + dy)) redraw();
    }

    bool key(KeyCode k, bool del) {
        switch (k) {
            case kKeyEsc:
                return false;
            case kKeyLeft:
                scrollBy(-kLineStep, 0);
                break;
            case kKeyRight:
                scrollBy(kLineStep, 0);
                break;
            case kKeyUp:
                scrollBy(0, -kLineStep);
                break;
            case kKeyDown:
                scrollBy(0, kLineStep);
                break;
            case kKeyPgUp:
                scrollBy(0, -viewH());
                break;
            case kKeyPgDn:
                scrollBy(0, viewH());
                break;
            case kKeyHome:
                scrollBy(0, -top());
                break;
            case kKeyEnd:
                scrollBy(0, height_);
                break;
            case '+':
                zoomAt(zoom_ + 1, screenW() / 2, screenH() / 2);
                break;
            case '-':
                zoomAt(zoom_ - 1, screenW() / 2, screenH() / 2);
                break;
            case 's':
            case 'S':
                save(false, del);
                break;
            case 'b':
            case 'B':
                save(true, del);
                break;
            default:
                break;
        }
        return true;
    }

    void mouse(uint16_t changes, const MouseState& m) {
        constexpr uint16_t kMoved = 0x01, kLeftDown = 0x02, kRightDown = 0x08, kRightUp = 0x10,
                           kLeftDouble = 0x100;
        constexpr uint16_t kLeftHeld = 0x01, kRightHeld = 0x02;
        if (changes & kLeftDouble) {
            const Point p = takeClickPosition();
            zoomAt(zoom_ + 1, p.x, p.y);
        }
        if (changes & (kLeftDown | kLeftDouble)) {
            anchor_ = Point(m.x, m.y);
            anchorView_ = Point(static_cast<int16_t>(left()), static_cast<int16_t>(top()));
        }
        if ((changes & kMoved) && (m.buttons & kLeftHeld) && !(changes & kLeftDown)) {
            const Zoom z = kZooms[zoom_];
            scrollBy(anchorView_.x - static_cast<long>(m.x - anchor_.x) * z.from / z.to - left(),
                     anchorView_.y - static_cast<long>(m.y - anchor_.y) * z.from / z.to - top());
        }
        if (changes & kRightDown) markAreaAt(m.x, m.y);
        if ((changes & kMoved) && (m.buttons & kRightHeld) && frame_ && frame_->left())
            markAreaAt(m.x, m.y);
        if ((changes & kRightUp) && frame_) {
            frame_.reset();
            redraw();
        }
    }

    // A watcher over the area of the grid under (x, y), and its frame.
    void markAreaAt(int x, int y) {
        const int w = screenW() / kAreasAcross;
        const int h = screenH() / kAreasDown;
        const int l = std::clamp(x, 0, screenW() - 1) / w * w;
        const int t = std::clamp(y, 0, screenH() - 1) / h * h;
        const Rect area(static_cast<int16_t>(l), static_cast<int16_t>(t),
                        static_cast<int16_t>(l + w - 1), static_cast<int16_t>(t + h - 1));
        const bool had = frame_ != nullptr;
        frame_.reset();
        frame_ = std::make_unique<Listening<AreaWatcher>>(area);
        if (had)
            redraw();  // takes the old frame away and draws the new one
        else
            drawFrame(area);
    }

    void drawFrame(const Rect& a) {
        fillRect(a.left(), a.top(), a.right(), a.top() + kFrameWidth - 1, kFrameColour);
        fillRect(a.left(), a.bottom() - kFrameWidth + 1, a.right(), a.bottom(), kFrameColour);
        fillRect(a.left(), a.top(), a.left() + kFrameWidth - 1, a.bottom(), kFrameColour);
        fillRect(a.right() - kFrameWidth + 1, a.top(), a.right(), a.bottom(), kFrameColour);
    }

    void save(bool mono, bool whole) {
        Rect r(0, 0, static_cast<int16_t>(width_ - 1), static_cast<int16_t>(height_ - 1));
        if (!whole)
            r = Rect(static_cast<int16_t>(left()), static_cast<int16_t>(top()),
                     static_cast<int16_t>(std::min(left() + viewW(), width_) - 1),
                     static_cast<int16_t>(std::min(top() + viewH(), height_) - 1));
        const std::string colour = base_ + "-view.pcx";
        Error error;
        if (!screen_.savePcx(r, colour, &error)) {
            report(colour, error);
            return;
        }
        std::printf("kamview: saved %s\n", colour.c_str());
        if (mono) {
            const std::string bw = base_ + "-view-bw.pcx";
            if (!convertToMono(colour, bw, &error)) {
                report(bw, error);
                return;
            }
            std::printf("kamview: saved %s\n", bw.c_str());
        }
        std::fflush(stdout);
    }

    static void report(const std::string& name, const Error& error) {
        std::fprintf(stderr, "kamview: %s: %s\n",
                     error.file.empty() ? name.c_str() : error.file.c_str(),
                     errorText(error).c_str());
    }

    VirtualScreen& screen_;
    int width_;
    int height_;
    std::string base_;
    int zoom_ = kUnscaled;
    Point anchor_;
    Point anchorView_;
    std::unique_ptr<Listening<AreaWatcher>> frame_;
};

// The saved files' common start: the picture's name without ".pcx".
std::string baseName(const std::string& picture) {
    if (picture.size() > 4) {
        std::string ext = picture.substr(picture.size() - 4);
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext == ".pcx") return picture.substr(0, picture.size() - 4);
    }
    return picture;
}

// The work file's name for the interrupt handler: fixed storage, so that
// the handler only reads memory and calls unlink.
char gWorkFile[4096];
volatile sig_atomic_t gHaveWorkFile = 0;
constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction gPrevious[3];

void onInterrupt(int sig) {
    if (gHaveWorkFile) unlink(gWorkFile);
    for (int i = 0; i < 3; ++i) {
        if (kSignals[i] != sig) continue;
        if (gPrevious[i].sa_handler != SIG_DFL && gPrevious[i].sa_handler != SIG_IGN &&
            gPrevious[i].sa_handler != nullptr)
            gPrevious[i].sa_handler(sig);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void removeWorkFileAtExit() {
    if (gHaveWorkFile) unlink(gWorkFile);
}

// Also on a quick exit (a library that ends the process when it loses its
// display, say).
void removeWorkFileOnInterrupt(const std::string& name) {
    if (name.size() >= sizeof gWorkFile) return;
    std::memcpy(gWorkFile, name.c_str(), name.size() + 1);
    gHaveWorkFile = 1;
    std::atexit(removeWorkFileAtExit);
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &gPrevious[i]);
}

std::string makeWorkFile(Error* error) {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/kamview-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    errno = 0;
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        fail(error, ErrorCode::cannotCreate, pattern, errno);
        return {};
    }
    ::close(fd);
    return name.data();
}

struct Options {
    std::string picture;
    std::optional<std::string> script;
    std::string screens;
    bool timing = false;
};

std::optional<std::string> parse(int argc, char** argv, Options& o) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--headless" || arg == "--screens") {
            if (i + 1 >= argc) return arg + " needs a value";
            (arg == "--headless" ? o.script.emplace() : o.screens) = argv[++i];
        } else if (arg == "--timing") {
            o.timing = true;
        } else if (arg == "--") {
            for (++i; i < argc; ++i) positional.push_back(argv[i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return "unknown option " + arg;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 1) return std::string("wants one PICTURE.pcx");
    o.picture = positional[0];
    if (o.script && o.screens.empty()) return std::string("--headless wants --screens DIR");
    if (!o.script && !o.screens.empty()) return std::string("--screens goes with --headless");
    return std::nullopt;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Handles everything pending; false when the viewer quit.
bool drain(Viewer& viewer) {
    InputEvent e;
    while (nextInput(e))
        if (!viewer.handle(e)) return false;
    return true;
}

int runHeadless(Viewer& viewer, const Options& o) {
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
                if (w[0] == "shot") {
                    kamtools::expectArguments(w, 1, 1);
                    if (w[1].find('/') != std::string::npos || w[1] == "." || w[1] == "..")
                        throw kamtools::ScriptError{"shot: a NAME without '/': " + w[1]};
                    const std::string png = o.screens + "/" + w[1] + ".png";
                    std::string why;
                    if (!kamtools::writeScreenPng(png, &why)) {
                        std::fprintf(stderr, "kamview: %s: %s\n", png.c_str(), why.c_str());
                        return kExitFailed;
                    }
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
        const bool going = drain(viewer);
        if (o.timing)
            std::fprintf(stderr, "kamview: line %ld: %.3f ms\n", number, millisecondsSince(start));
        if (!going) break;
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    Options o;
    if (const auto bad = parse(argc, argv, o)) {
        std::fprintf(stderr, "kamview: %s\n%s", bad->c_str(), kUsage);
        return kExitUsage;
    }
#ifndef KAMVIEW_WINDOW
    if (!o.script) {
        std::fprintf(stderr,
                     "kamview: built without a window (SDL2 was not found); use --headless\n");
        return kExitFailed;
    }
#endif

    // The picture's size first: the virtual screen is made to hold it (one
    // column and row more, as the loader wants room past the picture).
    Error error;
    int width = 0;
    int height = 0;
    {
        PcxReader reader;
        if (!reader.open(o.picture, &error) || !reader.begin(&error)) {
            std::fprintf(stderr, "kamview: %s: %s\n", o.picture.c_str(), errorText(error).c_str());
            return kExitFailed;
        }
        width = reader.layout().width;
        height = reader.layout().height;
    }
    const std::string work = makeWorkFile(&error);
    if (work.empty()) {
        std::fprintf(stderr, "kamview: %s: %s\n", error.file.c_str(), errorText(error).c_str());
        return kExitFailed;
    }
    removeWorkFileOnInterrupt(work);

    int status = kExitOk;
    pc::installMouseDriver(pc::MouseDriverKind::present, 3);
    pc::resetMachine();
    initgraph(GraphicsMode::vga640x480);
    {
        VirtualScreen screen(
            width + 1, height + 1, work,
            Rect(0, 0, static_cast<int16_t>(getmaxx()), static_cast<int16_t>(getmaxy())),
            kScreenBits, kScreenPlanes);
        if (!screen.open(&error) || !screen.loadPcx(0, 0, o.picture, kNoKeyColour, &error)) {
            std::fprintf(stderr, "kamview: %s: %s\n",
                         error.file.empty() ? o.picture.c_str() : error.file.c_str(),
                         errorText(error).c_str());
            status = kExitFailed;
        } else {
            if (error.code == ErrorCode::truncated)
                std::fprintf(stderr, "kamview: %s: warning: %s; shown as far as it goes\n",
                             o.picture.c_str(), errorText(error).c_str());
            // Built before the viewer, whose listeners go first.
            std::optional<StartupServices> services;
            Viewer viewer(screen, width, height, baseName(o.picture));
            if (o.script) {
                services.emplace(StartupServices::Timer::none);
                viewer.show();
                status = runHeadless(viewer, o);
            }
#ifdef KAMVIEW_WINDOW
            else {
                viewer.show();
                kam::window::Window window;
                std::string why;
                if (!window.open("kamview - " + o.picture, why)) {
                    std::fprintf(stderr, "kamview: %s\n", why.c_str());
                    status = kExitFailed;
                } else {
                    services.emplace(StartupServices::Timer::real);
                    for (;;) {
                        if (!window.pump(kWaitMs)) break;
                        const auto start = std::chrono::steady_clock::now();
                        const bool going = drain(viewer);
                        if (!going) break;
                        if (window.eventsWaiting()) continue;  // shown once they are handled
                        const double handled = millisecondsSince(start);
                        const bool shown = window.present();
                        if (o.timing && shown)
                            std::fprintf(stderr,
                                         "kamview: handled in %.3f ms, shown %.3f ms after the "
                                         "input\n",
                                         handled, millisecondsSince(start));
                    }
                }
            }
#endif
        }
    }
    closegraph();
    unlink(work.c_str());
    return status;
}
