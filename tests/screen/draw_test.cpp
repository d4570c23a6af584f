// Drawing bitmaps on the screen (directly, scaled, clipped to the viewport)
// and capturing screen rows into bitmaps, checked pixel by pixel against the
// bitmap they come from, and one whole scene against a screen worked out
// pixel by pixel.
#include "screen/draw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/graphics.h"
#include "pngout.h"
#include "screen/crop.h"
#include "support/fixtures.h"

namespace {

using namespace kam;

// Colours 1 to 15, so that every drawn pixel differs from the cleared screen.
uint8_t colourAt(int x, int y) { return static_cast<uint8_t>((x * 3 + y * 5 + x / 4) % 15 + 1); }

// The draw tests' pattern: colours 1 to 15, so every drawn pixel shows against the cleared screen.
Bitmap patterned(int width, int height, int bits = 1, int planes = 4) {
    Bitmap bitmap;
    EXPECT_TRUE(makeBitmap(bitmap, width - 1, height - 1, bits, planes));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) putPixel(bitmap, Point(x, y), colourAt(x, y), bits, planes);
    return bitmap;
}

// Each test starts in EGA 640 x 350 on a cleared screen and closes the mode after. Tests that call
// initgraph again switch modes within that.
class Draw : public ::testing::Test {
protected:
    void SetUp() override { initgraph(GraphicsMode::ega640x350); }
    void TearDown() override { closegraph(); }

    // The screen shows `want(x, y)` inside the inclusive rectangle (whole
    // screen) and 0 everywhere else.
    template <typename Want>
    ::testing::AssertionResult screenShows(int left, int top, int right, int bottom, Want want) {
        // Every screen pixel is checked in row-major order with stride screenWidth(). A rectangle
        // with left > right, such as (0, 0, -1, -1), asserts a blank screen, and want gets
        // coordinates relative to the rectangle's corner.
        for (int y = 0; y <= getmaxy(); ++y)
            for (int x = 0; x <= getmaxx(); ++x) {
                const bool inside = x >= left && x <= right && y >= top && y <= bottom;
                const unsigned expected = inside ? want(x - left, y - top) : 0u;
                const unsigned got = screenPixels()[y * screenWidth() + x];
                if (got != expected)
                    return ::testing::AssertionFailure()
                           << "screen " << x << "," << y << " is " << got << ", not " << expected;
            }
        return ::testing::AssertionSuccess();
    }
};

TEST_F(Draw, DirectDrawShowsTheSourceRectangleWhole) {
    Bitmap bitmap = patterned(16, 10);
    // The arguments are the source rectangle, the destination, bits, planes, the two scale points,
    // and the pixel-by-pixel flag. The direct path shows columns 0 to 15 (right edge included),
    // and rows stop at the bitmap's 10.
    drawBitmap(bitmap, Rect(0, 0, 15, 10), Point(40, 20), 1, 4, Point(1, 1), Point(1, 1), 0);
    EXPECT_TRUE(screenShows(40, 20, 55, 29, colourAt));
    EXPECT_EQ(bitmap.maxX, 15);
    EXPECT_EQ(bitmap.maxY, 9);
}

TEST_F(Draw, PixelByPixelShowsOneColumnFewer) {
    Bitmap bitmap = patterned(16, 10);
    // With the flag set the right column is left out: 15 columns, 40 to 54.
    drawBitmap(bitmap, Rect(0, 0, 15, 10), Point(40, 20), 1, 4, Point(1, 1), Point(1, 1), 1);
    EXPECT_TRUE(screenShows(40, 20, 54, 29, colourAt));
}

TEST_F(Draw, EqualScalePointsDrawDirectly) {
    Bitmap bitmap = patterned(16, 10);
    // Equal scale points are taken as 1:1, the same 16 x 10 as the direct path.
    drawBitmap(bitmap, Rect(0, 0, 15, 10), Point(0, 0), 1, 4, Point(2, 2), Point(2, 2), 0);
    EXPECT_TRUE(screenShows(0, 0, 15, 9, colourAt));
}

