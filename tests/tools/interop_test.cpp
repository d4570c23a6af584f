// Pictures exchanged with real programs: netpbm (ppmtopcx, pcxtoppm) writes
// the 16-colour sources and reads the results, Pillow reads the results and
// the rendered PNGs and writes black-and-white sources. These programs are
// part of the project's setup: when one is missing the tests fail. The
// netpbm helpers are in the test fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/halftone.h"
#include "support/fixtures.h"

namespace {

using namespace kamtest;
using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;

constexpr Rgb kBlack = {0x00, 0x00, 0x00};
constexpr Rgb kWhite = {0xFF, 0xFF, 0xFF};

// ---- netpbm -----------------------------------------------------------------

// ---- Pillow -------------------------------------------------------------------

// A black-and-white PCX written by Pillow (which pads plane lines to an even
// byte count); `white` holds 1 for white, 0 for black.
AssertionResult makePillowMonoSource(const ScratchDir& dir, const Picture& white, fs::path& pcx) {
    const fs::path pbm = dir / "mono.pbm";
    pcx = dir / "mono.pcx";
    const std::string head =
        "P4\n" + std::to_string(white.width) + " " + std::to_string(white.height) + "\n";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    const int rowBytes = (white.width + 7) / 8;
    for (int y = 0; y < white.height; ++y)
        for (int k = 0; k < rowBytes; ++k) {
            uint8_t byte = 0;
            for (int bit = 0; bit < 8; ++bit) {
                const int x = 8 * k + bit;
                if (x < white.width && !white.at(x, y)) byte |= static_cast<uint8_t>(0x80 >> bit);
            }
            bytes.push_back(byte);  // in PBM a set bit is black
        }
    writeFile(pbm, bytes);
    return commandSucceeds(std::string(kPython) +
                           " -c 'import sys; from PIL import Image; "
                           "im = Image.open(sys.argv[1]); assert im.mode == \"1\"; "
                           "im.save(sys.argv[2], \"PCX\")' " +
                           shellQuoted(pbm) + " " + shellQuoted(pcx));
}

// ---- kam ----------------------------------------------------------------------

// A "color.sys" template whose palette makes entry 0 black and entries 1 and
// 15 white, so that readers colouring a 1-plane picture by entries 0 and 1,
// or a 16-colour one by its palette, show black and white.
void writeBlackWhiteTemplate(const ScratchDir& dir) {
    std::vector<uint8_t> t(128, 0);
    t[0] = 10;  // PCX marker
    t[1] = 5;   // version with palette
    t[2] = 1;   // run-length coded
    for (int i = 1; i < 16; ++i) {
        const Rgb c =
            (i == 1 || i == 15) ? kWhite : Rgb{uint8_t(16 * i), 0x40, uint8_t(255 - 16 * i)};
        std::copy(c.begin(), c.end(), t.begin() + 16 + 3 * i);
    }
    t[68] = 1;
    writeFile(dir / "color.sys", t);
}

AssertionResult runKam(const ScratchDir& dir, const fs::path& source, const fs::path& result) {
    return commandSucceeds("cd " + shellQuoted(dir.path()) + " && " + shellQuoted(kamPath()) + " " +
                           shellQuoted(source) + " " + shellQuoted(result));
}

// Checks the black-and-white header fields readers lay the picture out by.
AssertionResult checkMonoHeader(const fs::path& result, int width, int height) {
    DecodedPcx d;
    if (!decodePcx(readFile(result), d)) return AssertionFailure() << "result does not decode";
    const int m = (width + 7) / 8;
    if (d.header[0] != 10 || d.header[2] != 1 || d.header[3] != 1 || d.planes != 1 ||
        d.width != width || d.height != height || d.bytesPerLine != m)
        return AssertionFailure() << "result header: marker " << int(d.header[0]) << ", encoding "
                                  << int(d.header[2]) << ", " << int(d.header[3]) << " bpp, "
                                  << d.planes << " planes, " << d.width << "x" << d.height
                                  << ", bytesPerLine " << d.bytesPerLine << " (want " << m << ")";
    return AssertionSuccess();
}

// Compares a reader's RGB picture with the expected black-and-white one
// (1 white, 0 black), `clear` and `set` being the colours the reader gives
// a black and a white pixel.
AssertionResult sameMono(const RgbPicture& got, const Picture& white, Rgb clear, Rgb set) {
    if (got.width != white.width || got.height != white.height)
        return AssertionFailure() << "reader sees " << got.width << "x" << got.height << ", not "
                                  << white.width << "x" << white.height;
    int wrong = 0;
    std::ostringstream first;
    for (int y = 0; y < white.height; ++y)
        for (int x = 0; x < white.width; ++x) {
            const Rgb want = white.at(x, y) ? set : clear;
            if (got.at(x, y) != want && wrong++ == 0)
                first << "(" << x << ", " << y << ") is " << rgbText(got.at(x, y)) << ", want "
                      << rgbText(want);
        }
    if (wrong) return AssertionFailure() << wrong << " pixels differ, first " << first.str();
    return AssertionSuccess();
}

struct NetpbmCase {
    int width;
    int height;
    bool withTemplate;  // a black-and-white "color.sys" in the current directory
};

std::string caseName(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// ---- Tests --------------------------------------------------------------------

// Widths cover a single pixel, partial last bytes and odd byte counts per
// plane line (1, 13 and 81 bytes); heights cover every halftone row. ppmtopcx
// writes bytesPerLine = (width + 7) / 8 for 4 planes, without padding.
const NetpbmCase kNetpbmCases[] = {
    {1, 19, false}, {13, 9, true}, {100, 17, false}, {333, 41, true}, {641, 12, false},
};

TEST(Interop, NetpbmSourcesConvertExactly) {
    unsigned seed = 1;
    for (const NetpbmCase& c : kNetpbmCases) {
        SCOPED_TRACE(caseName(c.width, c.height) + (c.withTemplate ? " with color.sys" : ""));
        ScratchDir dir;
        NetpbmSource source;
        ASSERT_TRUE(makeNetpbmSource(dir, randomPicture(c.width, c.height, seed++), source));
        SCOPED_TRACE("netpbm bytesPerLine " + std::to_string(source.bytesPerLine));
        if (c.withTemplate) writeBlackWhiteTemplate(dir);

        const fs::path result = dir / "result.pcx";
        ASSERT_TRUE(runKam(dir, source.pcx, result));
        ASSERT_TRUE(checkMonoHeader(result, c.width, c.height));

        // pcxtoppm colours a 1-plane picture by palette entries 0 and 1: the
        // template's black and white, or else the source's own entries.
        const Rgb clear = c.withTemplate ? kBlack : paletteEntry(source.header, 0);
        const Rgb set = c.withTemplate ? kWhite : paletteEntry(source.header, 1);
        ASSERT_NE(clear, set) << "netpbm's palette cannot tell black from white";
        RgbPicture seen;
        ASSERT_TRUE(pcxtoppm(result, seen));
        EXPECT_TRUE(
            sameMono(seen, expectedMono(source.indexes, kam::kDefaultHalftoneTable), clear, set));
    }
}

TEST(Interop, PillowReadsResultsExactly) {
    unsigned seed = 100;
    for (const NetpbmCase& c : kNetpbmCases) {
        SCOPED_TRACE(caseName(c.width, c.height));
        ScratchDir dir;
        NetpbmSource source;
        ASSERT_TRUE(makeNetpbmSource(dir, randomPicture(c.width, c.height, seed++), source));
        const fs::path result = dir / "result.pcx";
        ASSERT_TRUE(runKam(dir, source.pcx, result));

        PillowPicture seen;
        ASSERT_TRUE(pillowRead(result, "L", seen));
        EXPECT_EQ(seen.format, "PCX");
        EXPECT_EQ(seen.mode, "1");
        ASSERT_EQ(seen.width, c.width);
        ASSERT_EQ(seen.height, c.height);
        ASSERT_EQ(seen.data.size(), static_cast<std::size_t>(c.width) * c.height);
        const Picture want = expectedMono(source.indexes, kam::kDefaultHalftoneTable);
        int wrong = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const uint8_t got = seen.data[static_cast<std::size_t>(y) * c.width + x];
                const uint8_t expect = want.at(x, y) ? 255 : 0;
                if (got != expect && wrong++ < 5)
                    ADD_FAILURE() << "Pillow sees (" << x << ", " << y << ") as " << int(got)
                                  << ", want " << int(expect);
            }
        EXPECT_EQ(wrong, 0);
    }
}

// Pillow writes black-and-white PCX only as 1 bit in 1 plane (its 16-colour
// pictures are 8 bits in 1 plane), so 16-colour sources come from netpbm
// alone; Pillow's black-and-white files, padded to an even byte count per
// line, serve as sources of the expansion.
struct ExpandCase {
    const char* what;
    int width;
    int height;
    bool fromPillow;  // else a kam result of a netpbm source
};

TEST(Interop, ExpandedPicturesReadBackAsBlackAndWhite) {
    const ExpandCase cases[] = {
        {"kam result", 100, 17, false},   {"kam result", 333, 10, false},
        {"Pillow picture", 1, 5, true},   {"Pillow picture", 100, 11, true},
        {"Pillow picture", 193, 9, true},
    };
    kam::resetHalftoneTable();
    unsigned seed = 200;
    for (const ExpandCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + caseName(c.width, c.height));
        ScratchDir dir;
        fs::path mono;
        Picture white;
        if (c.fromPillow) {
            white = randomPicture(c.width, c.height, seed++);
            for (auto& px : white.pixels) px = px >= 8;
            ASSERT_TRUE(makePillowMonoSource(dir, white, mono));
            DecodedPcx d;
            ASSERT_TRUE(decodePcx(readFile(mono), d));
            ASSERT_EQ(d.planes, 1);
            SCOPED_TRACE("Pillow bytesPerLine " + std::to_string(d.bytesPerLine));
            ASSERT_EQ(d.picture.pixels, white.pixels) << "Pillow wrote another picture";
        } else {
            NetpbmSource source;
            ASSERT_TRUE(makeNetpbmSource(dir, randomPicture(c.width, c.height, seed++), source));
            mono = dir / "result.pcx";
            ASSERT_TRUE(runKam(dir, source.pcx, mono));
            white = expectedMono(source.indexes, kam::kDefaultHalftoneTable);
        }

        writeBlackWhiteTemplate(dir);
        dir.chdir();  // the expansion reads "color.sys" from here
        const fs::path colour = dir / "expanded.pcx";
        kam::Error error;
        ASSERT_EQ(kam::expandToColour(mono.string(), colour.string(), &error), 1)
            << kam::errorText(error);

        DecodedPcx d;
        ASSERT_TRUE(decodePcx(readFile(colour), d));
        EXPECT_EQ(d.planes, 4);
        EXPECT_EQ(d.bytesPerLine, (c.width + 7) / 8);

        RgbPicture seen;
        ASSERT_TRUE(pcxtoppm(colour, seen));
        EXPECT_TRUE(sameMono(seen, white, kBlack, kWhite)) << "as pcxtoppm sees it";

        PillowPicture indexes;
        ASSERT_TRUE(pillowRead(colour, "raw", indexes));
        EXPECT_EQ(indexes.mode, "P");
        ASSERT_EQ(indexes.width, c.width);
        ASSERT_EQ(indexes.height, c.height);
        std::vector<uint8_t> want;
        for (uint8_t px : white.pixels) want.push_back(px ? 15 : 0);
        EXPECT_EQ(indexes.data, want) << "colour indexes as Pillow sees them";
    }
}

