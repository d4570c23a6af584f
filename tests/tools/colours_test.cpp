// Pictures in their own colours: pcx2png against netpbm's pcxtoppm (and
// Pillow, where it reads the layout) on pictures that netpbm, ImageMagick
// and Pillow wrote in every layout they write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/realpictures.h"

namespace {

using namespace kamtest;

// The RGB of a PNG, through netpbm.
::testing::AssertionResult pngRgb(const fs::path& png, RgbPicture& out) {
    const fs::path ppm = png.string() + ".ppm";
    if (auto r = commandSucceeds("pngtopnm " + shellQuoted(png) + " | ppmtoppm >" +
                                 shellQuoted(ppm));
        !r)
        return r;
    return parsePpm(readFile(ppm), out);
}

::testing::AssertionResult sameRgb(const RgbPicture& got, const RgbPicture& want) {
    if (got.width != want.width || got.height != want.height)
        return ::testing::AssertionFailure() << got.width << "x" << got.height << " against "
                                             << want.width << "x" << want.height;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x)
            if (got.at(x, y) != want.at(x, y))
                return ::testing::AssertionFailure()
                       << "first difference at (" << x << ", " << y << "): " << rgbText(got.at(x, y))
                       << " where " << rgbText(want.at(x, y)) << " was wanted";
    return ::testing::AssertionSuccess();
}

TEST(Pcx2pngColours, EveryLayoutOtherProgramsWriteComesOutAsNetpbmReadsIt) {
    ScratchDir dir;
    std::vector<RealPicture> pictures;
    ASSERT_TRUE(writeRealPictures(dir, pictures));
    for (const RealPicture& p : pictures) {
        SCOPED_TRACE(p.name);
        RgbPicture netpbm;
        ASSERT_TRUE(pcxtoppm(p.pcx, netpbm));
        const fs::path png = dir / (p.name + ".png");
        ASSERT_TRUE(commandSucceeds(std::string("'" PCX2PNG_EXECUTABLE "' ") + shellQuoted(p.pcx) +
                                    " " + shellQuoted(png)));
        RgbPicture ours;
        ASSERT_TRUE(pngRgb(png, ours));
        EXPECT_TRUE(sameRgb(ours, netpbm));
    }
}

// Pictures from other projects, as people keep them.
TEST(Pcx2pngColours, RealPicturesComeOutAsNetpbmReadsThem) {
    ScratchDir dir;
    for (const char* name : {"allegro-planet", "allegro-mask", "sdl2-image-sample"}) {
        SCOPED_TRACE(name);
        const fs::path pcx = fs::path(KAM_SOURCE_DIR) / "tests/data/real" / (std::string(name) + ".pcx");
        RgbPicture netpbm;
        fs::copy_file(pcx, dir / (std::string(name) + ".pcx"));
        ASSERT_TRUE(pcxtoppm(dir / (std::string(name) + ".pcx"), netpbm));
        const fs::path png = dir / (std::string(name) + ".png");
        ASSERT_TRUE(commandSucceeds(std::string("'" PCX2PNG_EXECUTABLE "' ") + shellQuoted(pcx) +
                                    " " + shellQuoted(png)));
        RgbPicture ours;
        ASSERT_TRUE(pngRgb(png, ours));
        EXPECT_TRUE(sameRgb(ours, netpbm));
    }
}

// Where Pillow reads a layout, it agrees with netpbm, but for a two-colour
// picture: Pillow shows every 1-bit picture black and white, whatever its
// palette says.
TEST(Pcx2pngColours, PillowAgreesWithNetpbmWhereItReadsTheLayout) {
    ScratchDir dir;
    std::vector<RealPicture> pictures;
    ASSERT_TRUE(writeRealPictures(dir, pictures));
    for (const RealPicture& p : pictures) {
        if (!p.pillowReads) continue;
        SCOPED_TRACE(p.name);
        RgbPicture netpbm;
        RgbPicture pillow;
        ASSERT_TRUE(pcxtoppm(p.pcx, netpbm));
        ASSERT_TRUE(pillowRgb(p.pcx, pillow));
        if (p.name == "netpbm-2-colours")
            EXPECT_FALSE(sameRgb(pillow, netpbm));
        else
            EXPECT_TRUE(sameRgb(pillow, netpbm));
    }
}

}  // namespace