TEST_F(Draw, DoublingMakesTwoByTwoBlocks) {
    Bitmap bitmap = patterned(16, 10);
    drawBitmap(bitmap, Rect(2, 1, 9, 6), Point(10, 10), 1, 4, Point(1, 1), Point(2, 2), 0);
    // 2 x (9 - 2) columns and 2 x (6 - 1) rows.
    EXPECT_TRUE(
        screenShows(10, 10, 23, 19, [](int x, int y) { return colourAt(2 + x / 2, 1 + y / 2); }));
}

TEST_F(Draw, HalvingDrawsEverySecondPixelOfEverySecondRow) {
    Bitmap bitmap = patterned(16, 10);
    // At 2:1, 15 source columns give ceil(15 / 2) = 8 screen columns (5 to 12), and 10 rows give 5
    // (7 to 11).
    drawBitmap(bitmap, Rect(0, 0, 15, 10), Point(5, 7), 1, 4, Point(2, 2), Point(1, 1), 0);
    EXPECT_TRUE(screenShows(5, 7, 12, 11, [](int x, int y) { return colourAt(2 * x, 2 * y); }));
}

TEST_F(Draw, SourceTallerThanTheBitmapStopsAtItsHeight) {
    Bitmap bitmap = patterned(16, 10);
    // A bottom of 30 on a 10-row bitmap still draws only rows 0 to 9.
    drawBitmap(bitmap, Rect(0, 0, 15, 30), Point(0, 0), 1, 4, Point(1, 1), Point(1, 1), 0);
    EXPECT_TRUE(screenShows(0, 0, 15, 9, colourAt));
}

TEST_F(Draw, DirectDrawOfAPartLeavesTheHeadButNotTheData) {
    Bitmap bitmap = patterned(32, 10);
    // Columns 8 to 15 (8 wide) and rows 2 to 4 reach the screen. The head is expected back at 31 x
    // 9 afterwards.
    drawBitmap(bitmap, Rect(8, 2, 15, 5), Point(100, 50), 1, 4, Point(1, 1), Point(1, 1), 0);
    EXPECT_TRUE(screenShows(100, 50, 107, 52, [](int x, int y) { return colourAt(8 + x, 2 + y); }));
    EXPECT_EQ(bitmap.maxX, 31);
    EXPECT_EQ(bitmap.maxY, 9);
}

TEST_F(Draw, DirectDrawOffTheByteBoundaryShowsTheRightColumns) {
    Bitmap bitmap = patterned(40, 12);
    // 28 columns (3 to 30) and 8 rows (1 to 8) land at 21 to 48 and 13 to 20.
    drawBitmap(bitmap, Rect(3, 1, 30, 9), Point(21, 13), 1, 4, Point(1, 1), Point(1, 1), 0);
    EXPECT_TRUE(screenShows(21, 13, 48, 20, [](int x, int y) { return colourAt(3 + x, 1 + y); }));
}

TEST_F(Draw, PositionsCountFromTheViewport) {
    Bitmap bitmap = patterned(16, 10);
    setviewport(100, 40, 300, 200, 1);
    // The direct draw at (2, 3) in a viewport at (100, 40) puts bitmap (0, 0) at screen (102, 43)
    // and (15, 9) at (117, 52).
    drawBitmap(bitmap, Rect(0, 0, 15, 10), Point(2, 3), 1, 4, Point(1, 1), Point(1, 1), 0);
    drawBitmap(bitmap, Rect(0, 0, 15, 10), Point(30, 3), 1, 4, Point(1, 1), Point(1, 1), 1);
    setviewport(0, 0, getmaxx(), getmaxy(), 1);
    EXPECT_EQ(getpixel(102, 43), colourAt(0, 0));
    EXPECT_EQ(getpixel(117, 52), colourAt(15, 9));
    EXPECT_EQ(getpixel(130, 43), colourAt(0, 0));
    // The pixel-by-pixel draw at (30, 3) ends at column 144 (bitmap column 14), so 145 stays 0.
    EXPECT_EQ(getpixel(144, 52), colourAt(14, 9));
    EXPECT_EQ(getpixel(145, 52), 0u);
}

