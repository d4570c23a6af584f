// A picture's colours as the file means them, and its pixels in every
// layout the reader takes.
#include "pcx/palette.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "pcx/pcxreader.h"
#include "support/fixtures.h"

namespace {

using namespace kamtest;

// A test name from a case's description.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    // Keeps only the letters and digits of the description, because GoogleTest accepts only
    // alphanumeric parameter names; "mono, empty palette" becomes "monoemptypalette", so two
    // descriptions differing only in punctuation would clash.
    std::string name;
    for (const char* c = info.param.what; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
}
using kam::PaletteOrigin;

// Takes ints so the cases can be written without casts; each channel is narrowed to uint8_t, so
// callers keep values within 0–255.
kam::Rgb rgb(int r, int g, int b) {
    return {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
}

// Builds an in-memory header without touching a file; the palette bytes fill the header's palette
// from its start, so the vector must be no longer than that array, and every later entry keeps the
// header's default.
kam::PcxHeader header(int bits, int planes, std::vector<uint8_t> palette, int version = 5) {
    kam::PcxHeader h;
    h.manufacturer = 10;
    h.version = static_cast<uint8_t>(version);
    h.encoding = 1;
    h.bitsPerPixel = static_cast<uint8_t>(bits);
    h.planes = static_cast<uint8_t>(planes);
    std::copy(palette.begin(), palette.end(), h.palette.begin());
    return h;
}

// One header layout, with the colours headerPalette should report and the origin it should name
// for them.
struct HeaderCase {
    const char* what;
    int bits;
    int planes;
    int version;
    std::vector<uint8_t> palette;  // leading bytes; the rest 0
    PaletteOrigin origin;
    std::vector<kam::Rgb> want;
};

class HeaderPalette : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderPalette, GivesTheColoursTheFileMeans) {
    const HeaderCase& c = GetParam();
    // Starts from a value-initialised origin so the check below sees what headerPalette wrote
    // through the pointer.
    PaletteOrigin origin{};
    const std::vector<kam::Rgb> got =
        kam::headerPalette(header(c.bits, c.planes, c.palette, c.version), &origin);
    EXPECT_EQ(origin, c.origin);
    // Asserted rather than expected, so the loop never indexes past either vector when the counts
    // differ.
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i], c.want[i]) << "entry " << i;
    }
}

// Shared by the cases below that fall back to black and white or pad unused entries with black.
const kam::Rgb kBlack = rgb(0, 0, 0);
const kam::Rgb kWhite = rgb(255, 255, 255);

INSTANTIATE_TEST_SUITE_P(
    Layouts, HeaderPalette,
    ::testing::Values(
        HeaderCase{"mono, two colours of its own", 1, 1, 5, {0, 0, 255, 255, 255, 0},
                   PaletteOrigin::header, {rgb(0, 0, 255), rgb(255, 255, 0)}},
        HeaderCase{"mono, empty palette", 1, 1, 5, {}, PaletteOrigin::blackAndWhite,
                   {kBlack, kWhite}},
        HeaderCase{"mono, both entries blue", 1, 1, 5, {0, 0, 170, 0, 0, 170},
                   PaletteOrigin::blackAndWhite, {kBlack, kWhite}},
        HeaderCase{"mono, reversed", 1, 1, 3, {255, 255, 255, 0, 0, 0}, PaletteOrigin::header,
                   {kWhite, kBlack}},
        HeaderCase{"2 planes", 1, 2, 5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                   PaletteOrigin::header,
                   {rgb(1, 2, 3), rgb(4, 5, 6), rgb(7, 8, 9), rgb(10, 11, 12)}},
        HeaderCase{"3 planes, empty palette", 1, 3, 5, {}, PaletteOrigin::standard,
                   {kBlack, rgb(0, 0, 0xAA), rgb(0, 0xAA, 0), rgb(0, 0xAA, 0xAA),
                    rgb(0xAA, 0, 0), rgb(0xAA, 0, 0xAA), rgb(0xAA, 0x55, 0),
                    rgb(0xAA, 0xAA, 0xAA)}},
        HeaderCase{"4 bits packed, version 3 with a palette", 4, 1, 3,
                   {9, 9, 9, 8, 8, 8},
                   PaletteOrigin::header,
                   {rgb(9, 9, 9), rgb(8, 8, 8), kBlack, kBlack, kBlack, kBlack, kBlack, kBlack,
                    kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack}},
        HeaderCase{"CGA, version 5 with RGB entries", 2, 1, 5,
                   {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}, PaletteOrigin::header,
                   {rgb(10, 20, 30), rgb(40, 50, 60), rgb(70, 80, 90), rgb(100, 110, 120)}},
        HeaderCase{"CGA, empty palette: black, green, red, brown", 2, 1, 5, {},
                   PaletteOrigin::cga,
                   {kBlack, rgb(0, 0xAA, 0), rgb(0xAA, 0, 0), rgb(0xAA, 0x55, 0)}},
        HeaderCase{"CGA, blue background, bright cyan, magenta, white", 2, 1, 2,
                   {0x10, 0, 0, 0x60}, PaletteOrigin::cga,
                   {rgb(0, 0, 0xAA), rgb(0x55, 0xFF, 0xFF), rgb(0xFF, 0x55, 0xFF), kWhite}},
        HeaderCase{"CGA, burst off: cyan, red, grey", 2, 1, 3, {0, 0, 0, 0x80},
                   PaletteOrigin::cga,
                   {kBlack, rgb(0, 0xAA, 0xAA), rgb(0xAA, 0, 0), rgb(0xAA, 0xAA, 0xAA)}},
        HeaderCase{"8 bits: nothing in the header", 8, 1, 5, {1, 2, 3},
                   PaletteOrigin::header, {}}),
    caseName<HeaderCase>);

