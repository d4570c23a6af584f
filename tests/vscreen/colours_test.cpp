// A virtual screen's colours: the palette of the first picture loaded, at
// the values its colours arrive as; the layouts that arrive as colour
// indexes; true colour reduced to 256 colours; saved regions carrying the
// palette, as other programs read them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <set>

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

// A true-colour PCX file: red, green and blue planes (and, with 4 planes, a
// fourth of other bytes), each plane line padded by a byte when asked.
std::vector<uint8_t> trueColourFile(int width, int height, const std::vector<Rgb>& pixels,
                                    int planes, Coding coding, bool padded) {
    PcxOptions o;
    o.bitsPerPixel = 8;
    o.planes = planes;
    o.bytesPerLine = width + (padded ? 1 : 0);
    std::vector<uint8_t> raw;
    for (int y = 0; y < height; ++y)
        for (int p = 0; p < planes; ++p)
            for (int x = 0; x < o.bytesPerLine; ++x) {
                const std::size_t i = static_cast<std::size_t>(y * width + std::min(x, width - 1));
                raw.push_back(p < 3 ? pixels[i][static_cast<std::size_t>(p)]
                                    : static_cast<uint8_t>(x * 31 + y));
            }
    std::vector<uint8_t> file = headerBytes(width, height, o);
    const auto coded = codeRuns(raw, static_cast<std::size_t>(o.bytesPerLine), coding);
    file.insert(file.end(), coded.begin(), coded.end());
    return file;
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

// How far a picture reduced on an 8-bit screen at (0, 0) is from its
// source.
struct Reduction {
    int largestError = 0;  // in any channel of any pixel
    double psnr = 0;       // over every channel of every pixel, in dB
    std::size_t valuesUsed = 0;
    std::size_t distinctEntries = 0;  // of the screen's palette
    std::size_t sourceColours = 0;
};

Reduction reductionOf(VirtualScreen& s, const RgbPicture& source) {
    Reduction r;
    const Picture values = screenPicture(s);
    std::set<uint8_t> used;
    std::set<Rgb> colours;
    double squares = 0;
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x) {
            const uint8_t v = values.at(x, y);
            used.insert(v);
            const kam::Rgb c = s.palette()[v];
            const Rgb want = source.at(x, y);
            colours.insert(want);
            for (int k = 0; k < 3; ++k) {
                const int e = std::abs(Rgb{c.r, c.g, c.b}[static_cast<std::size_t>(k)] -
                                       want[static_cast<std::size_t>(k)]);
                r.largestError = std::max(r.largestError, e);
                squares += static_cast<double>(e) * e;
            }
        }
    const double mean = squares / (3.0 * source.width * source.height);
    r.psnr = mean > 0 ? 10 * std::log10(255.0 * 255.0 / mean) : 99;
    r.valuesUsed = used.size();
    std::set<std::array<uint8_t, 3>> entries;
    for (const kam::Rgb& e : s.palette()) entries.insert({e.r, e.g, e.b});
    r.distinctEntries = entries.size();
    r.sourceColours = colours.size();
    return r;
}

// A true-colour picture of more than 256 colours takes all 256 entries of
// the screen, and every pixel stays close to its colour: no channel off by
// more than 64, a PSNR of at least 31 dB.
void expectCloseReduction(VirtualScreen& s, const RgbPicture& source) {
    const Reduction r = reductionOf(s, source);
    EXPECT_LE(r.largestError, 64);
    EXPECT_GE(r.psnr, 31.0);
    if (r.sourceColours > 256) {
        EXPECT_EQ(r.valuesUsed, 256u);
        EXPECT_EQ(r.distinctEntries, 256u);
    } else {
        EXPECT_EQ(r.largestError, 0);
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
        expectCloseReduction(*s, original);
        expectSavedAsShown(*s, kRealWidth, kRealHeight);
    }
}