TEST_F(Draw, ScalesOutsideTheLimitsDrawNothing) {
    Bitmap bitmap = patterned(16, 10);
    // Each pair is a from and a to point: zero or negative parts, from 64 or 32, to 2048. 16:1 and
    // 1:8 do draw in the ratio test below.
    const Point bad[][2] = {{Point(1, 1), Point(0, 1)},  {Point(1, 1), Point(1, 0)},
                            {Point(1, 1), Point(-1, 1)}, {Point(-1, 1), Point(1, 1)},
                            {Point(0, 0), Point(1, 1)},  {Point(64, 1), Point(1, 1)},
                            {Point(32, 1), Point(1, 1)}, {Point(1, 1), Point(2048, 1)}};
    for (const auto& scale : bad)
        drawBitmap(bitmap, Rect(0, 0, 15, 10), Point(0, 0), 1, 4, scale[0], scale[1], 0);
    EXPECT_TRUE(screenShows(0, 0, -1, -1, colourAt));
}

TEST_F(Draw, SourceOutsideTheBitmapDrawsOnlyItsPixels) {
    // Both paths, so bitmap (0, 0) lands at (50 + 4, 50 + 2), and no pixel left of or above the
    // bitmap is painted.
    for (int byPixel : {0, 1}) {
        cleardevice();
        Bitmap bitmap = patterned(16, 10);
        // Left and top of the bitmap; the source's height is cut to the
        // bitmap's, rows -2 to 7.
        drawBitmap(bitmap, Rect(-4, -2, 20, 12), Point(50, 50), 1, 4, Point(1, 1), Point(1, 1),
                   byPixel);
        EXPECT_TRUE(screenShows(54, 52, 69, 59, colourAt)) << "pixel by pixel " << byPixel;
    }
    Bitmap bitmap = patterned(16, 10);
    cleardevice();
    // A source wholly outside the bitmap, the full int16_t range at the lowest destination, a
    // destination at the largest coordinate, and 7 bits a pixel: none may paint a pixel.
    drawBitmap(bitmap, Rect(100, 100, 200, 200), Point(0, 0), 1, 4, Point(1, 1), Point(1, 1), 0);
    drawBitmap(bitmap, Rect(-32768, -32768, 32767, 32767), Point(-32768, -32768), 1, 4, Point(1, 1),
               Point(1, 1), 1);
    drawBitmap(bitmap, Rect(0, 0, 15, 10), Point(32767, 32767), 1, 4, Point(1, 1), Point(3, 3), 0);
    drawBitmap(bitmap, Rect(0, 0, 15, 10), Point(0, 0), 7, 4, Point(1, 1), Point(1, 1), 0);
    EXPECT_TRUE(screenShows(0, 0, -1, -1, colourAt));
}

TEST_F(Draw, HugeScaledSourcesOnlyVisitTheScreen) {
    Bitmap bitmap = patterned(16, 10);
    // 65535 source columns at 1/1024 of a pixel each would be 67 million
    // steps a row; only the screen's are visited.
    drawBitmap(bitmap, Rect(-32768, 0, 32767, 9), Point(0, 0), 1, 4, Point(1, 1), Point(1024, 1),
               0);
    // Column 0 of the bitmap lies 32768 x 1024 steps to the right: off screen.
    EXPECT_TRUE(screenShows(0, 0, -1, -1, colourAt));
}

