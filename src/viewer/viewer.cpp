#include "viewer/viewer.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <numeric>
#include <system_error>

#include "convert/convert.h"
#include "input/clickdetector.h"
#include "input/keyboardhook.h"
#include "input/mousedispatch.h"
#include "pcx/palette.h"
#include "platform/console.h"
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
constexpr int kLineStep = 8;    // arrow keys scroll by this many picture pixels
constexpr int kWheelStep = 24;  // a notch of the wheel scrolls this many screen pixels

// Mouse changes and buttons as the input layer reports them.
constexpr uint16_t kMoved = 0x01;
constexpr uint16_t kLeftDown = 0x02;
constexpr uint16_t kRightDown = 0x08;
constexpr uint16_t kRightUp = 0x10;
constexpr uint16_t kLeftDouble = 0x100;
constexpr uint16_t kLeftHeld = 0x01;
constexpr uint16_t kRightHeld = 0x02;

// Either Shift key, in the BIOS keyboard flag word.
constexpr uint16_t kShiftHeld = kRightShiftHeld | kLeftShiftHeld;

constexpr uint32_t kKeyMask = 0xFFFF;
constexpr int kPercent = 100;
constexpr int kHundredths = 100;

int16_t word(long v) { return static_cast<int16_t>(std::clamp<long>(v, INT16_MIN, INT16_MAX)); }

// What a save made in the current folder says of the picture's own.
constexpr char kSavedElsewhere[] = "the picture's folder cannot be written";
// Saves of one picture are numbered up to this; then a save fails.
constexpr long kMostSaves = 9999;

bool exists(const std::string& name) {
    struct stat st {};
    return lstat(name.c_str(), &st) == 0;
}

// The files of the next save from `base`: "BASE-view.pcx" and, for b,
// "BASE-view-bw.pcx"; when either is there already, "BASE-view-2.pcx" and
// "BASE-view-2-bw.pcx", and so on. Empty when every number is taken.
struct SaveNames {
    std::string colour;
    std::string mono;
};
SaveNames freeSaveNames(const std::string& base) {
    for (long n = 1; n <= kMostSaves; ++n) {
        std::string stem = base + "-view";
        if (n > 1) stem.append("-").append(std::to_string(n));
        SaveNames names{stem + ".pcx", stem + "-bw.pcx"};
        if (!exists(names.colour) && !exists(names.mono)) return names;
    }
    return {};
}

// A name in the current folder, in full, for telling where a file went.
std::string inFull(const std::string& name) {
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(name, ec);
    return ec ? name : full.string();
}

}  // namespace

ViewerScreen viewerScreenFor(int bitsPerPixel, int planes, int width, int height) {
    constexpr int kSixteenColours = 16;
    constexpr int kColours256 = 256;
    (void)planes;
    if (bitsPerPixel == 8) return {GraphicsMode{width, height, kColours256}, 8, 1};
    return {GraphicsMode{width, height, kSixteenColours}, 1, 4};
}

namespace {

ZoomStep stepAt(int step) { return kZoomSteps[std::clamp(step, 0, kZoomStepCount - 1)]; }

// Whether zoom a shows a picture larger than zoom b.
bool largerZoom(ZoomStep a, ZoomStep b) {
    return static_cast<long long>(a.to) * b.from > static_cast<long long>(b.to) * a.from;
}

}  // namespace

long shownSize(long size, ZoomStep zoom) {
    const ZoomStep z = shownZoom(zoom);
    return std::max(1L, size * z.to / z.from);
}

long shownSize(long size, int step) { return shownSize(size, stepAt(step)); }

ZoomStep shownZoom(ZoomStep zoom) {
    if (zoom.from <= 0 || zoom.to <= 0) return stepAt(kUnscaledStep);
    const int common = std::gcd(zoom.from, zoom.to);
    ZoomStep z{zoom.from / common, zoom.to / common};
    if (largerZoom(kSmallestZoom, z)) return kSmallestZoom;
    if (largerZoom(z, stepAt(kZoomStepCount - 1))) return stepAt(kZoomStepCount - 1);
    // Both parts go to the drawing as 16-bit values: a ratio that needs
    // more is shown at the step below it.
    if (z.from > INT16_MAX || z.to > INT16_MAX) {
        const int below = nextZoomStep(z, -1);
        return below < 0 ? kSmallestZoom : stepAt(below);
    }
    return z;
}

