// A virtual screen's colours: the palette of the first picture loaded, at
// the values its colours arrive as; the layouts that arrive as colour
// indexes; true colour reduced to 256 colours; saved regions carrying the
// palette, as other programs read them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "pcx/palette.h"
#include "screen_support.h"
#include "support/fixtures.h"
#include "support/realpictures.h"
#include "vscreen/quantise.h"
#include "vscreen/vscreen.h"

namespace kamtest {
namespace {

using kam::VirtualScreen;

kam::Rgb rgbOf(int r, int g, int b) {
    return {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
}

class ScreenColours : public ::testing::Test {
protected:
    std::string file(const std::string& name, const std::vector<uint8_t>& bytes) {
        writeFile(dir_ / name, bytes);
        return (dir_ / name).string();
    }
    std::unique_ptr<VirtualScreen> screen(int w, int h, int bits, int planes) {
        auto s = std::make_unique<VirtualScreen>(w, h, (dir_ / "work").string(),
                                                 screenRect(0, 0, 639, 479), bits, planes);
        EXPECT_EQ(s->open(), 1);
        EXPECT_EQ(s->fill(), 1);
        return s;
    }
    // The picture pcxtoppm makes of a region saved from the screen, against
    // the screen's own pixels through its palette.
    void expectSavedAsShown(VirtualScreen& s, int w, int h) {
        const std::string saved = (dir_ / "saved.pcx").string();
        ASSERT_EQ(s.savePcx(screenRect(0, 0, w - 1, h - 1), saved), 1);
        RgbPicture netpbm;
        ASSERT_TRUE(pcxtoppm(saved, netpbm));
        const Picture values = screenPicture(s);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const kam::Rgb c = s.palette()[values.at(x, y)];
                ASSERT_EQ(netpbm.at(x, y), (Rgb{c.r, c.g, c.b})) << "at (" << x << ", " << y << ")";
            }
    }

    ScratchDir dir_;
};

TEST_F(ScreenColours, AFreshScreenHasTheDefaultColoursOfItsDepth) {
    EXPECT_EQ(screen(8, 2, 1, 4)->palette().size(), 16u);
    EXPECT_EQ(screen(8, 2, 1, 1)->palette(),
              (std::vector<kam::Rgb>{rgbOf(0, 0, 0), rgbOf(255, 255, 255)}));
    const auto eight = screen(8, 2, 8, 1);
    EXPECT_EQ(eight->palette().size(), 256u);
    EXPECT_FALSE(eight->hasOwnPalette());
}

TEST_F(ScreenColours, FourBitsPackedArriveAsTheColourIndexesOfTheSameFourPlanePicture) {
    const Picture picture = randomPicture(29, 9, 4);
    auto packed = screen(64, 16, 1, 4);
    ASSERT_EQ(packed->loadPcx(8, 3, file("packed.pcx", pcxFileOneplane(picture, 4))), 1);
    auto planar = screen(64, 16, 1, 4);
    ASSERT_EQ(planar->loadPcx(8, 3, file("planar.pcx", pcxFile(picture))), 1);
    EXPECT_EQ(screenPicture(*packed).pixels, screenPicture(*planar).pixels);
    EXPECT_EQ(packed->palette(), planar->palette());
    EXPECT_TRUE(packed->hasOwnPalette());
}

TEST_F(ScreenColours, TheFirstPictureBringsItsPaletteAndSavedRegionsCarryIt) {
    ScratchDir writers;
    std::vector<RealPicture> pictures;
    ASSERT_TRUE(writeRealPictures(writers, pictures));
    for (const RealPicture& p : pictures) {
        const bool trueColour = kam::isTrueColourLayout(p.bitsPerPixel, p.planes);
        const bool eightBit = p.bitsPerPixel == 8;
        SCOPED_TRACE(p.name);
        auto s = eightBit ? screen(kRealWidth + 1, kRealHeight + 1, 8, 1)
                          : screen(kRealWidth + 1, kRealHeight + 1, 1, 4);
        kam::Error error;
        ASSERT_EQ(s->loadPcx(0, 0, p.pcx.string(), kam::kNoKeyColour, &error), 1)
            << kam::errorText(error);
        EXPECT_EQ(error.code, kam::ErrorCode::none);
        EXPECT_TRUE(s->hasOwnPalette());
        if (trueColour) continue;  // see the next test
        // Every pixel shows netpbm's colour.
        RgbPicture netpbm;
        ASSERT_TRUE(pcxtoppm(p.pcx, netpbm));
        const Picture values = screenPicture(*s);
        for (int y = 0; y < kRealHeight; ++y)
            for (int x = 0; x < kRealWidth; ++x) {
                const kam::Rgb c = s->palette()[values.at(x, y)];
                ASSERT_EQ(netpbm.at(x, y), (Rgb{c.r, c.g, c.b})) << "at (" << x << ", " << y << ")";
            }
        expectSavedAsShown(*s, kRealWidth, kRealHeight);
    }
}

TEST_F(ScreenColours, TrueColourIsReducedToTheScreensColoursCloseToTheOriginal) {
    ScratchDir writers;
    std::vector<RealPicture> pictures;
    ASSERT_TRUE(writeRealPictures(writers, pictures));
    for (const RealPicture& p : pictures) {
        if (!kam::isTrueColourLayout(p.bitsPerPixel, p.planes)) continue;
        SCOPED_TRACE(p.name);
        auto s = screen(kRealWidth + 1, kRealHeight + 1, 8, 1);
        ASSERT_EQ(s->loadPcx(0, 0, p.pcx.string()), 1);
        // The gradient has more than 256 colours: the screen's are chosen
        // for it and each pixel comes out close to its own (a fourth plane
        // is not colour and is left out).
        RgbPicture original;
        ASSERT_TRUE(parsePpm(readFile(writers / "gradient.ppm"), original));
        const Picture values = screenPicture(*s);
        long long error = 0;
        for (int y = 0; y < kRealHeight; ++y)
            for (int x = 0; x < kRealWidth; ++x) {
                const kam::Rgb c = s->palette()[values.at(x, y)];
                const Rgb want = original.at(x, y);
                error += std::abs(c.r - want[0]) + std::abs(c.g - want[1]) + std::abs(c.b - want[2]);
            }
        const double mean = static_cast<double>(error) / (3.0 * kRealWidth * kRealHeight);
        EXPECT_LE(mean, 8.0);
        expectSavedAsShown(*s, kRealWidth, kRealHeight);
    }
}

TEST_F(ScreenColours, TrueColourWithFewColoursKeepsThemExactly) {
    // A 24-bit picture of 5 colours, written by netpbm.
    const Picture picture = randomPicture(17, 5, 9);
    std::vector<uint8_t> ppm = {'P', '6', '\n', '1', '7', ' ', '5', '\n', '2', '5', '5', '\n'};
    const Rgb colours[5] = {{10, 20, 30}, {200, 100, 50}, {0, 0, 0}, {255, 255, 255}, {7, 8, 9}};
    for (uint8_t v : picture.pixels) {
        const Rgb& c = colours[v % 5];
        ppm.insert(ppm.end(), c.begin(), c.end());
    }
    writeFile(dir_ / "few.ppm", ppm);
    ASSERT_TRUE(commandSucceeds("ppmtopcx -24bit " + shellQuoted(dir_ / "few.ppm") + " >" +
                                shellQuoted(dir_ / "few.pcx") + " 2>/dev/null"));
    auto s = screen(40, 8, 8, 1);
    ASSERT_EQ(s->loadPcx(3, 1, (dir_ / "few.pcx").string()), 1);
    const Picture values = screenPicture(*s);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 17; ++x) {
            const kam::Rgb c = s->palette()[values.at(x + 3, y + 1)];
            ASSERT_EQ((Rgb{c.r, c.g, c.b}), colours[picture.at(x, y) % 5]);
        }
}

TEST_F(ScreenColours, ALaterPictureKeepsTheFirstOnesPaletteAndACallersPaletteWins) {
    const Picture picture = randomPicture(16, 4, 2);
    PcxOptions first;
    first.paletteSeed = 1;
    PcxOptions second;
    second.paletteSeed = 100;
    auto s = screen(40, 10, 1, 4);
    ASSERT_EQ(s->loadPcx(0, 0, file("a.pcx", pcxFile(picture, first))), 1);
    const std::vector<kam::Rgb> taken = s->palette();
    EXPECT_EQ(taken[0], rgbOf(1, 2, 3));
    ASSERT_EQ(s->loadPcx(16, 0, file("b.pcx", pcxFile(picture, second))), 1);
    EXPECT_EQ(s->palette(), taken);

    auto own = screen(40, 10, 1, 4);
    own->setPalette({rgbOf(9, 9, 9)});
    ASSERT_EQ(own->loadPcx(0, 0, file("a.pcx", pcxFile(picture, first))), 1);
    EXPECT_EQ(own->palette()[0], rgbOf(9, 9, 9));
    EXPECT_EQ(own->palette()[1], kam::kEgaColours[1]);
}

TEST_F(ScreenColours, BlackAndWhiteAndTwoBitColoursLandWhereTheirValuesGo) {
    // A black-and-white picture arrives as 0 and 15, a 2-bit one as 0, 5,
    // 10 and 15: the palette follows.
    const Picture mono = randomPicture(16, 3, 5);
    Picture bits = mono;
    for (auto& v : bits.pixels) v &= 1;
    PcxOptions o;
    o.planes = 1;
    o.paletteSeed = 40;
    auto s = screen(40, 8, 1, 4);
    ASSERT_EQ(s->loadPcx(0, 0, file("m.pcx", pcxFile(bits, o))), 1);
    EXPECT_EQ(s->palette()[0], rgbOf(40, 41, 42));
    EXPECT_EQ(s->palette()[15], rgbOf(43, 44, 45));
    EXPECT_EQ(s->palette()[1], kam::kEgaColours[1]);

    Picture four = mono;
    for (auto& v : four.pixels) v &= 3;
    std::vector<uint8_t> cga = pcxFileOneplane(four, 2);
    for (int i = 0; i < 12; ++i) cga[16 + i] = static_cast<uint8_t>(200 + i);
    auto t = screen(40, 8, 1, 4);
    ASSERT_EQ(t->loadPcx(0, 0, file("c.pcx", cga)), 1);
    EXPECT_EQ(t->palette()[5], rgbOf(203, 204, 205));
    EXPECT_EQ(t->palette()[15], rgbOf(209, 210, 211));
}

TEST_F(ScreenColours, AnEightBitPictureWithoutItsPaletteIsShownInGreysAndSaysSo) {
    const Picture grey = randomPicture(12, 3, 1);
    auto s = screen(20, 5, 8, 1);
    kam::Error error;
    ASSERT_EQ(s->loadPcx(0, 0, file("g.pcx", pcxFileOneplane(grey, 8)), kam::kNoKeyColour, &error),
              1);
    EXPECT_EQ(error.code, kam::ErrorCode::noPalette);
    EXPECT_EQ(s->palette()[200], rgbOf(200, 200, 200));
}

TEST_F(ScreenColours, TrueColourNeedsAnEightBitScreen) {
    ScratchDir writers;
    std::vector<RealPicture> pictures;
    ASSERT_TRUE(writeRealPictures(writers, pictures));
    auto s = screen(64, 32, 1, 4);
    kam::Error error;
    EXPECT_EQ(s->loadPcx(0, 0, (writers / "netpbm-24-bit.pcx").string(), kam::kNoKeyColour, &error),
              0);
    EXPECT_EQ(error.code, kam::ErrorCode::trueColourNeedsEightBits);
}

TEST(Quantise, AGradientOfManyColoursGetsTwoHundredAndFiftySixWithoutBands) {
    // A horizontal ramp of 1024 steps in red over blue: each palette entry
    // is the mean of its box, and the diffused error keeps the mean of
    // every column close to the ramp's.
    constexpr int kWidth = 1024;
    constexpr int kRows = 16;
    std::vector<uint8_t> row(kWidth * 3);
    kam::ColourCounter counter;
    for (int y = 0; y < kRows; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            row[3 * x] = static_cast<uint8_t>(x / 4);
            row[3 * x + 1] = static_cast<uint8_t>(y * 8);
            row[3 * x + 2] = static_cast<uint8_t>(255 - x / 4);
        }
        counter.addRow(row.data(), kWidth);
    }
    const std::vector<kam::Rgb> palette = counter.choosePalette();
    ASSERT_EQ(palette.size(), 256u);
    kam::ColourMapper mapper(palette, kWidth);
    std::vector<long> columnRed(kWidth / 32, 0);
    std::vector<uint8_t> indexes(kWidth);
    for (int y = 0; y < kRows; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            row[3 * x] = static_cast<uint8_t>(x / 4);
            row[3 * x + 1] = static_cast<uint8_t>(y * 8);
            row[3 * x + 2] = static_cast<uint8_t>(255 - x / 4);
        }
        mapper.mapRow(row.data(), indexes.data());
        for (int x = 0; x < kWidth; ++x) columnRed[static_cast<std::size_t>(x / 32)] += palette[indexes[x]].r;
    }
    // Each band of 32 columns averages within 2 levels of the ramp there.
    for (std::size_t b = 0; b < columnRed.size(); ++b) {
        const double mean = static_cast<double>(columnRed[b]) / (32.0 * kRows);
        const double want = (static_cast<double>(b) * 32 + 15.5) / 4;
        EXPECT_NEAR(mean, want, 2.0) << "columns " << b * 32;
    }
}

}  // namespace
}  // namespace kamtest