// Scaled, screen pixel (i, j) shows source pixel (left + i * from / to,
// top + j * from / to) exactly, at every ratio a viewer zooms by (not only
// those whose 1/1024 steps are exact: 2:3, 3:2, 4:3, 1:3, 1:6), from
// corners off the byte boundary, in both layouts the viewer draws.
TEST_F(Draw, ScaledDrawingIsExactAtEveryRatio) {
    struct Ratio {
        int from, to;
    };
    const Ratio ratios[] = {{16, 1}, {8, 1}, {4, 1}, {3, 1}, {2, 1}, {3, 2}, {4, 3}, {1, 1},
                            {2, 3},  {1, 2}, {1, 3}, {1, 4}, {1, 6}, {1, 8}, {5, 7}, {7, 5}};
    struct Layout {
        GraphicsMode mode;
        int bits, planes;
    };
    // The same 700 x 520 screen in two layouts: planar 16 colours and one byte a pixel.
    for (const Layout layout : {Layout{GraphicsMode{700, 520, 16}, 1, 4},
                                Layout{GraphicsMode{700, 520, 256}, 8, 1}}) {
        initgraph(layout.mode);
        // 301 columns, not a whole number of bytes at one bit per pixel.
        const Bitmap bitmap = patterned(301, 97, layout.bits, layout.planes);
        for (const Ratio r : ratios) {
            SCOPED_TRACE(std::to_string(r.from) + ":" + std::to_string(r.to) + " at " +
                         std::to_string(layout.bits) + " x " + std::to_string(layout.planes));
            for (const bool byPixel : {false, true}) {
                clearScreen(0);
                // A fresh copy for every draw, so no draw starts from what an earlier one did to
                // the bitmap.
                Bitmap copy = bitmap;
                const int left = 13, top = 5, right = 290, bottom = 96;
                drawBitmap(copy, Rect(left, top, right, bottom), Point(7, 3), layout.bits,
                           layout.planes, Point(r.from, r.from), Point(r.to, r.to), byPixel);
                // The direct 1:1 path includes the right column, so the count below does not hold
                // for it.
                if (r.from == r.to && !byPixel) continue;  // the direct path
                // ceil((right - left) * to / from): at 2:3, (277 * 3 + 1) / 2 = 416 columns, and
                // rows (91 * 3 + 1) / 2 = 137. Large zooms run past the screen, and the x and y
                // loops keep the check inside it.
                const long columns = ((right - left) * static_cast<long>(r.to) + r.from - 1) / r.from;
                const long rows = ((bottom - top) * static_cast<long>(r.to) + r.from - 1) / r.from;
                for (int y = 0; y < 520; ++y)
                    for (int x = 0; x < 700; ++x) {
                        const long i = x - 7;
                        const long j = y - 3;
                        const bool inside = i >= 0 && j >= 0 && i < columns && j < rows;
                        // Integer division picks the source pixel: at 2:3, i = 4 gives column 13 +
                        // 8 / 3 = 15.
                        const unsigned want =
                            inside ? colourAt(static_cast<int>(left + i * r.from / r.to),
                                              static_cast<int>(top + j * r.from / r.to))
                                   : 0u;
                        ASSERT_EQ(screenPixels()[static_cast<std::size_t>(y) * 700 + x], want)
                            << x << "," << y;
                    }
            }
        }
    }
}

TEST_F(Draw, OtherLayoutsDrawInTheirModes) {
    // 320 x 200 at one byte a pixel. Values 16 + 20x + y make each pixel's column and row
    // readable.
    initgraph(GraphicsMode::mcga320x200);
    Bitmap bytes;
    ASSERT_TRUE(makeBitmap(bytes, 9, 4, 8, 1));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 10; ++x)
            putPixel(bytes, Point(x, y), static_cast<uint8_t>(16 + x * 20 + y), 8, 1);
    // Columns 3 to 8 and rows 1 to 3 are drawn. Screen (0, 0) is bitmap (3, 1) and (5, 2) is
    // bitmap (8, 3); column 9 and row 4 are not drawn, so (6, 0) and (0, 3) stay 0.
    drawBitmap(bytes, Rect(3, 1, 8, 4), Point(0, 0), 8, 1, Point(1, 1), Point(1, 1), 0);
    EXPECT_EQ(getpixel(0, 0), 16u + 60 + 1);
    EXPECT_EQ(getpixel(5, 2), 16u + 160 + 3);
    EXPECT_EQ(getpixel(6, 0), 0u);
    EXPECT_EQ(getpixel(0, 3), 0u);
}

// drawBitmapClipped of a 32 x 20 bitmap at r, viewport (50, 40)-(149, 139).
struct ClipCase {
    int left, top;                             // r's top-left (whole screen)
    // visLeft > visRight marks a case where nothing shows.
    int visLeft, visTop, visRight, visBottom;  // what shows (empty: left > right)
};

class DrawClipped : public Draw, public ::testing::WithParamInterface<ClipCase> {};

