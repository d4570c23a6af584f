// The software graphics screen: queries with and without a mode, image sizes
// and layouts, capture and display round trips in every mode, write modes,
// viewport-relative drawing and clipping, and arguments far outside the
// screen or the image.
#include "platform/graphics.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace {

using namespace kam;

// One row per mode: the size, highest colour, image layout (bits per pixel and planes) and palette
// length the mode must report. Rows with a null name are reached only by value, never through
// parseGraphicsMode.
struct ModeCase {
    GraphicsMode mode;
    const char* name;  // as the tools take it; null for a mode of a front end's own size
    int width;
    int height;
    int maxColour;
    int bitsPerPixel;
    int planes;
    std::size_t paletteSize;
};

// The 16-colour rows expect 1 bit in each of 4 planes, the 2-colour rows 1 bit in 1 plane, and the
// 256-colour rows 8 bits in 1 plane. The kMaxScreenSide rows check that a side exactly at the
// limit is accepted, while RefusesModesOfNoScreen checks that one more is refused.
const ModeCase kModeCases[] = {
    {GraphicsMode::vga640x480, "640x480", 640, 480, 15, 1, 4, 16},
    {GraphicsMode::ega640x350, "640x350", 640, 350, 15, 1, 4, 16},
    {GraphicsMode::ega640x200, "640x200", 640, 200, 15, 1, 4, 16},
    {GraphicsMode::herc720x348, "720x348", 720, 348, 1, 1, 1, 2},
    {GraphicsMode::mcga320x200, "320x200", 320, 200, 255, 8, 1, 256},
    {GraphicsMode::vga640x480x256, "640x480x256", 640, 480, 255, 8, 1, 256},
    // Screens of a window's size, the largest displays' and the smallest.
    {GraphicsMode{1280, 760, 16}, nullptr, 1280, 760, 15, 1, 4, 16},
    {GraphicsMode{3840, 2160, 256}, nullptr, 3840, 2160, 255, 8, 1, 256},
    {GraphicsMode{100, 40, 2}, nullptr, 100, 40, 1, 1, 1, 2},
    {GraphicsMode{kMaxScreenSide, 40, 16}, nullptr, kMaxScreenSide, 40, 15, 1, 4, 16},
    {GraphicsMode{64, kMaxScreenSide, 256}, nullptr, 64, kMaxScreenSide, 255, 8, 1, 256},
};

// Leaves no mode behind for the next test.
class Graphics : public ::testing::Test {
protected:
    // This runs again even after tests that call closegraph themselves, so closing with no mode
    // set must be harmless.
    void TearDown() override { closegraph(); }

    // The screen buffer holds one byte per pixel, row after row. The byte count is widened to
    // std::size_t before the multiply.
    static std::vector<uint8_t> snapshot() {
        return std::vector<uint8_t>(
            screenPixels(),
            screenPixels() + static_cast<std::size_t>(screenWidth()) * screenHeight());
    }
    // Reads the raw buffer in whole-screen coordinates, so neither the viewport nor getpixel's
    // checks apply. Callers must keep x and y on the screen.
    static uint8_t screenAt(int x, int y) {
        return screenPixels()[static_cast<std::size_t>(y) * screenWidth() + x];
    }
    // A pattern using every colour of the mode.
    static void fillPattern() {
        // Taking the value modulo getmaxcolor()+1 keeps every colour in range. For example, in a
        // 16-colour mode x=5, y=1 gives 35+3+1=39, and 39 % 16 = 7.
        for (int y = 0; y <= getmaxy(); ++y)
            for (int x = 0; x <= getmaxx(); ++x)
                putpixel(x, y, (x * 7 + y * 3 + x / 5) % (getmaxcolor() + 1));
    }
};

// Each TEST_P of this suite runs once per row of kModeCases and still gets the Graphics teardown.
class GraphicsModes : public Graphics, public ::testing::WithParamInterface<ModeCase> {};

