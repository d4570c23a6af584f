// Showing a virtual screen in its viewport: drawing, scaling, scrolling,
// redrawing and capturing the screen back into the pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "platform/graphics.h"
#include "screen_support.h"
#include "support/fixtures.h"
#include "vscreen/vscreen.h"

namespace kamtest {
namespace {

using kam::Point;
using kam::VirtualScreen;

const Point kOne(1, 1);

// Writes a picture into the screen's pages directly.
void storePicture(VirtualScreen& screen, const Picture& picture) {
    const int rows = screen.pageRows();
    for (int n = 0; n * rows < picture.height; ++n) {
        kam::Bitmap* page = screen.readPage(n);
        ASSERT_NE(page, nullptr);
        for (int j = 0; j < rows && n * rows + j < picture.height; ++j)
            for (int x = 0; x < picture.width; ++x)
                kam::putPixel(*page, Point(static_cast<int16_t>(x), static_cast<int16_t>(j)),
                              picture.at(x, n * rows + j), screen.bitsPerPixel(), screen.planes());
        ASSERT_EQ(screen.writePage(n), 1);
    }
}

uint8_t screenAt(int x, int y) {
    return kam::screenPixels()[static_cast<std::size_t>(y) * kam::screenWidth() + x];
}

class View : public ::testing::Test {
protected:
    void SetUp() override {
        kam::initgraph(kam::GraphicsMode::vga640x480);
        picture_ = randomPicture(640, 480, 31);
        screen_ = std::make_unique<VirtualScreen>(640, 480, (dir_ / "work").string(),
                                                  screenRect(0, 0, 639, 399), 1, 4);
        ASSERT_EQ(screen_->open(), 1);
        ASSERT_EQ(screen_->fill(), 1);
        storePicture(*screen_, picture_);
        kam::clearScreen(0);
    }
    void TearDown() override { kam::closegraph(); }

    // Screen rows top..bottom (inclusive) show picture rows from `from`,
    // columns 0..639.
    void expectRows(int top, int bottom, int from, int leftPicture = 0) {
        for (int y = top; y <= bottom; ++y)
            for (int x = 0; x < 640 && x + leftPicture < 640; ++x)
                ASSERT_EQ(screenAt(x, y), picture_.at(x + leftPicture, from + y - top))
                    << x << "," << y;
    }