TEST_P(DrawClipped, ShowsThePartInsideTheViewportAndRestoresIt) {
    const ClipCase& c = GetParam();
    Bitmap bitmap = patterned(32, 20);
    // The viewport is set with clip 0, yet the test expects the same bounds with clip 1
    // afterwards.
    setviewport(50, 40, 149, 139, 0);
    // r is exactly the 32 x 20 bitmap, both edges included.
    const Rect r(c.left, c.top, c.left + 31, c.top + 19);
    drawBitmapClipped(bitmap, r);

    ViewPortType view{};
    getviewsettings(&view);
    EXPECT_EQ(view.left, 50);
    EXPECT_EQ(view.top, 40);
    EXPECT_EQ(view.right, 149);
    EXPECT_EQ(view.bottom, 139);
    EXPECT_EQ(view.clip, 1);

    // Offset of the first visible pixel within the bitmap.
    const int dx = c.visLeft - c.left;
    const int dy = c.visTop - c.top;
    EXPECT_TRUE(screenShows(c.visLeft, c.visTop, c.visRight, c.visBottom,
                            [&](int x, int y) { return colourAt(dx + x, dy + y); }));
    // When anything shows, the bitmap is expected cut to the visible part, with its pixel (0, 0)
    // taken from (dx, dy).
    if (c.visLeft <= c.visRight) {
        // The bitmap stays cut to what was drawn.
        EXPECT_EQ(bitmap.maxX, c.visRight - c.visLeft);
        EXPECT_EQ(bitmap.maxY, c.visBottom - c.visTop);
        EXPECT_EQ(getPixel(bitmap, Point(0, 0), 1, 4), colourAt(dx, dy));
    }
}

// For (34, 30), r spans 34 to 65 and 30 to 49, and the viewport leaves 50 to 65 and 40 to 49. For
// (37, 60), 13 columns are cut away, which does not end on a byte.
INSTANTIATE_TEST_SUITE_P(
    Places, DrawClipped,
    ::testing::Values(ClipCase{60, 50, 60, 50, 91, 69},        // wholly inside
                      ClipCase{34, 30, 50, 40, 65, 49},        // only bottom-right inside
                      ClipCase{130, 30, 130, 40, 149, 49},     // only bottom-left inside
                      ClipCase{34, 130, 50, 130, 65, 139},     // only top-right inside
                      ClipCase{130, 130, 130, 130, 149, 139},  // only top-left inside
                      ClipCase{37, 60, 50, 60, 68, 79},        // left edge off a byte
                      ClipCase{200, 60, 1, 0, 0, 0},           // wholly outside
                      ClipCase{-40, -30, 1, 0, 0, 0}));

TEST_F(Draw, ClippedDrawFromOffTheScreenCorner) {
    Bitmap bitmap = patterned(32, 20);
    // With the whole screen as viewport, columns 0 to 15 and rows 0 to 9 show bitmap pixels from
    // (16, 10), and the bitmap is cut to that 16 x 10.
    drawBitmapClipped(bitmap, Rect(-16, -10, 15, 9));
    EXPECT_TRUE(screenShows(0, 0, 15, 9, [](int x, int y) { return colourAt(16 + x, 10 + y); }));
    EXPECT_EQ(bitmap.maxX, 15);
    EXPECT_EQ(bitmap.maxY, 9);
}

TEST_F(Draw, ClippedDrawOfABitmapWiderThanTheViewportShowsTheViewport) {
    Bitmap bitmap = patterned(64, 40);
    setviewport(20, 10, 43, 25, 1);
    // r sits at the screen origin, so each visible pixel shows the bitmap pixel of its own screen
    // coordinates.
    drawBitmapClipped(bitmap, Rect(0, 0, 63, 39));
    EXPECT_TRUE(screenShows(20, 10, 43, 25, [](int x, int y) { return colourAt(20 + x, 10 + y); }));
}

TEST_F(Draw, ClippedDrawOfABitmapLargerThanItsRectangleStaysInTheViewport) {
    Bitmap bitmap = patterned(32, 20);
    setviewport(50, 40, 69, 59, 1);
    // r is smaller than the bitmap; the test checks only that nothing lands outside the viewport.
    drawBitmapClipped(bitmap, Rect(52, 42, 55, 45));  // r says 4 x 4
    bool outside = false;
    for (int y = 0; y <= getmaxy(); ++y)
        for (int x = 0; x <= getmaxx(); ++x)
            if (screenPixels()[y * screenWidth() + x] && (x < 50 || x > 69 || y < 40 || y > 59))
                outside = true;
    EXPECT_FALSE(outside);
}