int nextZoomStep(ZoomStep zoom, int direction) {
    if (direction > 0) {
        for (int step = 0; step < kZoomStepCount; ++step)
            if (largerZoom(kZoomSteps[step], zoom)) return step;
    } else {
        for (int step = kZoomStepCount - 1; step >= 0; --step)
            if (largerZoom(zoom, kZoomSteps[step])) return step;
    }
    return -1;
}

int zoomStepOf(ZoomStep zoom) {
    for (int step = 0; step < kZoomStepCount; ++step)
        if (!largerZoom(kZoomSteps[step], zoom) && !largerZoom(zoom, kZoomSteps[step]))
            return step;
    return -1;
}

ZoomStep wholePictureZoom(int width, int height, int screenW, int screenH) {
    if (width <= screenW && height <= screenH) return stepAt(kUnscaledStep);
    if (width <= 0 || height <= 0) return stepAt(kUnscaledStep);
    if (screenW <= 0 || screenH <= 0) return kSmallestZoom;
    // The side that limits fills the screen: screen / size across or down,
    // the smaller. The other side then takes at most the screen, every
    // picture pixel within a screen pixel of it.
    const bool acrossLimits =
        static_cast<long long>(screenW) * height <= static_cast<long long>(screenH) * width;
    return shownZoom(acrossLimits ? ZoomStep{width, screenW} : ZoomStep{height, screenH});
}

ViewerScreenSize viewerScreenSizeFor(int width, int height, int largestW, int largestH,
                                     int leastW, int leastH) {
    const ZoomStep z = wholePictureZoom(width, height, largestW, largestH);
    auto side = [&z](long size, int least, int largest) {
        const long shown = (size * z.to + z.from - 1) / z.from;
        return static_cast<int>(std::clamp<long>(shown, std::min(least, largest), largest));
    };
    return {side(width, leastW, largestW), side(height, leastH, largestH)};
}

std::string zoomText(int step) { return zoomText(stepAt(step)); }

std::string zoomText(ZoomStep zoom) {
    const ZoomStep z = shownZoom(zoom);
    // Rounded to the nearest hundredth of a percent.
    const long hundredths = (2L * kPercent * kHundredths * z.to / z.from + 1) / 2;
    std::string text = std::to_string(hundredths / kHundredths);
    if (const long rest = hundredths % kHundredths; rest != 0) {
        text += '.';
        text += static_cast<char>('0' + rest / 10);
        if (rest % 10 != 0) text += static_cast<char>('0' + rest % 10);
    }
    return text + "%";
}

std::string colourText(int bitsPerPixel, int planes) {
    const int bits = bitsPerPixel * planes;
    if (bitsPerPixel == 8 && planes >= 3) return std::to_string(bits) + "-bit colour";
    if (bits >= 1 && bits <= 8) return std::to_string(1 << bits) + " colours";
    return std::to_string(bitsPerPixel) + " bits x " + std::to_string(planes) + " planes";
}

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

Viewer::Viewer(VirtualScreen& screen, const ViewerPicture& picture, std::string base)
    : screen_(screen), picture_(picture), base_(std::move(base)) {}

Viewer::Viewer(VirtualScreen& screen, int width, int height, std::string base)
    : Viewer(screen, ViewerPicture{width, height, screen.bitsPerPixel(), screen.planes()},
             std::move(base)) {}

Viewer::~Viewer() = default;

int Viewer::screenW() const { return getmaxx() + 1; }
int Viewer::screenH() const { return getmaxy() + 1; }
// Picture columns and rows the shown area holds at the present zoom.
int Viewer::viewW() const {
    return (shownArea().width() * zoom().from + zoom().to - 1) / zoom().to;
}
int Viewer::viewH() const {
    return (shownArea().height() * zoom().from + zoom().to - 1) / zoom().to;
}
Point Viewer::scaleFrom() const { return Point(word(zoom().from), word(zoom().from)); }
Point Viewer::scaleTo() const { return Point(word(zoom().to), word(zoom().to)); }

void Viewer::takeScreenColours() {
    const std::vector<PaletteEntry> palette = screenPalette();
    background_ = static_cast<int>(nearestEntry(palette, kBackgroundRgb));
    frameColour_ = static_cast<int>(nearestEntry(palette, kFrameRgb));
}