    ScratchDir dir_;
    Picture picture_;
    std::unique_ptr<VirtualScreen> screen_;
};

TEST_F(View, UnscaledDrawShowsTheViewUpToTheRowBeforeItsBottom) {
    screen_->drawAll(kOne, kOne);
    expectRows(0, 398, 0);
    for (int x = 0; x < 640; ++x) ASSERT_EQ(screenAt(x, 399), 0);
    kam::ViewPortType vp{};
    kam::getviewsettings(&vp);
    EXPECT_EQ(vp.right, 639);  // the graphics viewport is put back
    EXPECT_EQ(vp.bottom, 479);
}

TEST_F(View, ScrollMovesTheViewOnlyWhenItCanMoveTheWholeStep) {
    screen_->scroll(10, kam::ScrollDown, 1);
    EXPECT_EQ(screen_->view().topLeft, Point(0, 10));
    EXPECT_EQ(screen_->view().bottomRight, Point(639, 409));
    expectRows(0, 398, 10);

    screen_->scroll(100, kam::ScrollDown, 1);
    EXPECT_EQ(screen_->view().top(), 10);
    kam::clearScreen(3);
    screen_->scroll(71, kam::ScrollDown, 0);
    EXPECT_EQ(screen_->view().top(), 81);
    EXPECT_EQ(screen_->view().bottom(), 480);
    EXPECT_EQ(screenAt(5, 5), 3);  // not drawn
    screen_->scroll(5, kam::ScrollLeft, 1);
    screen_->scroll(5, 4, 1);
    screen_->scroll(-5, kam::ScrollUp, 1);
    EXPECT_EQ(screen_->view().topLeft, Point(0, 81));
    EXPECT_EQ(screenAt(5, 5), 3);
    screen_->scroll(81, kam::ScrollUp, 1);
    EXPECT_EQ(screen_->view().top(), 0);
    expectRows(0, 398, 0);
}

TEST_F(View, ScrollSidewaysOnAWiderPicture) {
    VirtualScreen wide(800, 100, (dir_ / "wide").string(), screenRect(0, 0, 639, 99), 1, 4);
    ASSERT_EQ(wide.open(), 1);
    const Picture p = randomPicture(800, 100, 32);
    storePicture(wide, p);
    wide.scroll(8, kam::ScrollRight, 0);
    EXPECT_EQ(wide.view().left(), 8);
    wide.scroll(5, kam::ScrollLeft, 1);
    EXPECT_EQ(wide.view().left(), 3);
    EXPECT_EQ(wide.view().right(), 642);
    wide.scroll(157, kam::ScrollRight, 1);
    EXPECT_EQ(wide.view().left(), 160);
    for (int y = 0; y < 99; ++y)
        for (int x = 0; x < 640; ++x) ASSERT_EQ(screenAt(x, y), p.at(x + 160, y)) << x << "," << y;
    wide.scroll(1, kam::ScrollRight, 0);
    EXPECT_EQ(wide.view().right(), 800);  // the right edge may reach the width
    wide.scroll(1, kam::ScrollRight, 0);
    EXPECT_EQ(wide.view().left(), 161);  // but not pass it
}

TEST_F(View, DoubledScaleDrawsEveryPixelAsABlock) {
    screen_->drawAll(kOne, Point(2, 2));
    // Page 1 starts at screen row 2 * 19; the viewport ends the drawing.
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x)
            ASSERT_EQ(screenAt(x, y), picture_.at(x / 2, y / 2)) << x << "," << y;
    for (int x = 0; x < 640; ++x) ASSERT_EQ(screenAt(x, 400), 0);  // kept in the viewport
}

TEST_F(View, ASizedViewFillsTheViewportAtItsScale) {
    // A view a quarter of the viewport's size, drawn four times as large
    // (scaled drawing stops one before the right edge, as rows stop one
    // before the bottom).
    screen_->sizeView(161, 101);
    screen_->scroll(40, kam::ScrollRight, 0);  // a view of the viewport's size could not
    screen_->scroll(20, kam::ScrollDown, 0);
    EXPECT_EQ(screen_->view().topLeft, Point(40, 20));
    EXPECT_EQ(screen_->view().bottomRight, Point(200, 120));
    screen_->drawAll(kOne, Point(4, 4));
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x)
            ASSERT_EQ(screenAt(x, y), picture_.at(40 + x / 4, 20 + y / 4)) << x << "," << y;
    // The smaller view can reach further before the scroll test stops it.
    screen_->scroll(440, kam::ScrollRight, 0);
    EXPECT_EQ(screen_->view().left(), 480);
    screen_->sizeView(0, 5);  // not a size: nothing changes
    EXPECT_EQ(screen_->view().bottomRight, Point(640, 120));
}

TEST_F(View, AViewportPlacedInsideTheScreenShowsThePictureThereAndNothingElse) {
    // 200 x 150 pixels in the middle of the screen, the view then moved to
    // (30, 40).
    screen_->placeViewport(screenRect(220, 165, 419, 314));
    screen_->scroll(30, kam::ScrollRight, 0);
    screen_->scroll(40, kam::ScrollDown, 0);
    EXPECT_EQ(screen_->viewport().topLeft, Point(220, 165));
    EXPECT_EQ(screen_->viewport().bottomRight, Point(419, 314));
    EXPECT_EQ(screen_->view().topLeft, Point(30, 40));
    EXPECT_EQ(screen_->view().bottomRight, Point(229, 189));
    kam::clearScreen(0);
    screen_->drawAll(kOne, kOne);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            // Rows stop one before the view's bottom edge.
            const bool inside = x >= 220 && x <= 419 && y >= 165 && y < 314;
            ASSERT_EQ(screenAt(x, y), inside ? picture_.at(30 + x - 220, 40 + y - 165) : 0)
                << x << "," << y;
        }
    // Halved, with the view sized for it: every second pixel in the same place.
    screen_->sizeView(401, 301);
    kam::clearScreen(0);
    screen_->drawAll(Point(2, 2), kOne);
    for (int y = 165; y < 165 + 8; ++y)  // page 2 from its row 2, before page 3 draws
        for (int x = 220; x <= 419; ++x)
            ASSERT_EQ(screenAt(x, y), picture_.at(30 + 2 * (x - 220), 40 + 2 * (y - 165)))
                << x << "," << y;
    EXPECT_EQ(screenAt(219, 200), 0);
    EXPECT_EQ(screenAt(420, 200), 0);
    // A rectangle turned inside out changes nothing.
    screen_->placeViewport(screenRect(10, 10, 5, 20));
    EXPECT_EQ(screen_->viewport().topLeft, Point(220, 165));
}