// A bitmap of colour 0 with room for a capture.
Bitmap blank(int width, int height, uint8_t fill = 0) {
    Bitmap bitmap;
    // Fill colours above 0 make pixels that a capture leaves alone detectable.
    EXPECT_TRUE(makeBitmap(bitmap, width - 1, height - 1, 1, 4));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) putPixel(bitmap, Point(x, y), fill, 1, 4);
    return bitmap;
}

void paintScreen() {
    // Each screen pixel gets a known colour, so captures can be checked against colourAt.
    for (int y = 0; y <= getmaxy(); ++y)
        for (int x = 0; x <= getmaxx(); ++x) putpixel(x, y, colourAt(x, y));
}

struct CaptureCase {
    int width;  // of the captured rectangle
    // The bitmap column where the capture starts.
    int atX;
};

class DrawCapture : public Draw, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(DrawCapture, ReplacesExactlyTheRectanglesPixels) {
    const CaptureCase& c = GetParam();
    paintScreen();
    Bitmap bitmap = blank(48, 8, 9);
    // Screen rows 30 to 33, both edges included, go to bitmap rows 2 to 5, and every other pixel
    // must stay 9.
    const Rect r(17, 30, 17 + c.width - 1, 33);
    captureRows(bitmap, r, Point(c.atX, 2));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 48; ++x) {
            const bool inside = x >= c.atX && x < c.atX + c.width && y >= 2 && y <= 5;
            const int want = inside ? colourAt(17 + x - c.atX, 30 + y - 2) : 9;
            ASSERT_EQ(getPixel(bitmap, Point(x, y), 1, 4), want) << x << "," << y;
        }
}

// Starts 0, 8 and 16 are byte-aligned and 5, 27 and 40 are not. Widths run from a single pixel to
// three bytes.
INSTANTIATE_TEST_SUITE_P(Widths, DrawCapture,
                         ::testing::Values(CaptureCase{20, 8}, CaptureCase{20, 0},
                                           CaptureCase{13, 16}, CaptureCase{24, 8},
                                           CaptureCase{1, 40}, CaptureCase{20, 5},
                                           CaptureCase{9, 27}));

TEST_F(Draw, CaptureOfATwentyPixelRowFillsTwoAndAHalfBytes) {
    paintScreen();
    Bitmap bitmap = blank(32, 1, 15);
    // A 32-wide bitmap has 4 bytes a plane row, so data[p * 4 + 2] is the third byte of plane p.
    captureRows(bitmap, Rect(0, 0, 19, 0), Point(0, 0));
    // Three bytes a plane row are touched; the last keeps its low four bits.
    for (int p = 0; p < 4; ++p) EXPECT_EQ(bitmap.data[p * 4 + 2] & 0x0F, 0x0F);
    // The four high bits of that third byte hold pixels 16 to 19.
    for (int x = 0; x < 20; ++x) EXPECT_EQ(getPixel(bitmap, Point(x, 0), 1, 4), colourAt(x, 0));
}

TEST_F(Draw, CaptureOutsideTheBitmapWritesOnlyInside) {
    paintScreen();
    Bitmap bitmap = blank(24, 6, 9);
    const std::size_t size = bitmap.data.size();
    // A 40 x 10 rectangle placed at (-5, -3): only screen columns 5 to 28 and rows 3 to 8 fall
    // inside the 24 x 6 bitmap.
    captureRows(bitmap, Rect(0, 0, 39, 9), Point(-5, -3));
    EXPECT_EQ(bitmap.data.size(), size);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 24; ++x)
            ASSERT_EQ(getPixel(bitmap, Point(x, y), 1, 4), colourAt(x + 5, y + 3));

    Bitmap untouched = blank(24, 6, 9);
    const std::vector<uint8_t> before = untouched.data;
    // Starts at or beyond the right or bottom edge, far up and left, and rectangles with no
    // columns or no rows must all leave the data as it was.
    captureRows(untouched, Rect(0, 0, 39, 9), Point(24, 0));
    captureRows(untouched, Rect(0, 0, 39, 9), Point(0, 6));
    captureRows(untouched, Rect(0, 0, 39, 9), Point(-32768, -32768));
    captureRows(untouched, Rect(10, 0, 9, 9), Point(0, 0));  // no columns
    captureRows(untouched, Rect(0, 5, 9, 4), Point(0, 0));   // no rows
    EXPECT_EQ(untouched.data, before);

    // A head that promises more rows than the data holds.
    Bitmap shortData = blank(24, 6, 9);
    // The head claims 101 rows while the data holds 6. The capture must neither grow the data nor
    // skip the rows that exist.
    shortData.maxY = 100;
    captureRows(shortData, Rect(0, 0, 23, 99), Point(0, 0));
    EXPECT_EQ(shortData.data.size(), size);
    EXPECT_EQ(getPixel(shortData, Point(3, 5), 1, 4), colourAt(3, 5));
}