TEST_F(Graphics, AnswersZeroWhileNoModeIsSet) {
    EXPECT_FALSE(graphicsActive());
    EXPECT_EQ(getmaxx(), 0);
    EXPECT_EQ(getmaxy(), 0);
    EXPECT_EQ(getmaxcolor(), 0);
    EXPECT_EQ(screenWidth(), 0);
    EXPECT_EQ(screenPixels(), nullptr);
    EXPECT_TRUE(screenPalette().empty());
    // Drawing does nothing and reading answers 0.
    putpixel(0, 0, 5);
    // A default Bitmap head with 8 bytes of data, so putimage has something it could draw.
    Bitmap image;
    image.data.assign(8, 0xFF);
    putimage(0, 0, image, COPY_PUT);
    EXPECT_EQ(getpixel(0, 0), 0u);
    // Images are measured in the 16-colour layout.
    EXPECT_EQ(imageBitsPerPixel(), 1);
    EXPECT_EQ(imagePlanes(), 4);
    // Image size is a 6-byte head plus planes × row bytes × rows. For 20 pixels wide at 1 bit per
    // pixel that is 3 bytes per plane row, so 6 + 4×3×10 = 126.
    EXPECT_EQ(imagesize(0, 0, 19, 9), 6u + 4 * 3 * 10);
}

// Sizes and colour counts no screen can have change nothing: the mode in
// force stays, and nothing is measured for them.
TEST_F(Graphics, RefusesModesOfNoScreen) {
    // The first five entries have a zero or negative side, or a side one past kMaxScreenSide. The
    // last three ask for 4, 0 and 15 colours, while 2, 16 and 256 are accepted in kModeCases.
    const GraphicsMode kRefused[] = {
        {0, 480, 16},  {640, 0, 16},   {-640, 480, 16}, {kMaxScreenSide + 1, 10, 16},
        {10, kMaxScreenSide + 1, 256}, {640, 480, 4},   {640, 480, 0},   {640, 480, 15},
    };
    // A mode and one marked pixel are set first, so each refused initgraph can be seen to keep
    // both the mode and the screen.
    ASSERT_TRUE(initgraph(GraphicsMode::ega640x200));
    putpixel(3, 4, 9);
    for (const GraphicsMode& mode : kRefused) {
        SCOPED_TRACE(std::to_string(mode.width) + "x" + std::to_string(mode.height) + "/" +
                     std::to_string(mode.colours));
        EXPECT_FALSE(validGraphicsMode(mode));
        EXPECT_FALSE(initgraph(mode));
        EXPECT_EQ(currentGraphicsMode(), GraphicsMode::ega640x200);
        EXPECT_EQ(getpixel(3, 4), 9u);
        // A refused mode measures as width 0 and has an empty default palette, without any mode
        // being entered.
        EXPECT_EQ(graphicsModeSize(mode).width, 0);
        EXPECT_TRUE(defaultPalette(mode).empty());
    }
    GraphicsMode parsed{};
    // The parser refuses a size that is not one of the named modes.
    EXPECT_FALSE(parseGraphicsMode("800x600", parsed));
}

TEST_F(Graphics, AScreenOfOnePixelHoldsIt) {
    ASSERT_TRUE(initgraph(GraphicsMode{1, 1, 256}));
    EXPECT_EQ(getmaxx(), 0);
    EXPECT_EQ(getmaxy(), 0);
    putpixel(0, 0, 200);
    // With one pixel, x=1 already lies past getmaxx(), which is 0.
    putpixel(1, 0, 100);  // off the screen
    EXPECT_EQ(getpixel(0, 0), 200u);
    Bitmap image;
    getimage(0, 0, 1, 1, image);
    EXPECT_EQ(image.data, (std::vector<uint8_t>{200, 0, 0, 0}));
}

// Checks the mode three ways: by parsing its name, by graphicsModeSize without entering it, and by
// the live queries after initgraph. The new screen must be all colour 0, with a whole-screen
// viewport that clips.
TEST_P(GraphicsModes, EntersAndLeavesTheMode) {
    const ModeCase& c = GetParam();
    if (c.name) {
        GraphicsMode parsed{};
        ASSERT_TRUE(parseGraphicsMode(c.name, parsed));
        EXPECT_EQ(parsed, c.mode);
    }
    EXPECT_TRUE(validGraphicsMode(c.mode));
    const GraphicsModeSize size = graphicsModeSize(c.mode);
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, c.height);
    EXPECT_EQ(size.maxColour, c.maxColour);
    EXPECT_TRUE(initgraph(c.mode));
    EXPECT_TRUE(graphicsActive());
    EXPECT_EQ(currentGraphicsMode(), c.mode);
    EXPECT_EQ(getmaxx(), c.width - 1);
    EXPECT_EQ(getmaxy(), c.height - 1);
    EXPECT_EQ(getmaxcolor(), c.maxColour);
    EXPECT_EQ(imageBitsPerPixel(), c.bitsPerPixel);
    EXPECT_EQ(imagePlanes(), c.planes);
    EXPECT_EQ(screenPalette().size(), c.paletteSize);
    const std::vector<uint8_t> pixels = snapshot();
    EXPECT_EQ(pixels, std::vector<uint8_t>(static_cast<std::size_t>(c.width) * c.height, 0));
    ViewPortType view{};
    getviewsettings(&view);
    EXPECT_EQ(view.left, 0);
    EXPECT_EQ(view.top, 0);
    EXPECT_EQ(view.right, c.width - 1);
    EXPECT_EQ(view.bottom, c.height - 1);
    EXPECT_EQ(view.clip, 1);
    // After closegraph the queries fall back to the no-mode answers of 0.
    closegraph();
    EXPECT_EQ(getmaxx(), 0);
    EXPECT_EQ(getmaxy(), 0);
    EXPECT_EQ(getmaxcolor(), 0);
}