// Pictures from other projects, and a smooth photo-like picture made by
// ImageMagick (a plasma fractal of a fixed seed).
TEST_F(ScreenColours, RealTrueColourPicturesAreReducedCloseToTheirColours) {
    const fs::path plasma = dir_ / "plasma.pcx";
    ASSERT_TRUE(commandSucceeds("/usr/bin/convert -seed 1 -size 320x240 plasma:fractal -depth 8 " +
                                shellQuoted(dir_ / "plasma.ppm") + " && ppmtopcx -24bit " +
                                shellQuoted(dir_ / "plasma.ppm") + " >" + shellQuoted(plasma) +
                                " 2>/dev/null"));
    std::vector<fs::path> files = {plasma};
    for (const char* name : {"allegro-mask", "sdl2-image-sample"})
        files.push_back(fs::path(KAM_SOURCE_DIR) / "tests/data/real" /
                        (std::string(name) + ".pcx"));
    for (const fs::path& pcx : files) {
        SCOPED_TRACE(pcx.filename().string());
        fs::copy_file(pcx, dir_ / "source.pcx", fs::copy_options::overwrite_existing);
        RgbPicture source;
        ASSERT_TRUE(pcxtoppm(dir_ / "source.pcx", source));
        auto s = screen(source.width + 1, source.height + 1, 8, 1);
        ASSERT_EQ(s->loadPcx(0, 0, pcx.string()), 1);
        expectCloseReduction(*s, source);
    }
}