enum class PngSource { netpbmColour, kamResult, pillowMono, blankPalette };

struct PngCase {
    const char* what;
    PngSource source;
    int width;
    int height;
};

TEST(Interop, Pcx2pngRendersWhatOtherReadersSee) {
    const PngCase cases[] = {
        {"netpbm 16-colour picture", PngSource::netpbmColour, 100, 13},
        {"kam result", PngSource::kamResult, 100, 13},
        {"Pillow black-and-white picture", PngSource::pillowMono, 100, 13},
        {"16-colour picture with a blank palette", PngSource::blankPalette, 37, 6},
    };
    unsigned seed = 300;
    for (const PngCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        fs::path pcx;
        RgbPicture want{c.width, c.height, {}};
        auto putPixel = [&](const Rgb& rgb) {
            want.rgb.insert(want.rgb.end(), rgb.begin(), rgb.end());
        };
        const Picture picture = randomPicture(c.width, c.height, seed++);

        switch (c.source) {
            case PngSource::netpbmColour: {
                // The file's own palette holds the colours the pixels were given.
                NetpbmSource source;
                ASSERT_TRUE(makeNetpbmSource(dir, picture, source));
                pcx = source.pcx;
                for (uint8_t px : picture.pixels) putPixel(kEgaColours[px]);
                break;
            }
            case PngSource::kamResult: {
                NetpbmSource source;
                ASSERT_TRUE(makeNetpbmSource(dir, picture, source));
                pcx = dir / "result.pcx";
                ASSERT_TRUE(runKam(dir, source.pcx, pcx));
                // Without a template the result keeps the source's palette,
                // and its entries 0 and 1 are the colours of its clear and
                // set bits, as netpbm shows them.
                const std::vector<uint8_t> header = readFile(pcx);
                const Rgb clear = paletteEntry(header, 0);
                const Rgb set = paletteEntry(header, 1);
                EXPECT_NE(clear, set);
                for (uint8_t px : expectedMono(source.indexes, kam::kDefaultHalftoneTable).pixels)
                    putPixel(px ? set : clear);
                break;
            }
            case PngSource::pillowMono: {
                Picture white = picture;
                for (auto& px : white.pixels) px = px & 1;
                ASSERT_TRUE(makePillowMonoSource(dir, white, pcx));
                for (uint8_t px : white.pixels) putPixel(px ? kWhite : kBlack);
                break;
            }
            case PngSource::blankPalette: {
                // An all-zero palette stands for the EGA colours.
                std::vector<uint8_t> file = pcxFile(picture);
                std::fill(file.begin() + 16, file.begin() + 64, 0);
                pcx = dir / "blank.pcx";
                writeFile(pcx, file);
                for (uint8_t px : picture.pixels) putPixel(kEgaColours[px]);
                break;
            }
        }

        const fs::path png = dir / "picture.png";
        ASSERT_TRUE(commandSucceeds(shellQuoted(PCX2PNG_EXECUTABLE) + " " + shellQuoted(pcx) + " " +
                                    shellQuoted(png)));
        PillowPicture seen;
        ASSERT_TRUE(pillowRead(png, "RGB", seen));
        EXPECT_EQ(seen.format, "PNG");
        ASSERT_EQ(seen.width, c.width);
        ASSERT_EQ(seen.height, c.height);
        RgbPicture got{seen.width, seen.height, seen.data};
        ASSERT_EQ(got.rgb.size(), want.rgb.size());
        int wrong = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                if (got.at(x, y) != want.at(x, y) && wrong++ < 5)
                    ADD_FAILURE() << "PNG pixel (" << x << ", " << y << ") is "
                                  << rgbText(got.at(x, y)) << ", want " << rgbText(want.at(x, y));
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