TEST_P(GraphicsModes, ImageSizeFollowsTheLayout) {
    const ModeCase& c = GetParam();
    initgraph(c.mode);
    // The region 3..22 is 20 pixels wide, rounded up to whole bytes: 1 bit per pixel gives
    // (20+7)/8 = 3 bytes, and 8 bits gives 20. Rows 4..13 make 10 rows, so a 16-colour mode
    // expects 6 + 4×3×10 = 126.
    const unsigned long rowBytes = (20ul * c.bitsPerPixel + 7) / 8;
    EXPECT_EQ(imagesize(3, 4, 22, 13), 6 + c.planes * rowBytes * 10);
    // Corners given in reverse order measure the same region.
    EXPECT_EQ(imagesize(22, 13, 3, 4), imagesize(3, 4, 22, 13));
    // A single pixel takes one byte per plane: 6+4 = 10 in 16 colours, and 6+1 = 7 in 256 colours.
    EXPECT_EQ(imagesize(0, 0, 0, 0), 6u + c.planes * ((c.bitsPerPixel + 7) / 8));
    // Regions far beyond any screen are measured without wrapping around.
    EXPECT_EQ(imagesize(INT_MIN, 0, INT_MAX, 0), 6 + c.planes * ((1ul << 32) * c.bitsPerPixel / 8));
    // The full square is 2^32 rows of `row` bytes. If 6 + row×2^32 would pass ~0ul, the expected
    // size saturates at ~0ul. With 8 bits per pixel, row = 2^32, which exceeds (most−6)>>32 =
    // 2^32−1, so the result saturates. In 16 colours, row = 2^31 and the result is 6 + 2^63.
    const unsigned long row = c.planes * ((1ul << 32) * c.bitsPerPixel / 8);
    const unsigned long most = ~0ul;
    EXPECT_EQ(imagesize(INT_MIN, INT_MIN, INT_MAX, INT_MAX),
              row > (most - 6) >> 32 ? most : 6 + (row << 32));
}

TEST_P(GraphicsModes, CapturedImageDrawsBackTheSamePixels) {
    const ModeCase& c = GetParam();
    initgraph(c.mode);
    fillPattern();
    const std::vector<uint8_t> before = snapshot();

    // A region whose width is not a multiple of 8, at an odd place.
    Bitmap image;
    // The region 5..25 by 3..9 is 21 pixels wide and 7 rows high. maxX and maxY hold the width and
    // height minus one.
    getimage(5, 3, 5 + 20, 3 + 6, image);
    EXPECT_EQ(image.maxX, 20);
    EXPECT_EQ(image.maxY, 6);
    // The data holds everything imagesize counts except the 6-byte head.
    EXPECT_EQ(image.data.size(), imagesize(5, 3, 25, 9) - 6);
    // getPixel decodes image pixel (x, y) using the mode's layout. It must match the screen pixel
    // at (5+x, 3+y).
    for (int y = 0; y <= 6; ++y)
        for (int x = 0; x <= 20; ++x)
            ASSERT_EQ(getPixel(image, Point(x, y), c.bitsPerPixel, c.planes),
                      before[(3 + y) * c.width + 5 + x])
                << x << "," << y;

    cleardevice();
    putimage(40, 30, image, COPY_PUT);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const bool inside = x >= 40 && x <= 60 && y >= 30 && y <= 36;
            // The image is put at (40,30) but was taken at (5,3), so screen pixel (x, y) came from
            // (x−35, y−27). Every pixel outside 40..60 by 30..36 must still be 0 after
            // cleardevice.
            const uint8_t want = inside ? before[(y - 27) * c.width + x - 35] : 0;
            ASSERT_EQ(screenAt(x, y), want) << x << "," << y;
        }
}