// A file of an 8-bit picture followed by `tail` (the trailing palette, or
// what a damaged file holds in its place).
std::vector<uint8_t> eightBitFile(const std::vector<uint8_t>& tail) {
    // A picture 4 pixels wide and 1 line high, with 4 bytes per line and one 8-bit plane.
    PcxOptions o;
    o.bitsPerPixel = 8;
    o.planes = 1;
    o.bytesPerLine = 4;
    std::vector<uint8_t> file = headerBytes(4, 1, o);
    // These four pixel bytes are written uncoded and read back as indexes 1 to 4, which the first
    // trailing-palette test checks.
    for (uint8_t b : {0x01, 0x02, 0x03, 0x04}) file.push_back(b);
    file.insert(file.end(), tail.begin(), tail.end());
    return file;
}

// The marker byte followed by 768 bytes where byte i is i*5 truncated to 8 bits; entry 0 is
// therefore (0, 5, 10), and entry 255 takes bytes 765 to 767, giving (241, 246, 251).
std::vector<uint8_t> trailing(uint8_t marker = 0x0C) {
    std::vector<uint8_t> t{marker};
    for (int i = 0; i < 768; ++i) t.push_back(static_cast<uint8_t>(i * 5));
    return t;
}

TEST(TrailingPalette, TheLast769BytesGiveTheColours) {
    ScratchDir dir;
    writeFile(dir / "p.pcx", eightBitFile(trailing()));
    kam::PcxReader reader;
    // A null error pointer is accepted here; a result of 1 means success.
    ASSERT_EQ(reader.open((dir / "p.pcx").string(), nullptr), 1);
    std::vector<kam::Rgb> palette;
    PaletteOrigin origin{};
    // The palette is read before any scan line, and the check after it shows the pixel data can
    // still be read from the start.
    ASSERT_EQ(reader.readPalette(palette, nullptr, &origin), 1);
    EXPECT_EQ(origin, PaletteOrigin::trailing);
    ASSERT_EQ(palette.size(), 256u);
    EXPECT_EQ(palette[0], rgb(0, 5, 10));
    EXPECT_EQ(palette[255], rgb(765 * 5 % 256, 766 * 5 % 256, 767 * 5 % 256));
    // Reading the palette leaves the reader where it was.
    ASSERT_EQ(reader.begin(nullptr), 1);
    ASSERT_EQ(reader.nextLine(nullptr), 1);
    std::vector<uint8_t> indexes(4);
    reader.lineIndexes(indexes.data());
    EXPECT_EQ(indexes, (std::vector<uint8_t>{1, 2, 3, 4}));
}

