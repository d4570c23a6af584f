#include "viewer/viewer.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "convert/convert.h"
#include "input/clickdetector.h"
#include "input/mousedispatch.h"
#include "pcx/palette.h"
#include "platform/graphics.h"

namespace kam {

namespace {

// The surround where the picture ends and the frame of the right button:
// the screen's colours nearest dark grey and yellow (EGA colours 8 and 14).
constexpr Rgb kBackgroundRgb = kEgaColours[8];
constexpr Rgb kFrameRgb = kEgaColours[14];
constexpr int kFrameWidth = 2;
constexpr int kAreasAcross = 8;  // the areas the right button marks: an 8 x 8 grid
constexpr int kAreasDown = 8;
constexpr int kLineStep = 8;  // arrow keys scroll by this many picture pixels

// The zoom steps: scaleFrom picture pixels cover scaleTo screen pixels.
struct Zoom {
    int from;
    int to;
};
constexpr Zoom kZooms[] = {{2, 1}, {1, 1}, {1, 2}, {1, 4}, {1, 8}};
constexpr int kZoomCount = sizeof kZooms / sizeof kZooms[0];
constexpr int kUnscaled = 1;

// Mouse changes and buttons as the input layer reports them.
constexpr uint16_t kMoved = 0x01;
constexpr uint16_t kLeftDown = 0x02;
constexpr uint16_t kRightDown = 0x08;
constexpr uint16_t kRightUp = 0x10;
constexpr uint16_t kLeftDouble = 0x100;
constexpr uint16_t kLeftHeld = 0x01;
constexpr uint16_t kRightHeld = 0x02;

constexpr uint32_t kKeyMask = 0xFFFF;

// The palette entry nearest `want` (the first of equals).
int nearestColour(const std::vector<PaletteEntry>& palette, const Rgb& want) {
    int best = 0;
    long bestDistance = -1;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const long dr = palette[i].r - want.r;
        const long dg = palette[i].g - want.g;
        const long db = palette[i].b - want.b;
        const long d = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(i);
        }
    }
    return best;
}

}  // namespace

// Tells the main program that the pointer left the marked area. Runs at
// interrupt time: it only sets a flag.
class Viewer::AreaWatcher : public RegionWatcher {
public:
    explicit AreaWatcher(Rect area) : RegionWatcher(area) {}
    void onEnter() override {}
    void onLeave() override { left_.store(true); }
    bool left() const { return left_.load(); }

private:
    std::atomic<bool> left_{false};
};

struct Viewer::Frame {
    explicit Frame(Rect area) : watcher(area) {}
    Listening<AreaWatcher> watcher;
};

ViewerScreen viewerScreenFor(int bitsPerPixel, int planes) {
    if (bitsPerPixel == 8) return {GraphicsMode::vga640x480x256, 8, 1};
    (void)planes;
    return {GraphicsMode::vga640x480, 1, 4};
}

Viewer::Viewer(VirtualScreen& screen, int width, int height, std::string base)
    : screen_(screen), width_(width), height_(height), base_(std::move(base)), zoom_(kUnscaled) {}

Viewer::~Viewer() = default;

int Viewer::screenW() const { return getmaxx() + 1; }
int Viewer::screenH() const { return getmaxy() + 1; }
// Picture columns and rows the view shows at the present zoom.
int Viewer::viewW() const { return screenW() * kZooms[zoom_].from / kZooms[zoom_].to; }
int Viewer::viewH() const { return screenH() * kZooms[zoom_].from / kZooms[zoom_].to; }
Point Viewer::scaleFrom() const {
    return Point(static_cast<int16_t>(kZooms[zoom_].from), static_cast<int16_t>(kZooms[zoom_].from));
}
Point Viewer::scaleTo() const {
    return Point(static_cast<int16_t>(kZooms[zoom_].to), static_cast<int16_t>(kZooms[zoom_].to));
}

void Viewer::show() {
    const std::vector<PaletteEntry> palette = screenPalette();
    background_ = nearestColour(palette, kBackgroundRgb);
    frameColour_ = nearestColour(palette, kFrameRgb);
    setZoom(kUnscaled);
    redraw();
}

bool Viewer::handle(const InputEvent& e) {
    if (e.kind == kKeyInput) return key(static_cast<KeyCode>(e.value & kKeyMask), e.del != 0);
    if (e.kind == kMouseInput) mouse(static_cast<uint16_t>(e.value & kKeyMask), e.mouse);
    return true;
}

void Viewer::setZoom(int zoom) {
    zoom_ = zoom;
    // Scaled drawing ends one before the view's right and bottom edges: one
    // more of each makes it fill the screen.
    screen_.sizeView(viewW() + 1, viewH() + 1);
}

