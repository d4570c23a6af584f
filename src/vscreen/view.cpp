// Showing a virtual screen in its viewport, redrawing part of it, copying
// the screen back into the pages and scrolling the view.
//
// Each page goes to the screen row of its first row shown (32-bit product,
// truncating division):
//   picture row Y  -> viewport.top + (Y - view.top) * scaleTo.y / scaleFrom.y
// and the view's left column to viewport.left; from there the bitmap
// drawing steps through the page at the scale. The picture rows shown are
// view.top to view.bottom - 1. A redraw repeats those same draws kept
// inside its rectangle, so that it shows what the draw showed. Drawing is
// kept inside the viewport (or the rectangle): the graphics viewport is set
// to it for the draw and put back afterwards.
#include <algorithm>

#include "platform/graphics.h"
#include "screen/draw.h"
#include "vscreen/vscreen.h"

namespace kam {

namespace {

bool validScale(Point scaleFrom, Point scaleTo) {
    return scaleFrom.x > 0 && scaleFrom.y > 0 && scaleTo.x > 0 && scaleTo.y > 0;
}

// Makes the graphics viewport the given screen rectangle (clipped to the
// screen) for as long as it lives; coordinates are then relative to its
// top-left corner.
class ViewportScope {
public:
    explicit ViewportScope(const Rect& r) {
        getviewsettings(&saved_);
        const int l = std::max<int>(r.left(), 0);
        const int t = std::max<int>(r.top(), 0);
        const int rr = std::min<int>(r.right(), getmaxx());
        const int b = std::min<int>(r.bottom(), getmaxy());
        active_ = graphicsActive() && l <= rr && t <= b;
        if (!active_) return;
        setviewport(l, t, rr, b, 1);
        left_ = l;
        top_ = t;
    }
    ~ViewportScope() {
        if (active_) setviewport(saved_.left, saved_.top, saved_.right, saved_.bottom, saved_.clip);
    }
    bool active() const { return active_; }
    // A screen point relative to the viewport.
    Point at(long x, long y) const {
        return Point(static_cast<int16_t>(std::clamp<long>(x - left_, INT16_MIN, INT16_MAX)),
                     static_cast<int16_t>(std::clamp<long>(y - top_, INT16_MIN, INT16_MAX)));
    }

private:
    ViewPortType saved_{};
    bool active_ = false;
    int left_ = 0;
    int top_ = 0;
};

Rect pageRect(long left, long top, long right, long bottom) {
    auto c = [](long v) { return static_cast<int16_t>(std::clamp<long>(v, INT16_MIN, INT16_MAX)); };
    return Rect(c(left), c(top), c(right), c(bottom));
}

}  // namespace

// The page is drawn as it is only when its layout is the screen's; other
// layouts go pixel by pixel, read in the page's own layout.
static int mustGoPixelByPixel(int bitsPerPixel, int planes) {
    return bitsPerPixel != imageBitsPerPixel() || planes != imagePlanes();
}

void VirtualScreen::drawPage(int n, Point scaleFrom, Point scaleTo) {
    if (!isOpen() || !validScale(scaleFrom, scaleTo) || n < 0) return;
    const long rows = pageSize_.y;
    const long pageTop = static_cast<long>(n) * rows;
    if (pageTop + rows < view_.top() || pageTop >= view_.bottom()) return;
    long screenRow = viewport_.top();
    long first = 0;
    if (view_.top() > pageTop) {
        first = view_.top() - pageTop;
    } else {
        screenRow += (pageTop - view_.top()) * scaleTo.y / scaleFrom.y;
    }
    const long bound = view_.bottom() < pageTop + rows ? view_.bottom() - pageTop : rows;
    drawPageRows(n, first, bound, screenRow, scaleFrom, scaleTo);
}

void VirtualScreen::drawPageRows(int n, long first, long bound, long screenRow, Point scaleFrom,
                                 Point scaleTo, int pixelByPixel) {
    if (!isOpen() || !validScale(scaleFrom, scaleTo) || n < 0) return;
    ViewportScope scope(viewport_);
    if (!scope.active()) return;
    Bitmap* page = readPage(n);
    if (!page) return;
    first = std::max(first, 0L);
    bound = std::min(bound, static_cast<long>(pageSize_.y));
    if (first >= bound) return;
    drawBitmap(*page, pageRect(view_.left(), first, view_.right(), bound),
               scope.at(viewport_.left(), screenRow), bitsPerPixel_, planes_, scaleFrom, scaleTo,
               pixelByPixel || mustGoPixelByPixel(bitsPerPixel_, planes_));
}

void VirtualScreen::drawAll(Point scaleFrom, Point scaleTo) {
    for (int n = 0; n <= lastPage(); ++n) drawPage(n, scaleFrom, scaleTo);
}

void VirtualScreen::redrawRect(Rect s, Point scaleFrom, Point scaleTo) {
    if (!isOpen() || !validScale(scaleFrom, scaleTo)) return;
    // The part inside the viewport, less its last row and column (as at
    // 1:1, where the rectangle's bottom row and right column are the
    // bounds and not redrawn).
    const long sl = std::max(s.left(), viewport_.left());
    const long st = std::max(s.top(), viewport_.top());
    const long sr = std::min(s.right(), viewport_.right()) - 1L;
    const long sb = std::min(s.bottom(), viewport_.bottom()) - 1L;
    if (sl > sr || st > sb) return;
    const int stepY = scaleStep(scaleFrom.y, scaleTo.y);
    if (stepY <= 0) return;
    // Every page is drawn as drawPage draws it, from the same first row and
    // column at the same screen place, with the drawing kept inside the
    // rectangle: the rectangle then shows exactly what drawAll showed
    // there, at any scale and whatever its corner. Only the pages whose
    // screen rows meet the rectangle are read.
    ViewportScope scope(Rect(static_cast<int16_t>(sl), static_cast<int16_t>(st),
                             static_cast<int16_t>(sr), static_cast<int16_t>(sb)));
    if (!scope.active()) return;
    const long rows = pageSize_.y;
    for (int n = std::max(0, view_.top() / pageSize_.y); n <= lastPage(); ++n) {
        const long pageTop = static_cast<long>(n) * rows;
        if (pageTop + rows < view_.top() || pageTop >= view_.bottom()) continue;
        long screenRow = viewport_.top();
        long first = 0;
        if (view_.top() > pageTop) {
            first = view_.top() - pageTop;
        } else {
            screenRow += (pageTop - view_.top()) * scaleTo.y / scaleFrom.y;
        }
        if (screenRow > sb) break;  // later pages start lower still
        const long bound = view_.bottom() < pageTop + rows ? view_.bottom() - pageTop : rows;
        if (first >= bound || screenRow + scaledSteps(first, bound, scaleFrom.y, scaleTo.y) <= st) continue;
        Bitmap* page = readPage(n);
        if (!page) return;
        drawBitmap(*page, pageRect(view_.left(), first, view_.right(), bound),
                   scope.at(viewport_.left(), screenRow), bitsPerPixel_, planes_, scaleFrom,
                   scaleTo, 1);
    }
}

int VirtualScreen::capturePage(int n, Error* error) {
    clearError(error);
    if (!requireOpen(error)) return 0;
    if (!graphicsActive()) return fail(error, ErrorCode::noGraphicsMode, workFileName_);
    // Screen rows arrive in the screen's layout; a page of another layout
    // cannot take them.
    if (mustGoPixelByPixel(bitsPerPixel_, planes_))
        return fail(error, ErrorCode::unsupportedDepth, workFileName_, 0, bitsPerPixel_, planes_);
    if (n < 0) return fail(error, ErrorCode::badRegion, workFileName_, 0, size_.x, size_.y);
    const long rows = pageSize_.y;
    const long pageTop = static_cast<long>(n) * rows;
    if (pageTop + rows < view_.top() || pageTop > view_.bottom()) return 1;
    ViewportScope scope(viewport_);
    if (!scope.active()) return fail(error, ErrorCode::regionOffScreen, workFileName_);
    Bitmap* page = readPage(n, error);
    if (!page) return 0;
    const bool startsInside = view_.top() > pageTop;
    const long screenTop = startsInside ? viewport_.top() : viewport_.top() + pageTop - view_.top();
    const long screenBottom = view_.bottom() < pageTop + rows
                                  ? viewport_.bottom() - 1
                                  : viewport_.top() + pageTop + rows - view_.top() - 1;
    const long firstRow = startsInside ? view_.top() - pageTop : 0;
    if (screenTop <= screenBottom) {
        const Point from = scope.at(viewport_.left(), screenTop);
        const Point to = scope.at(viewport_.right(), screenBottom);
        captureRows(*page, Rect(from, to), Point(view_.left(), static_cast<int16_t>(firstRow)));
    }
    return writePage(n, error);
}

int VirtualScreen::captureAll(Error* error) {
    clearError(error);
    for (int n = 0; n <= lastPage(); ++n)
        if (!capturePage(n, error)) return 0;
    return 1;
}

void VirtualScreen::scroll(int step, int direction, int redraw) {
    if (step < 0) return;
    const long w = size_.x;
    const long h = size_.y;
    long dx = 0;
    long dy = 0;
    switch (direction) {
        case ScrollRight:
            if (view_.right() + static_cast<long>(step) > w) return;
            dx = step;
            break;
        case ScrollDown:
            if (view_.bottom() + static_cast<long>(step) > h) return;
            dy = step;
            break;
        case ScrollLeft:
            if (view_.left() - static_cast<long>(step) < 0) return;
            dx = -step;
            break;
        case ScrollUp:
            if (view_.top() - static_cast<long>(step) < 0) return;
            dy = -step;
            break;
        default:
            return;
    }
    view_ = pageRect(view_.left() + dx, view_.top() + dy, view_.right() + dx, view_.bottom() + dy);
    if (redraw) drawAll(Point(1, 1), Point(1, 1));
}

void VirtualScreen::sizeView(int width, int height) {
    if (width < 1 || height < 1) return;
    const long right = std::min<long>(view_.left() + static_cast<long>(width) - 1, INT16_MAX);
    const long bottom = std::min<long>(view_.top() + static_cast<long>(height) - 1, INT16_MAX);
    view_ =
        Rect(view_.left(), view_.top(), static_cast<int16_t>(right), static_cast<int16_t>(bottom));
}

}  // namespace kam

namespace kam {

void VirtualScreen::placeViewport(Rect viewport) {
    if (viewport.right() < viewport.left() || viewport.bottom() < viewport.top()) return;
    viewport_ = viewport;
    sizeView(viewport.width(), viewport.height());
}

}  // namespace kam