// Each tail must make readPalette fail with noPalette and leave the vector empty, and must make
// the command-line converter fail too.
TEST(TrailingPalette, AMissingShortOrMarkedWrongPaletteIsReported) {
    ScratchDir dir;
    const std::vector<uint8_t> whole = trailing();
    // "cut inside" keeps the marker and 399 colour bytes; "marker missing" keeps the 768 colour
    // bytes without the marker; "wrong marker" has the full length but a different first byte.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"none", {}},
        {"cut inside", std::vector<uint8_t>(whole.begin(), whole.begin() + 400)},
        {"marker missing", std::vector<uint8_t>(whole.begin() + 1, whole.end())},
        {"wrong marker", trailing(0x0B)},
    };
    for (const auto& [what, tail] : cases) {
        SCOPED_TRACE(what);
        // The same file name is rewritten each round, so every case starts from its own content.
        writeFile(dir / "p.pcx", eightBitFile(tail));
        kam::PcxReader reader;
        ASSERT_EQ(reader.open((dir / "p.pcx").string(), nullptr), 1);
        std::vector<kam::Rgb> palette;
        kam::Error error;
        EXPECT_EQ(reader.readPalette(palette, &error), 0);
        EXPECT_EQ(error.code, kam::ErrorCode::noPalette);
        EXPECT_TRUE(palette.empty());
        // The executable path is a string literal spliced in at compile time; 2>&1 folds the error
        // stream into run.out so the message can be compared.
        const ShellResult run = shell(std::string("'" PCX2PNG_EXECUTABLE "' ") +
                                      shellQuoted(dir / "p.pcx") + " " +
                                      shellQuoted(dir / "p.png") + " 2>&1");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "pcx2png: " + (dir / "p.pcx").string() +
                               ": no 256-colour palette at the end of the file (the byte 0x0C "
                               "and 768 bytes)\n");
        // A failed conversion must leave no output file behind.
        EXPECT_FALSE(fs::exists(dir / "p.png"));
    }
}

// Pixels of every layout, as colour indexes or RGB.
struct LayoutCase {
    const char* what;
    int bits;
    int planes;
    int width;
    // Holds the bytes of every plane one after another, so its length is a multiple of planes.
    std::vector<uint8_t> raw;  // one scan line as the file holds it
    std::vector<uint8_t> want;
};

class ReaderLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ReaderLayouts, GiveEachPixelsIndexOrColour) {
    const LayoutCase& c = GetParam();
    ScratchDir dir;
    PcxOptions o;
    o.bitsPerPixel = c.bits;
    o.planes = c.planes;
    // Each plane's share of the raw line; the "3 planes" case has 6 bytes, giving 2 bytes per
    // line.
    o.bytesPerLine = static_cast<int>(c.raw.size()) / c.planes;
    std::vector<uint8_t> file = headerBytes(c.width, 1, o);
    const std::vector<uint8_t> coded =
        codeRuns(c.raw, static_cast<std::size_t>(o.bytesPerLine), Coding::countPairs);
    file.insert(file.end(), coded.begin(), coded.end());
    writeFile(dir / "p.pcx", file);
    kam::PcxReader reader;
    kam::Error error;
    ASSERT_EQ(reader.open((dir / "p.pcx").string(), &error), 1);
    ASSERT_EQ(reader.begin(&error), 1) << kam::errorText(error);
    ASSERT_EQ(reader.nextLine(&error), 1);
    // Filled with 0xEE so a pixel the reader never writes shows up as a mismatch instead of a
    // lucky zero.
    std::vector<uint8_t> got(c.want.size(), 0xEE);
    // Only 8-bit pictures with at least three planes are checked as RGB; every other layout is
    // checked as palette indexes.
    if (c.bits == 8 && c.planes >= 3)
        reader.lineRgb(got.data());
    else
        reader.lineIndexes(got.data());
    EXPECT_EQ(got, c.want);
}