TEST_F(Draw, CaptureAfterDirectDrawGivesTheBitmapBack) {
    Bitmap bitmap = patterned(40, 12);
    const Bitmap original = bitmap;
    // The source's bottom row 12 is past the bitmap, so 40 x 12 lands at (8, 16), and the capture
    // below covers exactly it.
    drawBitmap(bitmap, Rect(0, 0, 39, 12), Point(8, 16), 1, 4, Point(1, 1), Point(1, 1), 0);
    Bitmap back = blank(40, 12);
    captureRows(back, Rect(8, 16, 47, 27), Point(0, 0));
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(getPixel(back, Point(x, y), 1, 4), getPixel(original, Point(x, y), 1, 4));
}

TEST_F(Draw, CaptureInTheOtherModesUsesTheirLayout) {
    initgraph(GraphicsMode::mcga320x200);
    putpixel(3, 4, 200);
    Bitmap bytes;
    ASSERT_TRUE(makeBitmap(bytes, 9, 2, 8, 1));
    // Three pixels of row 4 go to bitmap (7, 1): only the first holds 200.
    captureRows(bytes, Rect(3, 4, 5, 4), Point(7, 1));
    EXPECT_EQ(getPixel(bytes, Point(7, 1), 8, 1), 200);
    EXPECT_EQ(getPixel(bytes, Point(8, 1), 8, 1), 0);

    initgraph(GraphicsMode::herc720x348);
    putpixel(10, 0, 1);
    Bitmap mono;
    ASSERT_TRUE(makeBitmap(mono, 15, 0, 1, 1));
    // Screen pixel 10 lands in bitmap column 3 of a one-bit, one-plane bitmap: 0x10 in the first
    // byte, so column 0 is the top bit.
    captureRows(mono, Rect(10, 0, 12, 0), Point(3, 0));
    EXPECT_EQ(mono.data[0], 0x10);
}

TEST(CopyBytes, CopiesFirstByteFirst) {
    std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6};
    // copyBytes takes the destination first and the source second. Copying forward one byte at a
    // time spreads the first 1 over the overlap.
    copyBytes(bytes.data() + 1, bytes.data(), 4);  // overlapping: repeats the first byte
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 1, 1, 1, 1, 6}));
    // Counts of zero and below copy nothing.
    copyBytes(bytes.data(), bytes.data() + 5, 0);
    copyBytes(bytes.data(), bytes.data() + 5, -3);
    EXPECT_EQ(bytes[0], 1);
}