// True-colour pictures of 2 to 256 colours, of many sizes, runs, plane
// counts and codings, some with a transparent colour: every pixel shows
// exactly its colour.
TEST_F(ScreenColours, TrueColourOfAtMost256ColoursKeepsEveryPixelExactly) {
    std::mt19937 random(24);
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int n = 0; n < 300; ++n) {
        const int colours = 2 + below(255);
        const int width = 1 + below(70);
        const int height = std::max(1 + below(20), (colours + width - 1) / width);
        std::vector<Rgb> palette;
        std::set<Rgb> seen;
        while (static_cast<int>(palette.size()) < colours) {
            const Rgb c = {static_cast<uint8_t>(below(256)), static_cast<uint8_t>(below(256)),
                           static_cast<uint8_t>(below(n % 3 == 0 ? 2 : 256))};
            if (seen.insert(c).second) palette.push_back(c);
        }
        // Runs of one colour; the first `colours` runs are one pixel of
        // each colour, so that every colour is there.
        std::vector<Rgb> pixels;
        for (int run = 0; static_cast<int>(pixels.size()) < width * height; ++run) {
            const Rgb c = run < colours ? palette[static_cast<std::size_t>(run)]
                                        : palette[static_cast<std::size_t>(below(colours))];
            const int length = run < colours ? 1 : 1 + below(n % 2 ? 3 : 40);
            for (int i = 0; i < length && static_cast<int>(pixels.size()) < width * height; ++i)
                pixels.push_back(c);
        }
        const int planes = n % 4 == 1 ? 4 : 3;
        const Coding coding = n % 5 == 2 ? Coding::crossing : Coding::plain;
        const int x = below(9);
        const int y = below(3);
        SCOPED_TRACE("picture " + std::to_string(n) + ": " + std::to_string(colours) +
                     " colours, " + std::to_string(width) + " x " + std::to_string(height) + ", " +
                     std::to_string(planes) + " planes, at " + std::to_string(x) + "," +
                     std::to_string(y));
        const std::string name =
            file("t.pcx", trueColourFile(width, height, pixels, planes, coding, n % 7 == 3));
        // A transparent colour: the entry of a colour taken from a first load.
        int key = kam::kNoKeyColour;
        Rgb hidden{};
        if (n % 6 == 5) {
            auto first = screen(x + width + 1, y + height + 1, 8, 1);
            ASSERT_EQ(first->loadPcx(x, y, name), 1);
            // (Value 16 stands for no transparent colour.)
            const int start = below(width * height);
            for (int i = 0; key == kam::kNoKeyColour && i < width * height; ++i) {
                hidden = pixels[static_cast<std::size_t>((start + i) % (width * height))];
                // The picture's own entry: the first of that colour.
                for (int v = 0; v < 256; ++v)
                    if (first->palette()[static_cast<std::size_t>(v)] ==
                        rgbOf(hidden[0], hidden[1], hidden[2])) {
                        if (v != kam::kNoKeyColour) key = v;
                        break;
                    }
            }
            ASSERT_NE(key, kam::kNoKeyColour);
        }
        auto s = screen(x + width + 1, y + height + 1, 8, 1);
        ASSERT_EQ(s->loadPcx(x, y, name, key), 1);
        const Picture values = screenPicture(*s);
        for (int v = 0; v < height; ++v)
            for (int u = 0; u < width; ++u) {
                const Rgb want = pixels[static_cast<std::size_t>(v * width + u)];
                const uint8_t value = values.at(x + u, y + v);
                if (key != kam::kNoKeyColour && want == hidden) {
                    ASSERT_EQ(value, 255) << "at (" << u << ", " << v << ")";
                    continue;
                }
                const kam::Rgb c = s->palette()[value];
                ASSERT_EQ((Rgb{c.r, c.g, c.b}), want) << "at (" << u << ", " << v << ")";
            }
        EXPECT_EQ(values.at(x + width, y + height), 255);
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

// Every colour goes to its nearest entry exactly (of two equally near, the
// first), whatever the palette: spread, clustered within a few levels,
// holding one colour twice, of one entry.
TEST(Quantise, EveryColourTakesItsNearestEntry) {
    std::mt19937 random(7);
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    constexpr int kWidth = 4096;
    for (int n = 0; n < 40; ++n) {
        const int entries = n == 0 ? 1 : 1 + below(256);
        const int spread = n % 3 == 0 ? 12 : 256;  // clustered or anywhere
        const int base = below(256 - std::min(spread, 255));
        std::vector<kam::Rgb> palette;
        for (int i = 0; i < entries; ++i) {
            if (i > 0 && below(10) == 0) {
                palette.push_back(palette[static_cast<std::size_t>(below(i))]);
                continue;
            }
            palette.push_back(
                rgbOf(base + below(spread), base + below(spread), base + below(spread)));
        }
        // Not diffused: each pixel to its own entry, the nearest for a
        // colour the palette lacks.
        kam::ColourMapper mapper(palette, kWidth, false);
        std::vector<uint8_t> red(kWidth), green(kWidth), blue(kWidth), indexes(kWidth);
        for (int x = 0; x < kWidth; ++x) {
            red[x] = static_cast<uint8_t>(x % 3 ? below(256) : base + below(spread));
            green[x] = static_cast<uint8_t>(x % 3 ? below(256) : base + below(spread));
            blue[x] = static_cast<uint8_t>(x % 3 ? below(256) : base + below(spread));
        }
        mapper.mapRow({red.data(), green.data(), blue.data()}, indexes.data());
        for (int x = 0; x < kWidth; ++x) {
            int best = 0;
            long bestDistance = -1;
            for (int i = 0; i < entries; ++i) {
                const kam::Rgb& e = palette[static_cast<std::size_t>(i)];
                const long d = (e.r - red[x]) * (e.r - red[x]) +
                               (e.g - green[x]) * (e.g - green[x]) +
                               (e.b - blue[x]) * (e.b - blue[x]);
                if (bestDistance < 0 || d < bestDistance) bestDistance = d, best = i;
            }
            ASSERT_EQ(indexes[x], best) << "palette " << n << ", colour " << int{red[x]} << ","
                                        << int{green[x]} << "," << int{blue[x]};
        }
    }
}

// Palettes that repeat colours many times over, as fixed palettes do
// (unused entries left black): every pixel takes the first of the equal
// entries, mapped exactly or with the error diffused, and the exact mapping
// is the nearest entry as nearestEntry finds it.
TEST(Quantise, RepeatedEntriesGiveTheFirstOfThem) {
    std::vector<kam::Rgb> egaThenBlack(kam::kEgaColours.begin(), kam::kEgaColours.end());
    egaThenBlack.resize(256);
    std::vector<kam::Rgb> egaSixteenTimes;
    for (int i = 0; i < 256; ++i)
        egaSixteenTimes.push_back(kam::kEgaColours[static_cast<std::size_t>(i % 16)]);
    std::vector<kam::Rgb> greysTwice;
    for (int i = 0; i < 256; ++i) greysTwice.push_back(rgbOf(i / 2 * 2, i / 2 * 2, i / 2 * 2));
    std::vector<kam::Rgb> whiteFirstThenBlack(256);
    whiteFirstThenBlack[0] = rgbOf(255, 255, 255);
    struct Case {
        const char* what;
        std::vector<kam::Rgb> palette;
    };
    const Case cases[] = {
        {"all black", std::vector<kam::Rgb>(256)},
        {"16 colours, then 240 black", egaThenBlack},
        {"16 colours 16 times over", egaSixteenTimes},
        {"greys, each twice", greysTwice},
        {"white, then 255 black", whiteFirstThenBlack},
    };
    std::mt19937 random(11);
    constexpr int kWidth = 2048;
    constexpr int kRows = 8;
    std::vector<uint8_t> red(kWidth), green(kWidth), blue(kWidth), indexes(kWidth);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first index of each entry's colour.
        std::vector<std::size_t> first(c.palette.size());
        for (std::size_t i = 0; i < c.palette.size(); ++i)
            first[i] = static_cast<std::size_t>(
                std::find(c.palette.begin(), c.palette.end(), c.palette[i]) - c.palette.begin());
        for (const bool diffuse : {false, true}) {
            SCOPED_TRACE(diffuse ? "diffused" : "exact");
            kam::ColourMapper mapper(c.palette, kWidth, diffuse);
            for (int y = 0; y < kRows; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    red[x] = static_cast<uint8_t>(random());
                    green[x] = static_cast<uint8_t>(random());
                    blue[x] = static_cast<uint8_t>(random());
                }
                mapper.mapRow({red.data(), green.data(), blue.data()}, indexes.data());
                for (int x = 0; x < kWidth; ++x) {
                    ASSERT_EQ(indexes[x], first[indexes[x]]) << "row " << y << ", column " << x;
                    if (diffuse) continue;
                    const kam::Rgb colour = rgbOf(red[x], green[x], blue[x]);
                    ASSERT_EQ(indexes[x], kam::nearestEntry(c.palette, colour))
                        << "row " << y << ", column " << x;
                }
            }
        }
    }
}