// Moves the view so that its top-left picture pixel is (x, y), kept within
// the picture. True when it moved.
bool Viewer::moveTo(long x, long y) {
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

void Viewer::fillRect(int l, int t, int r, int b, int colour) {
    l = std::max(l, 0);
    t = std::max(t, 0);
    r = std::min(r, screenW() - 1);
    b = std::min(b, screenH() - 1);
    for (int y = t; y <= b; ++y)
        for (int x = l; x <= r; ++x) putpixel(x, y, colour);
}

void Viewer::redraw() {
    screen_.drawAll(scaleFrom(), scaleTo());
    // Past the picture's right and bottom edges the pages hold nothing of it.
    const Zoom z = kZooms[zoom_];
    const long edgeX = static_cast<long>(width_ - left()) * z.to / z.from;
    const long edgeY = static_cast<long>(height_ - top()) * z.to / z.from;
    if (edgeX < screenW())
        fillRect(static_cast<int>(edgeX), 0, screenW() - 1, screenH() - 1, background_);
    if (edgeY < screenH())
        fillRect(0, static_cast<int>(edgeY), screenW() - 1, screenH() - 1, background_);
    if (frame_) drawFrame(frame_->watcher.area());
}

// Zooms to `zoom`, keeping the picture point under screen point (sx, sy).
void Viewer::zoomAt(int zoom, int sx, int sy) {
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

void Viewer::scrollBy(long dx, long dy) {
    if (moveTo(left() + dx, top() + dy)) redraw();
}

bool Viewer::key(KeyCode k, bool del) {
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

void Viewer::mouse(uint16_t changes, const MouseState& m) {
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
    if ((changes & kMoved) && (m.buttons & kRightHeld) && frame_ && frame_->watcher.left())
        markAreaAt(m.x, m.y);
    if ((changes & kRightUp) && frame_) {
        frame_.reset();
        redraw();
    }
}

// A watcher over the area of the grid under (x, y), and its frame.
void Viewer::markAreaAt(int x, int y) {
    const int w = screenW() / kAreasAcross;
    const int h = screenH() / kAreasDown;
    const int l = std::clamp(x, 0, screenW() - 1) / w * w;
    const int t = std::clamp(y, 0, screenH() - 1) / h * h;
    const Rect area(static_cast<int16_t>(l), static_cast<int16_t>(t),
                    static_cast<int16_t>(l + w - 1), static_cast<int16_t>(t + h - 1));
    const bool had = frame_ != nullptr;
    frame_.reset();
    frame_ = std::make_unique<Frame>(area);
    if (had)
        redraw();  // takes the old frame away and draws the new one
    else
        drawFrame(area);
}

void Viewer::drawFrame(const Rect& a) {
    fillRect(a.left(), a.top(), a.right(), a.top() + kFrameWidth - 1, frameColour_);
    fillRect(a.left(), a.bottom() - kFrameWidth + 1, a.right(), a.bottom(), frameColour_);
    fillRect(a.left(), a.top(), a.left() + kFrameWidth - 1, a.bottom(), frameColour_);
    fillRect(a.right() - kFrameWidth + 1, a.top(), a.right(), a.bottom(), frameColour_);
}

void Viewer::note(const ViewerNote& n) const {
    if (notes_) notes_(n);
}

void Viewer::save(bool mono, bool whole) {
    Rect r(0, 0, static_cast<int16_t>(width_ - 1), static_cast<int16_t>(height_ - 1));
    if (!whole)
        r = Rect(static_cast<int16_t>(left()), static_cast<int16_t>(top()),
                 static_cast<int16_t>(std::min(left() + viewW(), width_) - 1),
                 static_cast<int16_t>(std::min(top() + viewH(), height_) - 1));
    const std::string colour = base_ + "-view.pcx";
    Error error;
    auto failed = [&](const std::string& name) {
        note({true, error.file.empty() ? name : error.file, errorText(error)});
    };
    if (!screen_.savePcx(r, colour, &error)) return failed(colour);
    note({false, colour, {}});
    if (!mono) return;
    const std::string bw = base_ + "-view-bw.pcx";
    // Pictures in the standard colours follow kam's ramp by colour index;
    // any other palette follows the colours' brightness, as a person sees
    // them.
    const std::vector<Rgb>& palette = screen_.palette();
    const bool standard = palette.size() == kEgaColours.size() && isStandardPalette(palette);
    if (standard ? !convertToMono(colour, bw, &error)
                 : !screen_.saveMonoPcx(r, bw, brightnessPatterns(palette), &error))
        return failed(bw);
    note({false, bw, {}});
}

bool nextViewerInput(InputEvent& e) {
    for (;;) {
        if (inputPending(kAllSources, kViewerMouseMask) == 0) return false;
        e = pollInput(kAllSources);
        if (e.kind == kNoInput) continue;
        if (e.kind == kMouseInput && (e.value & kViewerMouseMask) == 0) continue;
        return true;
    }
}

bool drainViewerInput(Viewer& viewer) {
    InputEvent e;
    while (nextViewerInput(e))
        if (!viewer.handle(e)) return false;
    return true;
}

std::string viewerBaseName(const std::string& picture) {
    if (picture.size() > 4) {
        std::string ext = picture.substr(picture.size() - 4);
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext == ".pcx") return picture.substr(0, picture.size() - 4);
    }
    return picture;
}

}  // namespace kam
