// Every way a picture goes into the virtual screen gives the same pixels:
// each source layout into each screen depth, by the direct path and the
// converted one (off a byte boundary, with a transparent colour), with and
// without a graphics mode of fewer colours in force, against a model of
// what each pixel becomes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "convert/halftone.h"
#include "platform/graphics.h"
#include "screen_support.h"
#include "support/fixtures.h"
#include "vscreen/vscreen.h"

namespace kamtest {
namespace {

struct Format {
    const char* name;
    int bits;
    int planes;
    int colours() const { return 1 << (bits * planes); }
};

const Format kSources[] = {{"1x1", 1, 1}, {"1x2", 1, 2}, {"1x3", 1, 3}, {"1x4", 1, 4},
                           {"2x1", 2, 1}, {"4x1", 4, 1}, {"8x1", 8, 1}};
const Format kScreens[] = {{"1x1", 1, 1}, {"1x2", 1, 2}, {"1x3", 1, 3},
                           {"1x4", 1, 4}, {"2x1", 2, 1}, {"8x1", 8, 1}};

struct Mode {
    const char* name;
    std::optional<kam::GraphicsMode> mode;
    int colours;  // 0: no mode in force
};
const Mode kModes[] = {{"no mode", std::nullopt, 0},
                       {"16-colour mode", kam::GraphicsMode::vga640x480, 16},
                       {"2-colour mode", kam::GraphicsMode::herc720x348, 2},
                       {"256-colour mode", kam::GraphicsMode::vga640x480x256, 256}};

// What source value v at screen position (X, Y) becomes. A picture whose
// layout holds no more colours than the screen arrives as its values (on a
// 16-colour screen black and white as 0 and 15, and 2-bit values times
// five); one of more colours is reduced through the halftone patterns to
// the screen's colours, or to the mode's when it has fewer.
int model(const Format& source, const Format& screen, int modeColours, int v, int X, int Y) {
    const int sourceColours = source.colours();
    const int screenColours = screen.colours();
    if (sourceColours <= screenColours) {
        if (screenColours == 16 && source.bits == 1 && source.planes == 1) return v * 15;
        if (screenColours == 16 && source.bits == 2) return v * 5;
        return v;
    }
    const int target = modeColours > 0 && modeColours < screenColours ? modeColours : screenColours;
    const int sourceMax = sourceColours - 1;
    const int targetMax = target - 1;
    const int level = v / (sourceMax / targetMax);
    // The pattern of the source value's place on the 16-colour ramp.
    const int pattern = sourceMax < 15 ? v * (15 / sourceMax) : v / (sourceMax / 15);
    return kam::halftoneBit(pattern, X, Y) ? level : std::min(level + 1, targetMax);
}

// The picture's file in its layout (8-bit ones without a palette: they load
// in greys, with a warning).
std::vector<uint8_t> fileOf(const Picture& picture, const Format& f) {
    if (f.bits == 1) {
        PcxOptions o;
        o.planes = f.planes;
        o.paletteSeed = 30;
        return pcxFile(picture, o);
    }
    return pcxFileOneplane(picture, f.bits);
}

class LoadPaths : public ::testing::Test {
protected:
    void TearDown() override { kam::closegraph(); }
    ScratchDir dir_;
};

TEST_F(LoadPaths, EveryLayoutArrivesAtEveryDepthAsTheModelHasIt) {
    constexpr int kWidth = 21;
    constexpr int kHeight = 9;
    constexpr int kScreenWidth = 40;
    constexpr int kScreenHeight = 14;
    constexpr int kTop = 3;
    int cases = 0;
    for (const Mode& mode : kModes) {
        if (mode.mode)
            kam::initgraph(*mode.mode);
        else
            kam::closegraph();
        for (const Format& source : kSources) {
            Picture picture = randomPicture(kWidth, kHeight, 7);
            Picture values = runsPicture(kWidth, kHeight, 11);
            for (std::size_t i = 0; i < picture.pixels.size(); ++i)
                picture.pixels[i] = static_cast<uint8_t>(
                    (picture.pixels[i] * 16 + values.pixels[i]) % source.colours());
            writeFile(dir_ / "p.pcx", fileOf(picture, source));
            for (const Format& screen : kScreens)
                for (int x : {0, 1, 8})
                    for (bool keyed : {false, true}) {
                        const bool fits = source.colours() <= screen.colours();
                        // The value source colour 1 arrives as, or 0 where
                        // colours are reduced: a value the picture holds.
                        const int key = !keyed ? kam::kNoKeyColour
                                        : fits ? model(source, screen, mode.colours, 1, 0, 0)
                                               : 0;
                        SCOPED_TRACE(std::string(mode.name) + ", " + source.name + " picture, " +
                                     screen.name + " screen, x " + std::to_string(x) + ", key " +
                                     std::to_string(key));
                        kam::VirtualScreen s(kScreenWidth, kScreenHeight, (dir_ / "work").string(),
                                             screenRect(0, 0, 39, 13), screen.bits, screen.planes);
                        ASSERT_EQ(s.open(), 1);
                        ASSERT_EQ(s.fill(), 1);
                        // A background of every value the screen holds.
                        Picture background = randomPicture(kScreenWidth, kScreenHeight, 3);
                        for (auto& v : background.pixels)
                            v = static_cast<uint8_t>(v * 37 % screen.colours());
                        for (int y = 0; y < kScreenHeight; ++y) {
                            kam::Bitmap* page = s.readPage(y / s.pageRows());
                            ASSERT_NE(page, nullptr);
                            for (int u = 0; u < kScreenWidth; ++u)
                                kam::putPixel(*page,
                                              kam::Point(static_cast<int16_t>(u),
                                                         static_cast<int16_t>(y % s.pageRows())),
                                              background.at(u, y), screen.bits, screen.planes);
                            ASSERT_EQ(s.writePage(y / s.pageRows()), 1);
                        }
                        kam::Error error;
                        ASSERT_EQ(s.loadPcx(x, kTop, (dir_ / "p.pcx").string(), key, &error), 1)
                            << kam::errorText(error);
                        ASSERT_EQ(s.size(), kam::Point(kScreenWidth, kScreenHeight));
                        const Picture got = screenPicture(s);
                        for (int Y = 0; Y < kScreenHeight; ++Y)
                            for (int X = 0; X < kScreenWidth; ++X) {
                                int want = background.at(X, Y);
                                if (X >= x && X < x + kWidth && Y >= kTop && Y < kTop + kHeight) {
                                    const int v = model(source, screen, mode.colours,
                                                        picture.at(X - x, Y - kTop), X, Y);
                                    if (v != key) want = v;
                                }
                                ASSERT_EQ(got.at(X, Y), want) << "at (" << X << ", " << Y << ")";
                            }
                        ++cases;
                    }
        }
    }
    EXPECT_EQ(cases, 4 * 7 * 6 * 3 * 2);
}

}  // namespace
}  // namespace kamtest