// In 16 colours each image row is four plane rows, colour bit 3 first. Each plane row packs 8
// pixels per byte, leftmost pixel in the top bit. The region 0..10 is 11 pixels wide, so it needs
// 2 bytes per plane row; with 2 rows that is 16 bytes.
TEST_F(Graphics, SixteenColourImagesPutColourBitThreeInPlaneRowZero) {
    initgraph(GraphicsMode::ega640x350);
    putpixel(0, 0, 0b1000);
    putpixel(9, 0, 0b1010);
    putpixel(10, 1, 0b0001);
    Bitmap image;
    getimage(0, 0, 10, 1, image);
    ASSERT_EQ(image.data.size(), 2u * 4 * 2);
    // Row 0: plane rows of 2 bytes, colour bit 3 first.
    EXPECT_EQ(image.data[0], 0x80);  // bit 3: pixels 0 and 9
    // Pixel 9 is the second pixel of byte 1, so it sets bit 6, which is 0x40.
    EXPECT_EQ(image.data[1], 0x40);
    EXPECT_EQ(image.data[2], 0x00);  // bit 2
    EXPECT_EQ(image.data[3], 0x00);
    EXPECT_EQ(image.data[4], 0x00);  // bit 1: pixel 9
    EXPECT_EQ(image.data[5], 0x40);
    EXPECT_EQ(image.data[6], 0x00);  // bit 0
    EXPECT_EQ(image.data[7], 0x00);
    // Row 1: pixel 10 has colour bit 0 only.
    EXPECT_EQ(image.data[15], 0x20);
}

TEST_F(Graphics, OtherModesUseTheirOwnLayout) {
    // In Hercules mode there is 1 bit and 1 plane, so 10 pixels fill 2 bytes. Pixel 1 gives 0x40,
    // and pixel 8 is the top bit of byte 1. Colour 3 is stored as 1.
    initgraph(GraphicsMode::herc720x348);
    putpixel(1, 0, 1);
    putpixel(8, 0, 3);  // only bit 0 counts
    Bitmap mono;
    getimage(0, 0, 9, 0, mono);
    EXPECT_EQ(mono.data, (std::vector<uint8_t>{0x40, 0x80}));

    // In 256 colours each pixel is one byte, and 0x1FF is kept to its low 8 bits, 0xFF.
    initgraph(GraphicsMode::mcga320x200);
    putpixel(0, 0, 200);
    putpixel(2, 0, 0x1FF);
    Bitmap bytes;
    getimage(0, 0, 2, 0, bytes);
    EXPECT_EQ(bytes.data, (std::vector<uint8_t>{200, 0, 0xFF}));
}

// The screen holds `screen`, the image `image`; each mode's result.
struct WriteCase {
    GraphicsMode mode;
    int screen;
    int image;
    // This value is passed to putimage as it stands, including 5 and −1, which name no write mode.
    int putMode;
    int want;
};

class GraphicsWriteModes : public Graphics, public ::testing::WithParamInterface<WriteCase> {};

// A 1×1 image with colour `image` is captured from (0,0) before clearScreen overwrites it.
// Checking the neighbour at (4,2) shows that only the one target pixel changes.
TEST_P(GraphicsWriteModes, CombineScreenAndImage) {
    const WriteCase& c = GetParam();
    initgraph(c.mode);
    putpixel(0, 0, c.image);
    Bitmap image;
    getimage(0, 0, 0, 0, image);
    clearScreen(c.screen);
    putimage(3, 2, image, c.putMode);
    EXPECT_EQ(getpixel(3, 2), static_cast<unsigned>(c.want));
    EXPECT_EQ(getpixel(4, 2), static_cast<unsigned>(c.screen));
}