TEST_F(View, HalvedScaleDrawsEverySecondPixel) {
    screen_->drawAll(Point(2, 2), kOne);
    // Each page starts at the screen row of its first picture row, 19n / 2,
    // and steps two rows at a time; a later page draws over the row where
    // the one before ended.
    std::vector<int> shown(200, -1);
    for (int n = 0; n * 19 < 399; ++n)
        for (int k = 0; 2 * k < 19 && 19 * n + 2 * k < 399; ++k)
            shown[19 * n / 2 + k] = 19 * n + 2 * k;
    for (int y = 0; y < 200; ++y) {
        if (shown[y] < 0) continue;
        for (int x = 0; x < 319; ++x)
            ASSERT_EQ(screenAt(x, y), picture_.at(2 * x, shown[y])) << x << "," << y;
    }
    EXPECT_EQ(shown[9], 19);
}

TEST_F(View, RedrawPutsBackARectangleFromThePages) {
    screen_->drawAll(kOne, kOne);
    kam::clearScreen(0);
    screen_->redrawRect(screenRect(0, 0, 639, 18), kOne, kOne);
    // Pixel by pixel up to the rectangle's right and bottom edges, exclusive.
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 639; ++x) ASSERT_EQ(screenAt(x, y), picture_.at(x, y));
    for (int x = 0; x < 640; ++x) ASSERT_EQ(screenAt(x, 18), 0);

    kam::clearScreen(0);
    screen_->scroll(30, kam::ScrollDown, 0);
    screen_->redrawRect(screenRect(100, 10, 300, 60), kOne, kOne);  // across pages
    for (int y = 10; y < 60; ++y)
        for (int x = 100; x < 300; ++x)
            ASSERT_EQ(screenAt(x, y), picture_.at(x, y + 30)) << x << "," << y;
    EXPECT_EQ(screenAt(99, 20), 0);
    EXPECT_EQ(screenAt(100, 9), 0);
}

// A redraw at any scale and from any corner shows exactly what the draw at
// that scale showed, inside the rectangle less its last row and column, and
// touches nothing else.
struct RedrawCase {
    const char* what;
    Point scaleFrom, scaleTo;
    int viewWidth, viewHeight;  // 0: the viewport's size
    int right, down;            // the view scrolled first
};

class Redraw : public View, public ::testing::WithParamInterface<RedrawCase> {};

TEST_P(Redraw, ShowsWhatTheDrawShowedFromEveryCorner) {
    const RedrawCase& c = GetParam();
    if (c.viewWidth) screen_->sizeView(c.viewWidth, c.viewHeight);
    screen_->scroll(c.right, kam::ScrollRight, 0);
    screen_->scroll(c.down, kam::ScrollDown, 0);
    // What the draw shows, and where: drawn on two backgrounds, the pixels
    // it leaves alone keep each background.
    std::vector<uint8_t> drawnOn[2];
    for (int i = 0; i < 2; ++i) {
        kam::clearScreen(i ? 15 : 0);
        screen_->drawAll(c.scaleFrom, c.scaleTo);
        drawnOn[i].assign(kam::screenPixels(),
                          kam::screenPixels() + kam::screenWidth() * kam::screenHeight());
    }
    const int rects[][4] = {{10, 10, 49, 49},   {11, 11, 50, 50},   {11, 30, 50, 60},
                            {3, 17, 334, 201},  {0, 0, 639, 399},   {101, 37, 103, 39},
                            {377, 5, 639, 398}, {7, 380, 600, 479}, {0, 19, 639, 58}};
    for (const auto& r : rects) {
        for (const uint8_t background : {0, 15}) {
            SCOPED_TRACE(::testing::Message()
                         << c.what << " rectangle " << r[0] << "," << r[1] << "-" << r[2] << ","
                         << r[3] << " on colour " << int(background));
            kam::clearScreen(background);
            screen_->redrawRect(screenRect(r[0], r[1], r[2], r[3]), c.scaleFrom, c.scaleTo);
            int differ = 0;
            std::string first;
            for (int y = 0; y < 480; ++y)
                for (int x = 0; x < 640; ++x) {
                    // The rectangle's part in the viewport (0, 0)-(639, 399),
                    // less its last row and column.
                    const bool redrawn = x >= r[0] && x < std::min(r[2], 639) && y >= r[1] &&
                                         y < std::min(r[3], 399);
                    const std::size_t at = static_cast<std::size_t>(y) * 640 + x;
                    const bool drawn = drawnOn[0][at] == drawnOn[1][at];
                    const uint8_t want = redrawn && drawn ? drawnOn[0][at] : background;
                    if (screenAt(x, y) != want && differ++ == 0)
                        first = std::to_string(x) + "," + std::to_string(y) + " is " +
                                std::to_string(screenAt(x, y)) + ", not " + std::to_string(want);
                }
            EXPECT_EQ(differ, 0) << "first at " << first;
        }
    }
    kam::ViewPortType vp{};
    kam::getviewsettings(&vp);
    EXPECT_EQ(vp.right, 639);  // the graphics viewport is put back
    EXPECT_EQ(vp.bottom, 479);
}

