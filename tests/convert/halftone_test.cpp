// Halftone table, mask rewrite and line dithering.
#include "convert/halftone.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace kam {
namespace {

using Bytes = std::vector<uint8_t>;

// Line bitmaps in these tests hold four equal regions of row bytes, one after another, and each
// carries one bit of a pixel's colour.
constexpr int kLinePlanes = 4;
constexpr uint8_t kLeftmostPixel = 0x80;  // bit of the leftmost pixel of a byte

// The table is process-wide: every test starts and ends with the default ramp.
class Halftone : public testing::Test {
protected:
    // Resetting on both sides keeps a mask or a row written by one test out of every other test,
    // whatever order they run in.
    void SetUp() override { resetHalftoneTable(); }
    void TearDown() override { resetHalftoneTable(); }
};

// A one-row, four-region line bitmap holding `colours`, built bit by bit:
// region 0 carries colour bit 3, region 3 colour bit 0. The width is rounded
// up to whole bytes; pixels past the colours take `fill`.
Bitmap colourLine(const std::vector<uint8_t>& colours, uint8_t fill = 0) {
    // Bytes per region, rounded up. For example, 13 colours give 2 bytes, so maxX becomes 15 and
    // data holds 8 bytes.
    const std::size_t regionBytes = (colours.size() + 7) / 8;
    Bitmap line;
    line.maxX = static_cast<int16_t>(8 * regionBytes - 1);
    line.data.assign(regionBytes * kLinePlanes, 0);
    for (std::size_t x = 0; x < 8 * regionBytes; ++x) {
        const uint8_t colour = x < colours.size() ? colours[x] : fill;
        // Region r takes colour bit 3 - r. Colour 9 (binary 1001) therefore sets the pixel's bit
        // in regions 0 and 3 only.
        for (int region = 0; region < kLinePlanes; ++region)
            if ((colour >> (kLinePlanes - 1 - region)) & 1)
                line.data[region * regionBytes + x / 8] |=
                    static_cast<uint8_t>(kLeftmostPixel >> (x % 8));
    }
    return line;
}

Bytes region(const Bitmap& line, int index) {
    // The region size is taken from the data length, so the helper also works on lines not built
    // by colourLine, as long as the length is a multiple of four.
    const std::size_t regionBytes = line.data.size() / kLinePlanes;
    const auto start = line.data.begin() + static_cast<std::ptrdiff_t>(index * regionBytes);
    return Bytes(start, start + static_cast<std::ptrdiff_t>(regionBytes));
}

TEST_F(Halftone, DefaultTableIsTheRamp) {
    // Each pattern is eight row bytes. Every pattern repeats its first four rows, so the dots also
    // repeat every four lines within the cell.
    const HalftoneTable expected = {{
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        {0xFF, 0xEE, 0xFF, 0x77, 0xFF, 0xEE, 0xFF, 0x77},
        {0xFF, 0xEE, 0x77, 0xDD, 0xFF, 0xEE, 0x77, 0xDD},
        {0xDD, 0xEE, 0x77, 0xDD, 0xDD, 0xEE, 0x77, 0xDD},
        {0xDD, 0xEE, 0x66, 0xDD, 0xDD, 0xEE, 0x66, 0xDD},
        {0x99, 0xEE, 0x66, 0xDD, 0x99, 0xEE, 0x66, 0xDD},
        {0x99, 0x66, 0x66, 0xDD, 0x99, 0x66, 0x66, 0xDD},
        {0x99, 0x66, 0x66, 0x99, 0x99, 0x66, 0x66, 0x99},
        {0x99, 0x66, 0x66, 0x11, 0x99, 0x66, 0x66, 0x11},
        {0x88, 0x66, 0x66, 0x11, 0x88, 0x66, 0x66, 0x11},
        {0x88, 0x22, 0x66, 0x11, 0x88, 0x22, 0x66, 0x11},
        {0x88, 0x22, 0x44, 0x11, 0x88, 0x22, 0x44, 0x11},
        {0x88, 0x00, 0x44, 0x11, 0x88, 0x00, 0x44, 0x11},
        {0x88, 0x00, 0x22, 0x00, 0x88, 0x00, 0x22, 0x00},
        {0x88, 0x00, 0x00, 0x00, 0x88, 0x00, 0x00, 0x00},
        {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    }};
    EXPECT_EQ(kDefaultHalftoneTable, expected);
    EXPECT_EQ(halftoneTable(), expected);
}

TEST_F(Halftone, DefaultDensityFollowsTheColourIndex) {
    // Every step down the ramp removes four dots, except the first, which removes eight. For
    // example, colour 1's rows FF,EE,FF,77 repeated give 8+6+8+6 twice, which is 56.
    const int expectedDots[kColours] = {64, 56, 52, 48, 44, 40, 36, 32,
                                        28, 24, 20, 16, 12, 8,  4,  0};
    for (int colour = 0; colour < kColours; ++colour) {
        int dots = 0;
        for (int y = 0; y < kCellSize; ++y)
            for (int x = 0; x < kCellSize; ++x) dots += halftoneBit(colour, x, y);
        EXPECT_EQ(dots, expectedDots[colour]) << "colour " << colour;

        int rowBits = 0;
        // This counts the same dots a second way, straight from the row bytes. Both counts must
        // agree, which ties halftoneBit to the constant table.
        for (uint8_t row : kDefaultHalftoneTable[colour]) rowBits += std::popcount(row);
        EXPECT_EQ(rowBits, expectedDots[colour]) << "colour " << colour;
    }
}

struct BitCase {
    int colour;
    int x;
    int y;
    int bit;
};

TEST_F(Halftone, BitZeroOfARowIsTheLeftmostColumn) {
    // Bit x of row y is read from the low bit up. For example, colour 1 row 1 is 0xEE (11101110),
    // so x=0 gives 0, x=1 gives 1 and x=4 gives 0.
    const BitCase cases[] = {
        {1, 0, 1, 0},  {1, 1, 1, 1},  {1, 4, 1, 0},  {7, 0, 0, 1},  {7, 1, 0, 0},
        {7, 3, 0, 1},  {7, 7, 0, 1},  {14, 3, 0, 1}, {14, 7, 0, 1}, {14, 0, 0, 0},
        {14, 3, 1, 0}, {13, 1, 2, 1}, {13, 1, 6, 1}, {13, 1, 3, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(halftoneBit(c.colour, c.x, c.y), c.bit)
            << "colour " << c.colour << " at " << c.x << "," << c.y;
}

TEST_F(Halftone, SolidAndEmptyEndsOfTheRampAndCellRepeat) {
    // The test sweeps a 24 by 24 area so that each colour is checked across three cells in both
    // directions.
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            EXPECT_EQ(halftoneBit(0, x, y), 1);
            EXPECT_EQ(halftoneBit(15, x, y), 0);
            for (int colour = 0; colour < kColours; ++colour) {
                // These lookups use coordinates past the cell, so halftoneBit must wrap x and y by
                // the cell size rather than index past the row.
                EXPECT_EQ(halftoneBit(colour, x, y), halftoneBit(colour, x + 8, y + 8));
                EXPECT_EQ(halftoneBit(colour, x, y), halftoneBit(colour, x + 16, y));
                EXPECT_EQ(halftoneBit(colour, x, y), halftoneBit(colour, x, y + 8));
            }
        }
}

TEST_F(Halftone, LookupReadsTheWritableTable) {
    // Row 0 holds 0x01, which sets only x=0. Row 7 holds 0x80, which sets only x=7.
    halftoneTable()[5] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80};
    EXPECT_EQ(halftoneBit(5, 0, 0), 1);
    EXPECT_EQ(halftoneBit(5, 1, 0), 0);
    EXPECT_EQ(halftoneBit(5, 7, 7), 1);
    EXPECT_EQ(halftoneBit(5, 0, 7), 0);
    resetHalftoneTable();
    EXPECT_EQ(halftoneTable(), kDefaultHalftoneTable);
}

TEST_F(Halftone, MaskMakesZeroColoursBlackAndOthersWhite) {
    // A '0' at index c fills colour c's pattern with 0xFF (black). Any other character empties it.
    ASSERT_TRUE(applyHalftoneMask("0101010101010101"));
    for (int colour = 0; colour < kColours; ++colour)
        for (int y = 0; y < kCellSize; ++y)
            for (int x = 0; x < kCellSize; ++x)
                ASSERT_EQ(halftoneBit(colour, x, y), colour % 2 == 0 ? 1 : 0)
                    << "colour " << colour << " at " << x << "," << y;
}

TEST_F(Halftone, MaskTreatsEveryOtherCharacterAsWhiteAndIgnoresTheTail) {
    // Only the digit '0' counts as black here. 'x', space, letter 'O', '#' and 'a' all give white,
    // and characters past the sixteenth are never read.
    ASSERT_TRUE(applyHalftoneMask("1x 0O#00000000a0zzzz"));
    // Black entries fall at indices 3, 6 to 13 and 15, which are the positions of '0' in the mask.
    const bool black[kColours] = {false, false, false, true, false, false, true,  true,
                                  true,  true,  true,  true, true,  true,  false, true};
    for (int colour = 0; colour < kColours; ++colour) {
        const HalftonePattern expected =
            black[colour] ? HalftonePattern{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}
                          : HalftonePattern{};
        EXPECT_EQ(halftoneTable()[colour], expected) << "colour " << colour;
    }
}

TEST_F(Halftone, ShortMaskIsRefusedAndChangesNothing) {
    // This string is fifteen characters long, one short of a colour per character. The call
    // returns false and leaves the table untouched.
    EXPECT_FALSE(applyHalftoneMask("000000000000000"));
    EXPECT_FALSE(applyHalftoneMask(""));
    EXPECT_EQ(halftoneTable(), kDefaultHalftoneTable);
}

struct DitherCase {
    const char* name;
    uint8_t colour;
    int y;
    Bytes mono;
};

TEST_F(Halftone, DitherLineOfOneColour) {
    const DitherCase cases[] = {
        {"colour 0 is black", 0, 0, {0x00, 0x00}},  {"colour 15 is white", 15, 3, {0xFF, 0xFF}},
        {"colour 7, line 0", 7, 0, {0x66, 0x66}},   {"colour 7, line 1", 7, 1, {0x99, 0x99}},
        {"colour 14, line 8", 14, 8, {0xEE, 0xEE}}, {"colour 14, line 9", 14, 9, {0xFF, 0xFF}},
        {"colour 1, line 3", 1, 3, {0x11, 0x11}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sixteen pixels make two bytes per region. The result replaces region 0 only.
        Bitmap line = colourLine(std::vector<uint8_t>(16, c.colour));
        ditherLine(line, c.y);
        EXPECT_EQ(region(line, 0), c.mono);
    }
}

TEST_F(Halftone, DitherLineLeavesTheOtherRegionsAlone) {
    // The line holds every colour twice, once rising and once falling, which fills 32 pixels and
    // four bytes per region.
    const std::vector<uint8_t> colours = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                          11, 12, 13, 14, 15, 15, 14, 13, 12, 11, 10,
                                          9,  8,  7,  6,  5,  4,  3,  2,  1,  0};
    Bitmap line = colourLine(colours);
    // This copy is taken before dithering so that regions 1 to 3 and maxX can be compared
    // afterwards.
    const Bitmap before = line;
    ditherLine(line, 5);
    EXPECT_EQ(line.maxX, before.maxX);
    for (int r = 1; r < kLinePlanes; ++r) EXPECT_EQ(region(line, r), region(before, r)) << r;
}

// Lines of mixed colours, with widths that are not whole bytes: every pixel
// up to the width comes out as the table says, and the positions past it are
// dithered from their own (fill) colour.
TEST_F(Halftone, DitherLineMatchesTheTableForMixedLines) {
    const int widths[] = {1, 7, 8, 13, 40};
    for (int width : widths) {
        for (int y : {0, 6, 13}) {
            SCOPED_TRACE(testing::Message() << "width " << width << ", line " << y);
            // The seed differs for each width and line pair, so each trace shows a different
            // picture.
            const auto seed = static_cast<unsigned>(width * 7 + y);
            const auto picture = kamtest::randomPicture(width, 1, seed);
            // Pixels between the width and the next byte boundary take colour 9, so their dither
            // can be predicted.
            const uint8_t fill = 9;
            Bitmap line = colourLine(picture.pixels, fill);
            ditherLine(line, y);
            const Bytes mono = region(line, 0);
            // The loop runs up to maxX, not the width, so the padding pixels are checked too.
            for (int x = 0; x <= line.maxX; ++x) {
                const uint8_t colour = x < width ? picture.pixels[x] : fill;
                // The mono byte is read from the top bit down, while the table row below is read
                // from the low bit up.
                const int white = (mono[x / 8] >> (7 - x % 8)) & 1;
                const int black =
                    (kDefaultHalftoneTable[colour][y % kCellSize] >> (x % kCellSize)) & 1;
                ASSERT_EQ(white, black ? 0 : 1) << "pixel " << x << ", colour " << int(colour);
            }
        }
    }
}

TEST_F(Halftone, DitherLineUsesTheMaskedTable) {
    // Only the last character is not '1', so colour 15 alone is black after the mask is applied.
    ASSERT_TRUE(applyHalftoneMask("1111111111111110"));
    // White falls at x=0,3,4,6, which gives 10011010 = 0x9A.
    Bitmap line = colourLine({0, 15, 15, 0, 7, 15, 0, 15});
    ditherLine(line, 0);
    // Only colour 15 is black now.
    EXPECT_EQ(region(line, 0), (Bytes{0x9A}));
}

// The line dither works on whole bytes at once; it must give exactly what the
// per-pixel path gives, for every width (whole bytes or not), every line of
// the cell and any table, with every width of vector registers the processor
// has, and must leave every other bit alone.
struct TableCase {
    const char* name;
    std::string mask;  // empty: the table is `table`
    bool randomTable;
};

HalftoneTable randomTable(unsigned seed) {
    // Each row byte is the low eight bits of one generator draw, so patterns with any mix of bits
    // are tested.
    std::mt19937 rng(seed);
    HalftoneTable table;
    for (auto& pattern : table)
        for (auto& row : pattern) row = static_cast<uint8_t>(rng());
    return table;
}

TEST_F(Halftone, DitherLineMatchesThePerPixelPath) {
    const TableCase tables[] = {
        {"default ramp", "", false},
        {"mask of alternate colours", "0101010101010101", false},
        {"mask with a long tail", "1111111100000000xyz", false},
        {"random patterns", "", true},
    };
    std::vector<int> widths;
    // Every width from one to eight bytes is covered, along with widths on either side of 128 and
    // 256 and a 4103-pixel line of 513 bytes per region.
    for (int w = 1; w <= 64; ++w) widths.push_back(w);
    for (int w : {65, 100, 127, 128, 129, 255, 256, 257, 520, 1000, 4103}) widths.push_back(w);

    for (const VectorLevel level : kamtest::vectorLevels()) {
        const kamtest::VectorLevelLimit limit(level);
        // The generator is seeded again for each level, so every vector level dithers exactly the
        // same random lines against the same tables.
        std::mt19937 rng(7);
        for (const auto& t : tables) {
            // The reset comes before each table so that the previous case's mask or random table
            // cannot carry over.
            resetHalftoneTable();
            if (!t.mask.empty()) {
                ASSERT_TRUE(applyHalftoneMask(t.mask));
            }
            if (t.randomTable) halftoneTable() = randomTable(3);
            for (int width : widths) {
                // Two full cells of lines are tested, so the wrap from the last row back to row 0
                // is covered.
                for (int y = 0; y < 2 * kCellSize; ++y) {
                    SCOPED_TRACE(testing::Message() << kamtest::levelName(level) << ", " << t.name
                                                    << ", width " << width << ", line " << y);
                    Bitmap line;
                    line.maxX = static_cast<int16_t>(width - 1);
                    line.data.resize(kLinePlanes * static_cast<std::size_t>((width + 7) / 8));
                    // All four regions, including bits past the width, are filled with noise. The
                    // comparison therefore also catches any changed bit outside region 0's pixels.
                    for (auto& b : line.data) b = static_cast<uint8_t>(rng());
                    Bitmap expected = line;
                    // The reference result is computed on a copy before ditherLine runs, and it
                    // reads the same live table.
                    kamtest::referenceDitherLine(expected, y);
                    ditherLine(line, y);
                    ASSERT_EQ(line.data, expected.data);
                }
            }
        }
    }
}

// Far down the picture and with real pictures' runs, not only noise.
TEST_F(Halftone, DitherLineMatchesThePerPixelPathOnPictureLines) {
    // This is a 300 by 24 picture built from runs. Its rows give 38 bytes per region and 4 padding
    // pixels filled with colour 4.
    const auto picture = kamtest::runsPicture(300, 24, 12);
    for (int row = 0; row < picture.height; ++row) {
        // Line numbers start at 32000, so the row chosen within the cell comes from large values
        // of y.
        const int y = 32000 + row;
        SCOPED_TRACE(testing::Message() << "line " << y);
        const std::vector<uint8_t> colours(picture.pixels.begin() + row * picture.width,
                                           picture.pixels.begin() + (row + 1) * picture.width);
        Bitmap line = colourLine(colours, 4);
        Bitmap expected = line;
        kamtest::referenceDitherLine(expected, y);
        ditherLine(line, y);
        ASSERT_EQ(line.data, expected.data);
    }
}

// A bitmap too short for four regions: bytes whose colour cannot be read stay
// as they are, as with the pixel accessors.
TEST_F(Halftone, DitherLineOfAShortBitmapMatchesThePerPixelPath) {
    for (std::size_t size : {0, 5, 12, 13, 15}) {
        SCOPED_TRACE(testing::Message() << size << " bytes");
        Bitmap line;
        // A width of 32 pixels needs 4 bytes per region, so each size tried leaves at least one
        // region incomplete, and size 0 has no bytes at all.
        line.maxX = 31;  // four regions would take 16 bytes
        line.data.resize(size);
        // The byte values are arbitrary but fixed, and the uint8_t cast wraps them past 255.
        for (std::size_t i = 0; i < size; ++i) line.data[i] = static_cast<uint8_t>(37 * i + 11);
        Bitmap expected = line;
        kamtest::referenceDitherLine(expected, 3);
        ditherLine(line, 3);
        EXPECT_EQ(line.data, expected.data);
    }
}

}  // namespace
}  // namespace kam