TEST(Quantise, AGradientOfManyColoursGetsTwoHundredAndFiftySixWithoutBands) {
    // A horizontal ramp of 1024 steps in red over blue: each palette entry
    // is the mean of its group, and the diffused error keeps the mean of
    // every column close to the ramp's.
    constexpr int kWidth = 1024;
    constexpr int kRows = 16;
    std::vector<uint8_t> red(kWidth);
    std::vector<uint8_t> green(kWidth);
    std::vector<uint8_t> blue(kWidth);
    auto rowOf = [&](int y) {
        for (int x = 0; x < kWidth; ++x) {
            red[x] = static_cast<uint8_t>(x / 4);
            green[x] = static_cast<uint8_t>(y * 8);
            blue[x] = static_cast<uint8_t>(255 - x / 4);
        }
    };
    kam::ColourCounter counter;
    for (int y = 0; y < kRows; ++y) {
        rowOf(y);
        counter.addRow({red.data(), green.data(), blue.data()}, kWidth);
    }
    const std::vector<kam::Rgb> palette = counter.choosePalette();
    ASSERT_EQ(palette.size(), 256u);
    kam::ColourMapper mapper(palette, kWidth);
    std::vector<long> columnRed(kWidth / 32, 0);
    std::vector<uint8_t> indexes(kWidth);
    for (int y = 0; y < kRows; ++y) {
        rowOf(y);
        mapper.mapRow({red.data(), green.data(), blue.data()}, indexes.data());
        for (int x = 0; x < kWidth; ++x)
            columnRed[static_cast<std::size_t>(x / 32)] += palette[indexes[x]].r;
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
