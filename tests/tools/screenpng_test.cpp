// The graphics screen as an indexed-colour PNG: each pixel's index is its
// colour value and the palette is the mode's, read back through libpng and
// by Pillow; no file is left when there is nothing to write or no place for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/graphics.h"
#include "pngout.h"
#include "support/fixtures.h"

namespace {

using namespace kamtest;

// Closing graphics after each test leaves the next test without the mode this one set, which
// RefusesWithoutAMode relies on.
class ScreenPng : public ::testing::Test {
protected:
    void TearDown() override { kam::closegraph(); }
    ScratchDir dir;
};

TEST_F(ScreenPng, RefusesWithoutAMode) {
    std::string why;
    // No initgraph call precedes this, so the write must fail, and the reason must name the
    // missing mode.
    EXPECT_FALSE(kamtools::writeScreenPng((dir / "none.png").string(), &why));
    EXPECT_EQ(why, "no graphics mode is set");
    EXPECT_TRUE(dir.list().empty());
}

TEST_F(ScreenPng, UnwritablePlaceIsReported) {
    kam::initgraph(kam::GraphicsMode::ega640x200);
    std::string why;
    // The "missing" subfolder is never created, so the file has no place to go; any non-empty
    // reason is accepted.
    EXPECT_FALSE(kamtools::writeScreenPng((dir / "missing" / "s.png").string(), &why));
    EXPECT_FALSE(why.empty());
    EXPECT_TRUE(dir.list().empty());
}

// Inherits the fixture's TearDown, so each mode is closed before the next one runs.
class ScreenPngModes : public ScreenPng, public ::testing::WithParamInterface<kam::GraphicsMode> {};

TEST_P(ScreenPngModes, IndexesAreTheColourValues) {
    kam::initgraph(GetParam());
    const int top = kam::getmaxcolor();
    // Row 1 cycles through every index: with top 15, x = 17 gets 17 % 16 = 1, so a 640-wide row
    // holds each of 0..15 many times.
    for (int x = 0; x <= kam::getmaxx(); ++x) kam::putpixel(x, 1, x % (top + 1));
    // The bottom-right pixel holds the highest index, whose palette colour the Pillow check reads
    // back.
    kam::putpixel(kam::getmaxx(), kam::getmaxy(), top);
    const std::string name = (dir / "screen.png").string();
    std::string why;
    ASSERT_TRUE(kamtools::writeScreenPng(name, &why)) << why;

    kamtools::IndexedImage image;
    ASSERT_TRUE(kamtools::readIndexedPng(name, image, &why)) << why;
    EXPECT_EQ(image.width, kam::screenWidth());
    EXPECT_EQ(image.height, kam::screenHeight());
    // The decoded indexes must match the screen buffer byte for byte, row by row.
    EXPECT_TRUE(std::equal(image.pixels.begin(), image.pixels.end(), kam::screenPixels()));
    const std::vector<kam::PaletteEntry> palette = kam::screenPalette();
    // The sizes must match before the loop indexes both palettes.
    ASSERT_EQ(image.palette.size(), palette.size());
    for (std::size_t i = 0; i < palette.size(); ++i) {
        EXPECT_EQ(image.palette[i].r, palette[i].r) << i;
        EXPECT_EQ(image.palette[i].g, palette[i].g) << i;
        EXPECT_EQ(image.palette[i].b, palette[i].b) << i;
    }

    // Pillow sees the same: an indexed picture, the colour value at each
    // place and the palette's colour for it.
    const std::string script =
        "from PIL import Image\n"
        "import sys\n"
        "im = Image.open(sys.argv[1])\n"
        "p = im.getpalette()\n"
        "w, h = im.size\n"
        "v = im.getpixel((w - 1, h - 1))\n"
        "print(im.mode, w, h, im.getpixel((5, 1)), v, *p[3 * v:3 * v + 3])\n";
    writeFile(dir / "read.py", std::vector<uint8_t>(script.begin(), script.end()));
    const ShellResult r =
        shell(std::string(kPython) + " '" + (dir / "read.py").string() + "' '" + name + "' 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    const kam::PaletteEntry last = palette[top];
    // Mode "P" is Pillow's palette mode; pixel (5,1) must be 5 % (top + 1), e.g. 1 when top is 1
    // in a two-colour mode.
    EXPECT_EQ(r.out, "P " + std::to_string(kam::screenWidth()) + " " +
                         std::to_string(kam::screenHeight()) + " " + std::to_string(5 % (top + 1)) +
                         " " + std::to_string(top) + " " + std::to_string(last.r) + " " +
                         std::to_string(last.g) + " " + std::to_string(last.b) + "\n");
}

// Each listed mode runs the whole write, libpng read and Pillow check.
INSTANTIATE_TEST_SUITE_P(AllModes, ScreenPngModes,
                         ::testing::Values(kam::GraphicsMode::vga640x480,
                                           kam::GraphicsMode::ega640x350,
                                           kam::GraphicsMode::ega640x200,
                                           kam::GraphicsMode::herc720x348,
                                           kam::GraphicsMode::mcga320x200));

}  // namespace