// Worked values: 1100 XOR 1010 = 0110, OR gives 1110, AND gives 1000. NOT_PUT writes the inverted
// image, 0101, whatever the screen holds. Puts with 5 or −1 leave the screen at 1100. In 256
// colours, NOT of 0x3C is 0xC3 within 8 bits.
INSTANTIATE_TEST_SUITE_P(
    AllModes, GraphicsWriteModes,
    ::testing::Values(WriteCase{GraphicsMode::vga640x480, 0b1100, 0b1010, COPY_PUT, 0b1010},
                      WriteCase{GraphicsMode::vga640x480, 0b1100, 0b1010, XOR_PUT, 0b0110},
                      WriteCase{GraphicsMode::vga640x480, 0b1100, 0b1010, OR_PUT, 0b1110},
                      WriteCase{GraphicsMode::vga640x480, 0b1100, 0b1010, AND_PUT, 0b1000},
                      WriteCase{GraphicsMode::vga640x480, 0b1100, 0b1010, NOT_PUT, 0b0101},
                      WriteCase{GraphicsMode::vga640x480, 0b1100, 0b1010, 5, 0b1100},
                      WriteCase{GraphicsMode::vga640x480, 0b1100, 0b1010, -1, 0b1100},
                      WriteCase{GraphicsMode::herc720x348, 1, 1, XOR_PUT, 0},
                      WriteCase{GraphicsMode::herc720x348, 0, 1, NOT_PUT, 0},
                      WriteCase{GraphicsMode::herc720x348, 1, 0, OR_PUT, 1},
                      WriteCase{GraphicsMode::mcga320x200, 0xF0, 0x3C, XOR_PUT, 0xCC},
                      WriteCase{GraphicsMode::mcga320x200, 0xF0, 0x3C, AND_PUT, 0x30},
                      WriteCase{GraphicsMode::mcga320x200, 0xF0, 0x3C, NOT_PUT, 0xC3}));

// Test names are "m" plus the mode name, as in m640x480x256, or size and colour count for unnamed
// rows, as in m1280x760c16. This keeps every row's name distinct.
INSTANTIATE_TEST_SUITE_P(AllModes, GraphicsModes, ::testing::ValuesIn(kModeCases),
                         [](const auto& info) {
        const ModeCase& c = info.param;
        if (c.name) return std::string("m") + c.name;
        return "m" + std::to_string(c.width) + "x" + std::to_string(c.height) + "c" +
               std::to_string(c.maxColour + 1);
    });

// An 8 by 8 image of one colour.
Bitmap solidImage(int colour) {
    // Entering a mode here also resets any viewport the caller set. cleardevice hands back a blank
    // screen after the 8×8 capture.
    initgraph(GraphicsMode::ega640x200);
    clearScreen(colour);
    Bitmap image;
    getimage(0, 0, 7, 7, image);
    cleardevice();
    return image;
}

// Pixels of colour `colour` on the screen, as a count, and whether every one
// lies in the inclusive rectangle.
int countColour(int colour, int left, int top, int right, int bottom, bool* allInside) {
    // getpixel applies the current viewport, so callers set a whole-screen viewport before
    // counting.
    int count = 0;
    *allInside = true;
    for (int y = 0; y <= getmaxy(); ++y)
        for (int x = 0; x <= getmaxx(); ++x) {
            if (static_cast<int>(getpixel(x, y)) != colour) continue;
            ++count;
            if (x < left || x > right || y < top || y > bottom) *allInside = false;
        }
    return count;
}

struct CornerCase {
    int x, y;                      // viewport-relative position of the image
    int left, top, right, bottom;  // where it must show (whole screen)
};

class GraphicsClipping : public Graphics, public ::testing::WithParamInterface<CornerCase> {};

// The viewport is 10..29, which is 20×20. An 8×8 image at relative −4 covers screen 6..13, and
// clipping keeps 10..13, a 4×4 patch. At relative 16 it covers 26..33, and clipping keeps 26..29.
TEST_P(GraphicsClipping, ImageShowsOnlyInsideTheViewport) {
    const CornerCase& c = GetParam();
    Bitmap image = solidImage(5);
    setviewport(10, 10, 29, 29, 1);
    putimage(c.x, c.y, image, COPY_PUT);
    // Resets the viewport so countColour reads whole-screen coordinates.
    setviewport(0, 0, getmaxx(), getmaxy(), 1);
    bool inside = false;
    const int count = countColour(5, c.left, c.top, c.right, c.bottom, &inside);
    EXPECT_TRUE(inside);
    EXPECT_EQ(count, (c.right - c.left + 1) * (c.bottom - c.top + 1));
}

INSTANTIATE_TEST_SUITE_P(EachCorner, GraphicsClipping,
                         ::testing::Values(CornerCase{-4, -4, 10, 10, 13, 13},
                                           CornerCase{16, -4, 26, 10, 29, 13},
                                           CornerCase{-4, 16, 10, 26, 13, 29},
                                           CornerCase{16, 16, 26, 26, 29, 29}));