// A drawing that uses every path at once, checked against a screen worked
// out here pixel by pixel from the rules of each path, then written as PNG
// and read back.
TEST(DrawScene, EveryPathTogetherGivesTheWorkedOutScreen) {
    initgraph(GraphicsMode::ega640x200);
    // Colour 1 as background, so pixels that are not drawn are told apart from XOR results.
    clearScreen(1);
    Bitmap bitmap = patterned(48, 24);
    // A source one row taller than the bitmap: cut to its 24 rows.
    drawBitmap(bitmap, Rect(0, 0, 47, 24), Point(8, 8), 1, 4, Point(1, 1), Point(1, 1), 0);
    bitmap = patterned(48, 24);
    // At 1:3, 47 columns give 141 and the 24 rows give 72, starting at (72, 8).
    drawBitmap(bitmap, Rect(0, 0, 47, 24), Point(72, 8), 1, 4, Point(1, 1), Point(3, 3), 0);
    // At 2:1 pixel by pixel, ceil(47 / 2) = 24 columns and 12 rows, from (232, 8).
    drawBitmap(bitmap, Rect(0, 0, 47, 24), Point(232, 8), 1, 4, Point(2, 2), Point(1, 1), 1);
    setviewport(300, 40, 420, 120, 1);
    bitmap = patterned(48, 24);
    // r spans 280 to 327 and 30 to 53, and the viewport leaves 300 to 327 and 40 to 53.
    drawBitmapClipped(bitmap, Rect(280, 30, 327, 53));
    bitmap = patterned(48, 24);
    // Only 401 to 420 and 110 to 120 lie inside the viewport.
    drawBitmapClipped(bitmap, Rect(401, 110, 448, 133));
    setviewport(0, 0, getmaxx(), getmaxy(), 1);
    Bitmap captured = blank(64, 16);
    // Columns 60 to 99 take in background at 60 to 71 and the 1:3 block from 72 on.
    captureRows(captured, Rect(60, 10, 99, 25), Point(13, 0));
    // Bitmap columns outside the capture are 0, so XOR leaves the screen's 1 there.
    putimage(500, 150, captured, XOR_PUT);

    std::vector<uint8_t> want(640 * 200, 1);
    auto at = [&](int x, int y) -> uint8_t& { return want[static_cast<std::size_t>(y) * 640 + x]; };
    // Direct: 48 x 24 at (8, 8).
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 48; ++x) at(8 + x, 8 + y) = colourAt(x, y);
    // 1:3 from (72, 8): every pixel of columns 0 to 46 and rows 0 to 23 a
    // block of 3 x 3.
    for (int ky = 0; ky < 3 * 24; ++ky)
        for (int kx = 0; kx < 3 * 47; ++kx) at(72 + kx, 8 + ky) = colourAt(kx / 3, ky / 3);
    // 2:1 from (232, 8): every second pixel of every second row.
    for (int ky = 0; 2 * ky < 24; ++ky)
        for (int kx = 0; 2 * kx < 47; ++kx) at(232 + kx, 8 + ky) = colourAt(2 * kx, 2 * ky);
    // Clipped to the viewport (300, 40)-(420, 120).
    for (int y = 40; y <= 53; ++y)
        for (int x = 300; x <= 327; ++x) at(x, y) = colourAt(x - 280, y - 30);
    for (int y = 110; y <= 120; ++y)
        for (int x = 401; x <= 420; ++x) at(x, y) = colourAt(x - 401, y - 110);
    // The 40 x 16 capture at column 13 of a 64 x 16 bitmap of colour 0,
    // XORed onto (500, 150).
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x) {
            // want is built in drawing order, so the capture reads the pixels already worked out
            // for (60, 10) to (99, 25).
            const uint8_t c = x >= 13 && x < 53 ? at(60 + x - 13, 10 + y) : 0;
            at(500 + x, 150 + y) ^= c;
        }

    ASSERT_EQ(screenWidth(), 640);
    ASSERT_EQ(screenHeight(), 200);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 640; ++x)
            ASSERT_EQ(screenPixels()[y * 640 + x], at(x, y)) << x << "," << y;

    // The PNG of the screen holds the screen's own indexes.
    kamtest::ScratchDir dir;
    std::string why;
    // writeScreenPng and readIndexedPng report a reason in why on failure.
    ASSERT_TRUE(kamtools::writeScreenPng((dir / "scene.png").string(), &why)) << why;
    kamtools::IndexedImage got;
    ASSERT_TRUE(kamtools::readIndexedPng((dir / "scene.png").string(), got, &why)) << why;
    EXPECT_EQ(got.width, 640);
    EXPECT_EQ(got.height, 200);
    // A 16-colour mode gives a palette of 16 entries, and the pixels must match want index for
    // index.
    EXPECT_EQ(got.palette.size(), 16u);
    EXPECT_TRUE(got.pixels == want);
    closegraph();
}

}  // namespace