// In bit-plane layouts the first plane gives the lowest bit of each index, so "2 planes" turns
// 0101 and 0011 into 0, 1, 2, 3. Packed layouts take the high bits first, and bits past the width
// are dropped. In "24-bit" the red, green and blue planes {1,2}, {3,4} and {5,6} interleave to
// 1,3,5,2,4,6.
INSTANTIATE_TEST_SUITE_P(
    All, ReaderLayouts,
    ::testing::Values(
        LayoutCase{"1 plane", 1, 1, 10, {0b10110000, 0b01000000}, {1, 0, 1, 1, 0, 0, 0, 0, 0, 1}},
        LayoutCase{"2 planes", 1, 2, 4, {0b0101'0000, 0b0011'0000}, {0, 1, 2, 3}},
        LayoutCase{"3 planes", 1, 3, 9,
                   {0b01010101, 0b10000000, 0b00110011, 0b00000000, 0b00001111, 0b10000000},
                   {0, 1, 2, 3, 4, 5, 6, 7, 5}},
        LayoutCase{"4 planes, 12 pixels", 1, 4, 12,
                   {0b01010101, 0b01010000, 0b00110011, 0b00110000, 0b00001111, 0b00000000,
                    0b00000000, 0b11110000},
                   {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        LayoutCase{"2 bits packed", 2, 1, 5, {0b00011011, 0b11000000}, {0, 1, 2, 3, 3}},
        LayoutCase{"4 bits packed, odd width", 4, 1, 3, {0x1F, 0xA0}, {1, 15, 10}},
        LayoutCase{"8 bits", 8, 1, 3, {200, 0, 17}, {200, 0, 17}},
        LayoutCase{"24-bit", 8, 3, 2, {1, 2, 3, 4, 5, 6}, {1, 3, 5, 2, 4, 6}},
        LayoutCase{"32-bit: the fourth plane is left out", 8, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8},
                   {1, 3, 5, 2, 4, 6}}),
    caseName<LayoutCase>);

TEST(PaletteHelpers, StandardPaletteAndBrightness) {
    // The standard colours in their own order count as standard, and so does the two-entry
    // black-and-white pair.
    EXPECT_TRUE(kam::isStandardPalette({kam::kEgaColours.begin(), kam::kEgaColours.end()}));
    EXPECT_TRUE(kam::isStandardPalette({kBlack, kWhite}));
    EXPECT_FALSE(kam::isStandardPalette({kBlack, rgb(0, 0, 0xAA)}));
    std::vector<kam::Rgb> swapped(kam::kEgaColours.begin(), kam::kEgaColours.end());
    // Swapping two entries makes the palette non-standard, so order matters and not just the set
    // of colours.
    std::swap(swapped[1], swapped[4]);
    EXPECT_FALSE(kam::isStandardPalette(swapped));
    // Blue weighs less than red and red less than green, and white reaches 255000.
    EXPECT_LT(kam::luma(rgb(0, 0, 255)), kam::luma(rgb(255, 0, 0)));
    EXPECT_LT(kam::luma(rgb(255, 0, 0)), kam::luma(rgb(0, 255, 0)));
    EXPECT_EQ(kam::luma(kWhite), 255000);
}

TEST(PaletteHelpers, NearestEntryIsTheClosestAndTheFirstOfEquals) {
    // Entry 3 repeats entry 1, so the tie-breaking rule can be seen.
    const std::vector<kam::Rgb> palette = {rgb(0, 0, 0), rgb(100, 0, 0), rgb(0, 100, 0),
                                           rgb(100, 0, 0)};
    EXPECT_EQ(kam::nearestEntry(palette, rgb(10, 0, 0)), 0U);
    EXPECT_EQ(kam::nearestEntry(palette, rgb(90, 0, 0)), 1U);   // before its twin at 3
    // (60, 60, 0) is equally far from (100, 0, 0) and (0, 100, 0), and the lower index wins.
    EXPECT_EQ(kam::nearestEntry(palette, rgb(60, 60, 0)), 1U);  // 1 and 2 equally near
    EXPECT_EQ(kam::nearestEntry(palette, rgb(0, 60, 0)), 2U);
    // An empty palette gives index 0 instead of failing.
    EXPECT_EQ(kam::nearestEntry({}, rgb(1, 2, 3)), 0U);
    // Each standard colour maps back to its own index, which also relies on no two standard
    // colours being equal.
    for (std::size_t i = 0; i < kam::kEgaColours.size(); ++i)
        EXPECT_EQ(kam::nearestEntry(kam::kEgaColours, kam::kEgaColours[i]), i);
}

}  // namespace