void Viewer::show() {
    takeScreenColours();
    setZoom(wholePictureZoom(picture_.width, picture_.height, screenW(), screenH()));
    moveTo(0, 0);
    draw();
}

void Viewer::refresh() {
    takeScreenColours();
    draw();
}

void Viewer::showAt(int step, Point corner) { showAt(stepAt(step), corner); }

void Viewer::showAt(ZoomStep zoom, Point corner) {
    takeScreenColours();
    setZoom(zoom);
    moveTo(corner.x, corner.y);
    draw();
}

Point Viewer::centrePoint() const {
    const Rect area = shownArea();
    const int sx = std::clamp(screenW() / 2, static_cast<int>(area.left()), static_cast<int>(area.right()));
    const int sy = std::clamp(screenH() / 2, static_cast<int>(area.top()), static_cast<int>(area.bottom()));
    return Point(word(left() + static_cast<long>(sx - area.left()) * zoom().from / zoom().to),
                 word(top() + static_cast<long>(sy - area.top()) * zoom().from / zoom().to));
}

void Viewer::resize(Point centre) {
    takeScreenColours();
    setZoom(zoom_);
    placePoint(centre.x, centre.y, screenW() / 2, screenH() / 2);
    const bool framed = frame_ != nullptr;
    frame_.reset();
    draw();
    // The areas follow the screen's size: the one under the pointer now.
    if (framed) markAreaAt(pointer_.x, pointer_.y);
}

ViewerAction Viewer::handle(const InputEvent& e) {
    if (e.kind == kKeyInput) return key(static_cast<KeyCode>(e.value & kKeyMask), e.del != 0);
    if (e.kind == kMouseInput) mouse(static_cast<uint16_t>(e.value & kKeyMask), e.mouse);
    return ViewerAction::none;
}

// Places the picture for a zoom: where it is smaller than the screen it
// takes the middle of the screen, and the view is the size that fills the
// area it takes. The view keeps its top-left corner.
void Viewer::setZoom(ZoomStep zoom) {
    zoom_ = shownZoom(zoom);
    const long w = std::min<long>(shownSize(picture_.width, zoom_), screenW());
    const long h = std::min<long>(shownSize(picture_.height, zoom_), screenH());
    const long l = (screenW() - w) / 2;
    const long t = (screenH() - h) / 2;
    screen_.placeViewport(Rect(word(l), word(t), word(l + w - 1), word(t + h - 1)));
    // Scaled drawing ends one before the view's right and bottom edges: one
    // more of each makes it fill the area.
    screen_.sizeView(viewW() + 1, viewH() + 1);
}