TEST_F(Graphics, WithoutClippingImagesDrawOutsideTheViewport) {
    Bitmap image = solidImage(5);
    // Clipping is off here. The image at relative (−4,−4) lands on screen 6..13 in full, 64
    // pixels, and putpixel at (−10,−10) lands on screen (0,0).
    setviewport(10, 10, 29, 29, 0);
    putimage(-4, -4, image, COPY_PUT);
    putpixel(-10, -10, 6);
    setviewport(0, 0, getmaxx(), getmaxy(), 1);
    bool inside = false;
    EXPECT_EQ(countColour(5, 6, 6, 13, 13, &inside), 64);
    EXPECT_TRUE(inside);
    EXPECT_EQ(getpixel(0, 0), 6u);
}

TEST_F(Graphics, ImagesAtTheScreenCornersStayOnTheScreen) {
    Bitmap image = solidImage(9);
    const int right = getmaxx();
    const int bottom = getmaxy();
    // Each 8×8 image hangs 4 pixels off two edges, leaving a 4×4 patch on the screen. That gives
    // 4×16 = 64 pixels in all.
    putimage(-4, -4, image, COPY_PUT);
    putimage(right - 3, -4, image, COPY_PUT);
    putimage(-4, bottom - 3, image, COPY_PUT);
    putimage(right - 3, bottom - 3, image, COPY_PUT);
    bool inside = false;
    EXPECT_EQ(countColour(9, 0, 0, right, bottom, &inside), 4 * 16);
    for (int x : {0, 3, right - 3, right})
        for (int y : {0, 3, bottom - 3, bottom}) EXPECT_EQ(getpixel(x, y), 9u) << x << "," << y;
}

TEST_F(Graphics, PixelsAreViewportRelativeAndClipped) {
    initgraph(GraphicsMode::vga640x480);
    // Relative (0,0) is screen (100,50). Relative x = 100 is screen 200, one past the right edge
    // at 199. getpixel outside the viewport also reads 0.
    setviewport(100, 50, 199, 149, 1);
    putpixel(0, 0, 0x1F);  // colour keeps its low four bits
    putpixel(100, 0, 3);   // outside the viewport: left out
    putpixel(-1, 0, 3);
    EXPECT_EQ(getpixel(0, 0), 15u);
    EXPECT_EQ(getpixel(100, 0), 0u);
    setviewport(0, 0, getmaxx(), getmaxy(), 1);
    EXPECT_EQ(getpixel(100, 50), 15u);
    // The pixels on each side of the viewport stay blank.
    EXPECT_EQ(getpixel(200, 50), 0u);
    EXPECT_EQ(getpixel(99, 50), 0u);
    EXPECT_EQ(getpixel(-1, 0), 0u);
    EXPECT_EQ(getpixel(640, 0), 0u);
}