INSTANTIATE_TEST_SUITE_P(
    Scales, Redraw,
    ::testing::Values(RedrawCase{"1:1", kOne, kOne, 0, 0, 0, 0},
                      RedrawCase{"1:2", kOne, Point(2, 2), 0, 0, 0, 0},
                      RedrawCase{"2:1", Point(2, 2), kOne, 0, 0, 0, 0},
                      RedrawCase{"1:3", kOne, Point(3, 3), 0, 0, 0, 0},
                      RedrawCase{"2:3", Point(2, 2), Point(3, 3), 0, 0, 0, 0},
                      RedrawCase{"1:3 across, 2:1 down", Point(1, 2), Point(3, 1), 0, 0, 0, 0},
                      RedrawCase{"1:2 from row 13", kOne, Point(2, 2), 0, 0, 0, 13},
                      RedrawCase{"2:1 from row 13", Point(2, 2), kOne, 0, 0, 0, 13},
                      RedrawCase{"1:4 of a sized view", kOne, Point(4, 4), 161, 101, 43, 27}),
    [](const auto& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        return name;
    });

TEST_F(View, CaptureAfterAnUnscaledDrawLeavesThePagesUnchanged) {
    for (int step : {0, 13}) {
        screen_->scroll(step, kam::ScrollDown, 0);
        screen_->drawAll(kOne, kOne);
        const auto before = readFile(dir_ / "work");
        ASSERT_EQ(screen_->captureAll(), 1);
        EXPECT_EQ(readFile(dir_ / "work"), before);
    }
}

TEST_F(View, CaptureTakesWhatWasDrawnOnTheScreenIntoThePicture) {
    screen_->scroll(20, kam::ScrollDown, 0);
    screen_->drawAll(kOne, kOne);
    kam::putpixel(5, 7, (picture_.at(5, 27) + 1) % 16);
    kam::putpixel(639, 398, 0);
    kam::putpixel(3, 399, 9);  // below the rows the view shows
    ASSERT_EQ(screen_->captureAll(), 1);
    Picture want = picture_;
    want.at(5, 27) = static_cast<uint8_t>((picture_.at(5, 27) + 1) % 16);
    want.at(639, 418) = 0;
    const Picture got = screenPicture(*screen_);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) ASSERT_EQ(got.at(x, y), want.at(x, y)) << x << "," << y;
}

TEST_F(View, CaptureNeedsAModeOfTheScreensLayout) {
    kam::closegraph();
    kam::Error error;
    EXPECT_EQ(screen_->captureAll(&error), 0);
    EXPECT_EQ(error.code, kam::ErrorCode::noGraphicsMode);
    kam::initgraph(kam::GraphicsMode::mcga320x200);
    EXPECT_EQ(screen_->captureAll(&error), 0);
    EXPECT_EQ(error.code, kam::ErrorCode::unsupportedDepth);
    EXPECT_EQ(screenPicture(*screen_).pixels, picture_.pixels);
}

TEST_F(View, EightBitScreenInTheTwoHundredFiftySixColourMode) {
    kam::initgraph(kam::GraphicsMode::mcga320x200);
    VirtualScreen grey(400, 300, (dir_ / "g").string(), screenRect(10, 20, 309, 189), 8, 1);
    ASSERT_EQ(grey.open(), 1);
    Picture p = makePicture(400, 300);
    for (int i = 0; i < static_cast<int>(p.pixels.size()); ++i)
        p.pixels[i] = static_cast<uint8_t>(i * 7);
    storePicture(grey, p);
    grey.scroll(50, kam::ScrollDown, 1);
    for (int y = 20; y < 189; ++y)
        for (int x = 10; x <= 309; ++x)
            ASSERT_EQ(screenAt(x, y), p.at(x - 10, y - 20 + 50)) << x << "," << y;
    EXPECT_EQ(screenAt(9, 30), 0);
    const auto before = readFile(dir_ / "g");
    ASSERT_EQ(grey.captureAll(), 1);
    EXPECT_EQ(readFile(dir_ / "g"), before);
}

}  // namespace
}  // namespace kamtest