// Moves the view so that its top-left picture pixel is (x, y), kept within
// the picture. True when it moved.
bool Viewer::moveTo(long x, long y) {
    // A picture smaller than the screen stays whole in its area: what is
    // left of it past the area makes less than a screen pixel.
    const long maxLeft =
        shownArea().width() < screenW() ? 0 : std::max(0, picture_.width - viewW());
    const long maxTop =
        shownArea().height() < screenH() ? 0 : std::max(0, picture_.height - viewH());
    const int nx = static_cast<int>(std::clamp(x, 0L, maxLeft));
    const int ny = static_cast<int>(std::clamp(y, 0L, maxTop));
    const int oldLeft = left();
    const int oldTop = top();
    if (nx > left()) screen_.scroll(nx - left(), ScrollRight, 0);
    if (nx < left()) screen_.scroll(left() - nx, ScrollLeft, 0);
    if (ny > top()) screen_.scroll(ny - top(), ScrollDown, 0);
    if (ny < top()) screen_.scroll(top() - ny, ScrollUp, 0);
    // A picture smaller than the area: the view ends with it, so that no
    // page draws the rows past it (the pages' own steps could put one in
    // the area's last row).
    screen_.sizeView(std::min(viewW(), picture_.width - left()) + 1,
                     std::min(viewH(), picture_.height - top()) + 1);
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

void Viewer::flush() {
    if (!dirty_) return;
    dirty_ = false;
    draw();
}

void Viewer::draw() {
    dirty_ = false;
    const Rect area = shownArea();
    if (area.width() < screenW() || area.height() < screenH()) clearScreen(background_);
    drawPicture();
    if (frame_) drawFrame(frame_->watcher.area());
}

// Each screen row of the area shows picture row top + y * from / to: the
// rows are taken a page at a time, each page's run of screen rows read
// once. The drawing of a page steps from its first row shown; a screen row
// where top + y * from / to is a whole number starts a step that stays
// exact to the run's end, and the rows of the run before it (there are
// fewer than `to`) are drawn each on its own.
void Viewer::drawPicture() {
    const Rect area = shownArea();
    const long rows = screen_.pageRows();
    if (rows <= 0) return;
    const ZoomStep z = zoom();
    long y = 0;
    while (y < area.height()) {
        const long row = top() + y * z.from / z.to;
        if (row >= picture_.height) break;
        const long page = row / rows;
        // The first screen row past the page's last row.
        const long next = ((page + 1) * rows - top()) * z.to;
        const long end = std::min<long>(area.height(), (next + z.from - 1) / z.from);
        drawPageRun(static_cast<int>(page), y, end);
        y = end;
    }
}

void Viewer::drawPageRun(int page, long first, long end) {
    const ZoomStep z = zoom();
    const long pageTop = static_cast<long>(page) * screen_.pageRows();
    const Rect area = shownArea();
    auto rowAt = [&](long y) { return top() + y * z.from / z.to; };
    // Pixel by pixel, which reads a row once for the screen rows it fills,
    // also at 1:1 (a direct draw would first crop the page in place).
    long y = first;
    for (; y < end && (y * z.from) % z.to != 0; ++y)
        screen_.drawPageRows(page, rowAt(y) - pageTop, rowAt(y) + 1 - pageTop, area.top() + y,
                             scaleFrom(), scaleTo(), 1);
    if (y < end)
        screen_.drawPageRows(page, rowAt(y) - pageTop, rowAt(end - 1) + 1 - pageTop,
                             area.top() + y, scaleFrom(), scaleTo(), 1);
}

bool Viewer::pictureAt(int x, int y, Point& p) const {
    const Rect area = shownArea();
    if (!area.contains(Point(word(x), word(y)))) return false;
    const long px = left() + static_cast<long>(x - area.left()) * zoom().from / zoom().to;
    const long py = top() + static_cast<long>(y - area.top()) * zoom().from / zoom().to;
    if (px >= picture_.width || py >= picture_.height) return false;
    p = Point(word(px), word(py));
    return true;
}

bool Viewer::pointerOnPicture(Point& p) const {
    return pointerSeen_ && pictureAt(pointer_.x, pointer_.y, p);
}

// Zooms to `target`, keeping the picture point under screen point (sx, sy)
// (the nearest one shown, for a point in the surround) where the picture
// is larger than the screen.
void Viewer::zoomAt(ZoomStep target, int sx, int sy) {
    target = shownZoom(target);
    if (target == zoom_) return;
    const Rect before = shownArea();
    sx = std::clamp(sx, static_cast<int>(before.left()), static_cast<int>(before.right()));
    sy = std::clamp(sy, static_cast<int>(before.top()), static_cast<int>(before.bottom()));
    const long px = left() + static_cast<long>(sx - before.left()) * zoom().from / zoom().to;
    const long py = top() + static_cast<long>(sy - before.top()) * zoom().from / zoom().to;
    setZoom(target);
    placePoint(px, py, sx, sy);
    redraw();
}

void Viewer::zoomBy(int steps, int sx, int sy) {
    ZoomStep z = zoom_;
    for (int i = 0; i < std::abs(steps); ++i) {
        const int next = nextZoomStep(z, steps > 0 ? 1 : -1);
        if (next < 0) break;
        z = kZoomSteps[next];
    }
    zoomAt(z, sx, sy);
}

void Viewer::placePoint(long px, long py, int sx, int sy) {
    const Rect area = shownArea();
    moveTo(px - static_cast<long>(sx - area.left()) * zoom().from / zoom().to,
           py - static_cast<long>(sy - area.top()) * zoom().from / zoom().to);
}

void Viewer::scrollBy(long dx, long dy) {
    if (moveTo(left() + dx, top() + dy)) redraw();
}

void Viewer::wheel(const WheelTurn& turn, uint16_t shift) {
    if (!turn.any()) return;
    pointer_ = Point(turn.x, turn.y);
    pointerSeen_ = true;
    if (shift & kCtrlHeld) {
        // Up (away from the user) zooms in.
        zoomBy(-turn.down, turn.x, turn.y);
        return;
    }
    long down = turn.down;
    long right = turn.right;
    if (shift & kShiftHeld) {
        right += down;
        down = 0;
    }
    const long step = static_cast<long>(kWheelStep) * zoom().from / zoom().to;
    scrollBy(right * step, down * step);
}

ViewerAction Viewer::key(KeyCode k, bool del) {
    const int centreX = screenW() / 2;
    const int centreY = screenH() / 2;
    switch (k) {
        case kKeyEsc:
        case kKeyCtrlQ:
        case 'q':
        case 'Q':
            return ViewerAction::quit;
        case 'n':
        case 'N':
        case ' ':
            return ViewerAction::next;
        case 'p':
        case 'P':
        case kKeyBackspace:
            return ViewerAction::previous;
        case 'h':
        case 'H':
        case '?':
        case kKeyF1:
            return ViewerAction::help;
        case 'f':
        case 'F':
        case kKeyF11:
            return ViewerAction::fullscreen;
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
            scrollBy(0, picture_.height);
            break;
        case '+':
            zoomBy(1, centreX, centreY);
            break;
        case '-':
            zoomBy(-1, centreX, centreY);
            break;
        case '1':
            zoomAt(stepAt(kUnscaledStep), centreX, centreY);
            break;
        case 'w':
        case 'W':
            zoomAt(wholePictureZoom(picture_.width, picture_.height, screenW(), screenH()),
                   centreX, centreY);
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
    return ViewerAction::none;
}

void Viewer::mouse(uint16_t changes, const MouseState& m) {
    pointer_ = Point(m.x, m.y);
    pointerSeen_ = true;
    if (changes & kLeftDouble) {
        const Point p = takeClickPosition();
        zoomBy(1, p.x, p.y);
    }
    if (changes & (kLeftDown | kLeftDouble)) {
        anchor_ = Point(m.x, m.y);
        anchorView_ = viewCorner();
    }
    if ((changes & kMoved) && (m.buttons & kLeftHeld) && !(changes & kLeftDown)) {
        const ZoomStep z = zoom();
        scrollBy(anchorView_.x - static_cast<long>(m.x - anchor_.x) * z.from / z.to - left(),
                 anchorView_.y - static_cast<long>(m.y - anchor_.y) * z.from / z.to - top());
    }
    if (changes & kRightDown) markAreaAt(m.x, m.y);
    // The watcher tells of a pointer that left the area after entering it;
    // a pointer that jumped out before the watcher saw it inside is told by
    // where it is.
    if ((changes & kMoved) && (m.buttons & kRightHeld) && frame_ &&
        (frame_->watcher.left() || !frame_->watcher.area().contains(Point(m.x, m.y))))
        markAreaAt(m.x, m.y);
    if ((changes & kRightUp) && frame_) {
        frame_.reset();
        redraw();
    }
}

// A watcher over the area of the grid under (x, y), and its frame.
// The grid's lines split the screen evenly, so that its areas cover all of
// it whatever its size: area i of n starts at i * size / n.
void Viewer::markAreaAt(int x, int y) {
    auto span = [](int at, int size, int count, int& first, int& last) {
        at = std::clamp(at, 0, size - 1);
        int i = count - 1;
        while (i > 0 && static_cast<long>(i) * size / count > at) --i;
        first = static_cast<int>(static_cast<long>(i) * size / count);
        last = std::max(first, static_cast<int>(static_cast<long>(i + 1) * size / count) - 1);
    };
    int l = 0, r = 0, t = 0, b = 0;
    span(x, screenW(), kAreasAcross, l, r);
    span(y, screenH(), kAreasDown, t, b);
    const Rect area(word(l), word(t), word(r), word(b));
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

// Saves go beside the picture, under a name no earlier save has; where
// the picture's folder cannot be written, into the current folder, and the
// note says so.
void Viewer::save(bool mono, bool whole) {
    Rect r(0, 0, word(picture_.width - 1), word(picture_.height - 1));
    if (!whole)
        r = Rect(word(left()), word(top()), word(std::min(left() + viewW(), picture_.width) - 1),
                 word(std::min(top() + viewH(), picture_.height) - 1));
    Error error;
    auto failed = [&](const std::string& name) {
        note({true, error.file.empty() ? name : error.file, errorText(error)});
    };
    SaveNames names = freeSaveNames(base_);
    bool elsewhere = false;
    int saved = 0;
    if (!names.colour.empty()) saved = screen_.savePcx(r, names.colour, &error);
    if (!saved && (names.colour.empty() || error.code == ErrorCode::cannotWriteIn) &&
        pictureFileName(base_) != base_) {
        const SaveNames here = freeSaveNames(pictureFileName(base_));
        if (!here.colour.empty()) {
            names = here;
            elsewhere = true;
            saved = screen_.savePcx(r, names.colour, &error);
        }
    }
    if (names.colour.empty()) {
        fail(&error, ErrorCode::cannotCreate, base_ + "-view.pcx", EEXIST);
        return failed(base_ + "-view.pcx");
    }
    if (!saved) return failed(names.colour);
    auto told = [&](const std::string& name) {
        note(elsewhere ? ViewerNote{false, inFull(name), kSavedElsewhere} : ViewerNote{false, name, {}});
    };
    told(names.colour);
    if (!mono) return;
    // Pictures in the standard colours follow kam's ramp by colour index;
    // any other palette follows the colours' brightness, as a person sees
    // them.
    const std::vector<Rgb>& palette = screen_.palette();
    const bool standard = palette.size() == kEgaColours.size() && isStandardPalette(palette);
    if (standard ? !convertToMono(names.colour, names.mono, &error)
                 : !screen_.saveMonoPcx(r, names.mono, brightnessPatterns(palette), &error))
        return failed(names.mono);
    told(names.mono);
}

namespace {

// Ctrl+Q as the console delivers it, the first code of an extended key,
// and the second code of F11.
constexpr int kConsoleCtrlQ = 0x11;
constexpr int kConsoleExtended = 0;
constexpr int kConsoleF11 = 0x85;

// Takes the next key the console holds when it is one the poll would read
// and drop (Ctrl+Q, a control character without a key code; F11, an
// extended key without one) and gives the viewer's code for it. An
// extended key has to be read whole to be told: any other one is
// translated as the poll translates it (0 for one the poll drops). Any
// other key is pushed back for the poll to read, and gives 0.
KeyCode takeViewerKey(bool& taken) {
    taken = false;
    if (!pc::kbhit()) return 0;
    const int c = pc::getch();
    if (c == kConsoleCtrlQ) {
        taken = true;
        return kKeyCtrlQ;
    }
    if (c == kConsoleExtended) {
        taken = true;
        const int second = pc::getch();
        if (second == kConsoleF11) return kKeyF11;
        return second < 0 ? 0 : translateKey(kConsoleExtended, static_cast<uint8_t>(second));
    }
    if (c >= 0) pc::ungetch(c);
    return 0;
}

// The key event the poll would give for `key`, its snapshots taken as the
// poll takes them.
InputEvent keyEvent(KeyCode key) {
    InputEvent e;
    e.kind = kKeyInput;
    e.value = key;
    e.del = delFlag();
    e.mouse = mouseStateWithClicks();
    e.shift = shiftFlags();
    InputSnapshots& snap = inputSnapshots();
    snap.shift = e.shift;
    snap.mouse = e.mouse;
    snap.del = e.del;
    return e;
}

}  // namespace

bool nextViewerInput(InputEvent& e) {
    for (;;) {
        if (inputPending(kAllSources, kViewerMouseMask) == 0) return false;
        // Shift changes come before keys, as in the poll.
        const InputSnapshots& snap = inputSnapshots();
        if (shiftChanges(shiftFlags(), delFlag(), snap.shift, snap.del) == 0) {
            bool taken = false;
            const KeyCode key = takeViewerKey(taken);
            if (key != 0) {
                e = keyEvent(key);
                return true;
            }
            if (taken) continue;  // a key the poll drops
        }
        e = pollInput(kAllSources);
        if (e.kind == kNoInput) continue;
        if (e.kind == kMouseInput && (e.value & kViewerMouseMask) == 0) continue;
        return true;
    }
}

bool drainViewerInput(Viewer& viewer) {
    InputEvent e;
    bool going = true;
    while (going && nextViewerInput(e)) going = viewer.handle(e) != ViewerAction::quit;
    viewer.flush();
    return going;
}

std::string viewerBaseName(const std::string& picture) {
    if (picture.size() > 4) {
        std::string ext = picture.substr(picture.size() - 4);
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext == ".pcx") return picture.substr(0, picture.size() - 4);
    }
    return picture;
}

std::string pictureFileName(const std::string& name) {
    const std::size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace kam