// A row of pixels in one call: as putpixel for each, viewport-relative,
// clipped, off the screen left out, colours kept to the mode's bits.
TEST_F(Graphics, APixelRowIsPutAsItsPixelsWouldBe) {
    initgraph(GraphicsMode{300, 200, 16});
    std::vector<uint8_t> colours(400);
    // Values i×7+16 wrap at 256 as uint8_t and mostly exceed 15, so masking to the mode's bits is
    // exercised. For example, i = 40 gives 296, stored as 40.
    for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = static_cast<uint8_t>(i * 7 + 16);
    struct Case {
        ViewPortType view;
        int x, y, count;
    };
    // The cases cover: a row inside the screen, rows starting left of it or running off the right,
    // a row longer than the screen on both sides, and a clipping viewport. They also cover
    // relative y = 100, which is screen 150, just below bottom 149; a non-clipping viewport; y =
    // 200 and y = −1 off the screen; and a count of 0.
    const Case cases[] = {
        {{0, 0, 299, 199, 1}, 10, 5, 20},   {{0, 0, 299, 199, 1}, -5, 5, 20},
        {{0, 0, 299, 199, 1}, 290, 5, 20},  {{0, 0, 299, 199, 1}, -50, 5, 400},
        {{100, 50, 199, 149, 1}, -10, 3, 150}, {{100, 50, 199, 149, 1}, 0, 100, 10},
        {{100, 50, 199, 149, 0}, -10, 3, 250}, {{0, 0, 299, 199, 1}, 0, 200, 10},
        {{0, 0, 299, 199, 1}, 0, -1, 10},   {{0, 0, 299, 199, 1}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        clearScreen(0);
        setviewport(c.view.left, c.view.top, c.view.right, c.view.bottom, c.view.clip);
        // The reference result comes from one putpixel per colour; putpixelrow must leave an
        // identical screen.
        for (int i = 0; i < c.count; ++i) putpixel(c.x + i, c.y, colours[static_cast<std::size_t>(i)]);
        const std::vector<uint8_t> want = snapshot();
        clearScreen(0);
        putpixelrow(c.x, c.y, colours.data(), c.count);
        EXPECT_EQ(snapshot(), want) << c.x << "," << c.y << " x " << c.count;
    }
    closegraph();
    putpixelrow(0, 0, colours.data(), 10);  // no mode: nothing
}

TEST_F(Graphics, BadViewportsAreIgnored) {
    initgraph(GraphicsMode::ega640x350);
    setviewport(10, 20, 30, 40, 0);
    // These viewports are refused: a negative left; a right of 640, past getmaxx 639; a bottom of
    // 350, past 349; left greater than right; and top greater than bottom. The earlier viewport
    // must stay, clip flag included.
    for (const auto& v : std::vector<ViewPortType>{{-1, 0, 5, 5, 1},
                                                   {0, 0, 640, 10, 1},
                                                   {0, 0, 10, 350, 1},
                                                   {20, 0, 10, 10, 1},
                                                   {0, 20, 10, 10, 1}})
        setviewport(v.left, v.top, v.right, v.bottom, v.clip);
    ViewPortType view{};
    getviewsettings(&view);
    EXPECT_EQ(view.left, 10);
    EXPECT_EQ(view.top, 20);
    EXPECT_EQ(view.right, 30);
    EXPECT_EQ(view.bottom, 40);
    EXPECT_EQ(view.clip, 0);
    // Clearing keeps the viewport.
    cleardevice();
    getviewsettings(&view);
    EXPECT_EQ(view.left, 10);
}

TEST_F(Graphics, ArgumentsFarOutsideTouchNothing) {
    initgraph(GraphicsMode::ega640x200);
    fillPattern();
    const std::vector<uint8_t> before = snapshot();
    Bitmap image = Bitmap{};
    getimage(0, 0, 15, 15, image);
    // Coordinates up to the int limits must neither write nor wrap onto the screen, and getpixel
    // there reads 0.
    for (int x : {INT_MIN, -100000, 100000, INT_MAX})
        for (int y : {INT_MIN, -100000, 100000, INT_MAX}) {
            putimage(x, y, image, COPY_PUT);
            putpixel(x, y, 3);
            EXPECT_EQ(getpixel(x, y), 0u);
        }
    setviewport(0, 0, getmaxx(), getmaxy(), 0);
    // With clipping off, only the screen bounds stop these puts. XOR_PUT would alter any pixel it
    // reached where the image is nonzero.
    putimage(INT_MAX, INT_MAX, image, XOR_PUT);
    putimage(INT_MIN, 0, image, XOR_PUT);
    EXPECT_EQ(snapshot(), before);

    // Regions that cannot be an image give an empty one.
    Bitmap empty;
    // The regions are: left past right, top past bottom, 2^32 pixels wide, and 40001 pixels wide.
    // Each gives maxX = maxY = −1 and no data, and putting that image draws nothing.
    for (const auto& r : std::vector<std::vector<int>>{
             {10, 0, 9, 5}, {0, 10, 5, 9}, {INT_MIN, 0, INT_MAX, 0}, {0, 0, 40000, 0}}) {
        getimage(r[0], r[1], r[2], r[3], empty);
        EXPECT_EQ(empty.maxX, -1);
        EXPECT_EQ(empty.maxY, -1);
        EXPECT_TRUE(empty.data.empty());
        putimage(0, 0, empty, COPY_PUT);
    }
    EXPECT_EQ(snapshot(), before);

    // A region partly off the screen reads 0 there.
    Bitmap edge;
    // The region −2..1 by −1..0 is 4 pixels wide and 2 rows high. Image (2,1) is screen (0,0) and
    // image (3,1) is screen (1,0); the off-screen part reads 0.
    getimage(-2, -1, 1, 0, edge);
    EXPECT_EQ(getPixel(edge, Point(0, 0), 1, 4), 0);
    EXPECT_EQ(getPixel(edge, Point(2, 1), 1, 4), before[0]);
    EXPECT_EQ(getPixel(edge, Point(3, 1), 1, 4), before[1]);
}

TEST_F(Graphics, ImageDataShorterThanItsHeadDrawsOnlyTheRowsItHolds) {
    initgraph(GraphicsMode::ega640x200);
    Bitmap image;
    image.maxX = 15;
    image.maxY = 99;
    // A 16-pixel-wide row takes 2 bytes per plane × 4 planes = 8 bytes. So 29 bytes hold rows 0..2
    // whole, and the 5 bytes of row 3 are not drawn.
    image.data.assign(2 * 4 * 3 + 5, 0xFF);  // three whole rows and part of a fourth
    putimage(0, 0, image, COPY_PUT);
    EXPECT_EQ(getpixel(15, 2), 15u);
    EXPECT_EQ(getpixel(0, 3), 0u);
    // At 32768 pixels wide one row needs 4096×4 = 16384 bytes, more than the 29 held, so nothing
    // is drawn.
    image.maxX = 32767;
    image.maxY = 32767;
    putimage(0, 10, image, COPY_PUT);
    EXPECT_EQ(getpixel(0, 10), 0u);  // not even one row is held
}

TEST_F(Graphics, ClearScreenFillsWithTheModesColours) {
    initgraph(GraphicsMode::mcga320x200);
    // clearScreen keeps the colour to the mode's bits: 0x1AB becomes 0xAB in 256 colours, and 0x1E
    // becomes 14 in 16 colours.
    clearScreen(0x1AB);
    EXPECT_EQ(getpixel(319, 199), 0xABu);
    initgraph(GraphicsMode::vga640x480);
    clearScreen(0x1E);
    EXPECT_EQ(getpixel(639, 479), 14u);
    cleardevice();
    EXPECT_EQ(getpixel(639, 479), 0u);
}

TEST_F(Graphics, PalettesStartWithTheEgaColours) {
    initgraph(GraphicsMode::vga640x480);
    const std::vector<PaletteEntry> ega = screenPalette();
    ASSERT_EQ(ega.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ((kamtest::Rgb{ega[i].r, ega[i].g, ega[i].b}), kamtest::kEgaColours[i])
            << "colour " << i;
    }
    initgraph(GraphicsMode::mcga320x200);
    const std::vector<PaletteEntry> vga = screenPalette();
    // For the first 16 entries, only the green parts are compared with the 16-colour palette.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(vga[i].g, ega[i].g);
    initgraph(GraphicsMode::herc720x348);
    const std::vector<PaletteEntry> mono = screenPalette();
    EXPECT_EQ(mono[0].r, 0);
    EXPECT_EQ(mono[1].b, 0xFF);
}

TEST_F(Graphics, APaletteIsSetAndGotAndEnteringAModePutsTheDefaultsBack) {
    // setPalette fails while no mode is set.
    EXPECT_FALSE(setPalette({{1, 2, 3}}));  // no mode
    initgraph(GraphicsMode::vga640x480);
    // A list shorter than the mode's palette replaces only the leading entries.
    EXPECT_TRUE(setPalette({{1, 2, 3}, {4, 5, 6}}));
    std::vector<PaletteEntry> p = screenPalette();
    ASSERT_EQ(p.size(), 16u);
    EXPECT_EQ(p[0], (PaletteEntry{1, 2, 3}));
    EXPECT_EQ(p[1], (PaletteEntry{4, 5, 6}));
    EXPECT_EQ(p[2], defaultPalette(GraphicsMode::vga640x480)[2]);  // the others keep theirs
    // A list longer than the palette is refused and leaves it unchanged.
    EXPECT_FALSE(setPalette(std::vector<PaletteEntry>(17)));      // more than the mode has
    EXPECT_EQ(screenPalette(), p);
    initgraph(GraphicsMode::vga640x480x256);
    EXPECT_EQ(screenPalette(), defaultPalette(GraphicsMode::mcga320x200));
    EXPECT_TRUE(setPalette(std::vector<PaletteEntry>(256, PaletteEntry{9, 9, 9})));
    EXPECT_EQ(screenPalette()[255], (PaletteEntry{9, 9, 9}));
    // Entering the same mode again puts the default palette back.
    initgraph(GraphicsMode::vga640x480x256);
    EXPECT_EQ(screenPalette()[255], defaultPalette(GraphicsMode::vga640x480x256)[255]);
    closegraph();
    EXPECT_TRUE(screenPalette().empty());
}

}  // namespace
