// Planar bitmap layout and pixel access at 1, 2 and 8 bits per pixel.
#include "bitmap/bitmap.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace kam {
namespace {

using Bytes = std::vector<uint8_t>;

// Bit of the leftmost pixel of a byte at one bit per pixel.
constexpr uint8_t kLeftmostPixel = 0x80;

// Checks the planar bitmap routines against bytes worked out by hand. planeRowBytes sizes one
// plane's row, and makeBitmap allocates maxY + 1 rows, each made of one such plane row per plane
// in turn. putPixel, getPixel, keepBitsBefore/After, getPixels and getPixelsAt read and write
// pixels in that layout. At 1 bit per pixel, region i of a row holds bit planes - 1 - i of the
// value, most significant first; at 2 and 8 bits every region gets the whole value and reads come
// from the last region. bitmapOf wraps makeBitmap and records a failure when it refuses.
Bitmap bitmapOf(int maxX, int maxY, int bitsPerPixel, int planes) {
    Bitmap b;
    EXPECT_TRUE(makeBitmap(b, maxX, maxY, bitsPerPixel, planes));
    return b;
}

// One expected planeRowBytes result: the bytes for a row of pixels 0..maxX at the given depth.
struct RowBytesCase {
    int maxX;
    int bitsPerPixel;
    std::size_t bytes;
};

TEST(Bitmap, PlaneRowBytesRoundsUpToWholeBytes) {
    // Bytes are (maxX + 1) * bitsPerPixel bits rounded up: maxX 8 at 1 bit is 9 bits, so 2 bytes;
    // maxX 32766 is 32767 bits, so 4096. A width below one pixel (maxX -1) or a depth of 0 gives
    // 0.
    const RowBytesCase cases[] = {
        {0, 1, 1},  {7, 1, 1},  {8, 1, 2},   {9, 1, 2},      {15, 1, 2},
        {0, 2, 1},  {3, 2, 1},  {4, 2, 2},   {0, 8, 1},      {9, 8, 10},
        {32766, 1, 4096}, {-1, 1, 0}, {5, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(planeRowBytes(c.maxX, c.bitsPerPixel), c.bytes)
            << "maxX " << c.maxX << ", " << c.bitsPerPixel << " bits";
}

TEST(Bitmap, MakeBitmapAllocatesZeroedRowsOfPlaneRows) {
    const Bitmap b = bitmapOf(15, 2, 1, 4);
    EXPECT_EQ(b.maxX, 15);
    EXPECT_EQ(b.maxY, 2);
    // maxX 15 gives 2 bytes per plane row, times 4 planes, times maxY + 1 = 3 rows: 24 bytes, all
    // zero.
    EXPECT_EQ(b.data, Bytes(3 * 4 * 2, 0));

    // maxX 4 at 2 bits is 10 bits, rounded up to 2 bytes for the single row.
    const Bitmap twoBit = bitmapOf(4, 0, 2, 1);
    EXPECT_EQ(twoBit.data.size(), 2u);
}

TEST(Bitmap, MakeBitmapKeepsTheBlockBelow64KiB) {
    Bitmap b;
    // 19 rows of 3449 bytes: 65531 data bytes plus the 4-byte head is the
    // largest block that fits.
    EXPECT_TRUE(makeBitmap(b, 3448, 18, 8, 1));
    // The equality shows the limit is inclusive: a block of exactly kMaxBitmapBlock bytes, head
    // included, is allowed.
    EXPECT_EQ(b.data.size() + kBitmapHeadBytes, kMaxBitmapBlock);
    // 4 rows of 16383 bytes: one byte more.
    EXPECT_FALSE(makeBitmap(b, 16382, 3, 8, 1));
    // A refused call leaves data empty even though the previous call on the same Bitmap had filled
    // it.
    EXPECT_TRUE(b.data.empty());
    // 4096 bytes per plane row times 4 planes times 16 rows is far past the limit.
    EXPECT_FALSE(makeBitmap(b, 32767, 15, 1, 4));
}

TEST(Bitmap, MakeBitmapRefusesEmptySizes) {
    Bitmap b;
    // The refusals in turn: no pixel column, no row, no plane, no bits per pixel.
    EXPECT_FALSE(makeBitmap(b, -1, 0, 1, 1));
    EXPECT_FALSE(makeBitmap(b, 7, -1, 1, 1));
    EXPECT_FALSE(makeBitmap(b, 7, 0, 1, 0));
    EXPECT_FALSE(makeBitmap(b, 7, 0, 0, 1));
    // A row 40001 pixels wide at 1 bit is 5001 bytes, well inside the block limit, yet it is still
    // refused.
    EXPECT_FALSE(makeBitmap(b, 40000, 0, 1, 1));
    EXPECT_TRUE(b.data.empty());
}

// Expected results of keeping the bits to the left (before) and to the right (after) of pixel n %
// 8 at one bit per pixel.
struct KeepBitsCase {
    uint8_t byte;
    int n;
    uint8_t before;
    uint8_t after;
};

TEST(Bitmap, KeepBitsBeforeAndAfterClearExactlyOneBit) {
    // n 8 behaves as n 0 and n 13 as n 5, so only n % 8 counts. For 0xA5 with n 4 the pixel bit is
    // 0x08: the bits above it give 0xA0 and those below give 0x05.
    const KeepBitsCase cases[] = {
        {0xFF, 0, 0x00, 0x7F}, {0xFF, 1, 0x80, 0x3F}, {0xFF, 3, 0xE0, 0x0F},
        {0xFF, 7, 0xFE, 0x00}, {0xFF, 8, 0x00, 0x7F}, {0xFF, 13, 0xF8, 0x03},
        {0xA5, 4, 0xA0, 0x05}, {0x5A, 2, 0x40, 0x1A},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "byte " << int(c.byte) << ", n " << c.n);
        EXPECT_EQ(keepBitsBefore(c.byte, c.n), c.before);
        EXPECT_EQ(keepBitsAfter(c.byte, c.n), c.after);
        const uint8_t pixelBit = static_cast<uint8_t>(kLeftmostPixel >> (c.n % 8));
        // Together the two halves must be the byte with only the pixel's own bit cleared.
        EXPECT_EQ(keepBitsBefore(c.byte, c.n) | keepBitsAfter(c.byte, c.n),
                  c.byte & ~pixelBit & 0xFF);
    }
}

TEST(Bitmap, OneBitFourPlanesPutsEachBitInItsRegion) {
    Bitmap b = bitmapOf(15, 0, 1, 4);
    ASSERT_EQ(b.data.size(), 8u);
    // The regions alternate 0x00 and 0xFF, so both a bit being set and a bit being cleared can be
    // seen.
    b.data = {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF};
    // Pixel 9 is bit 0x40 of each region's second byte. Value 0b1010 sets that bit in regions 0
    // and 2 and clears it in regions 1 and 3, because region 0 takes the most significant of the
    // four bits.
    putPixel(b, Point(9, 0), 0b1010, 1, 4);
    EXPECT_EQ(b.data, (Bytes{0x00, 0x40, 0xFF, 0xBF, 0x00, 0x40, 0xFF, 0xBF}));
    EXPECT_EQ(getPixel(b, Point(9, 0), 1, 4), 10);
    // Pixel 8 (bit 0x80) was never written: it is 0 in regions 0 and 2 and 1 in regions 1 and 3,
    // which reads as 0b0101.
    EXPECT_EQ(getPixel(b, Point(8, 0), 1, 4), 0b0101);
}

TEST(Bitmap, OneBitOnePlaneTouchesOnlyThePixelBit) {
    Bitmap b = bitmapOf(15, 0, 1, 1);
    b.data = {0x5A, 0xA5};
    // Pixel 0 is the 0x80 bit of byte 0, pixel 7 its 0x01 bit, and pixel 15 the 0x01 bit of byte
    // 1; the other bits of 0x5A and 0xA5 stay as they were.
    putPixel(b, Point(0, 0), 1, 1, 1);
    EXPECT_EQ(b.data, (Bytes{0xDA, 0xA5}));
    putPixel(b, Point(7, 0), 1, 1, 1);
    EXPECT_EQ(b.data, (Bytes{0xDB, 0xA5}));
    putPixel(b, Point(7, 0), 0, 1, 1);
    putPixel(b, Point(0, 0), 0, 1, 1);
    EXPECT_EQ(b.data, (Bytes{0x5A, 0xA5}));
    putPixel(b, Point(15, 0), 0, 1, 1);
    EXPECT_EQ(b.data, (Bytes{0x5A, 0xA4}));
}

TEST(Bitmap, TwoBitsPerPixelUsesTwoBitFields) {
    Bitmap b = bitmapOf(7, 0, 2, 1);
    ASSERT_EQ(b.data.size(), 2u);
    // Four pixels share a byte, the leftmost in the top two bits. Pixel 3 is the low two bits of
    // byte 0, so value 2 gives 0x02.
    putPixel(b, Point(3, 0), 2, 2, 1);
    EXPECT_EQ(b.data, (Bytes{0x02, 0x00}));
    putPixel(b, Point(0, 0), 3, 2, 1);
    // Pixel 5 is the second pair from the top of byte 1, so value 1 gives 0x10; pixel 0 with value
    // 3 gives 0xC0 in byte 0.
    putPixel(b, Point(5, 0), 1, 2, 1);
    EXPECT_EQ(b.data, (Bytes{0xC2, 0x10}));
    EXPECT_EQ(getPixel(b, Point(0, 0), 2, 1), 3);
    EXPECT_EQ(getPixel(b, Point(3, 0), 2, 1), 2);
    EXPECT_EQ(getPixel(b, Point(5, 0), 2, 1), 1);
    EXPECT_EQ(getPixel(b, Point(4, 0), 2, 1), 0);
    // Only the low two bits of the value are stored.
    putPixel(b, Point(3, 0), 0xFD, 2, 1);
    // 0xFD has 1 in its low two bits, turning pixel 3's 0b10 into 0b01, so 0xC2 becomes 0xC1.
    EXPECT_EQ(b.data[0], 0xC1);
}

TEST(Bitmap, TwoBitsSeveralPlanesWriteEveryRegionAndReadTheLast) {
    Bitmap b = bitmapOf(3, 0, 2, 2);
    ASSERT_EQ(b.data.size(), 2u);
    // maxX 3 at 2 bits fits in one byte per plane row. Pixel 1 is bits 0x30, and value 2 is
    // written as 0x20 into both regions.
    putPixel(b, Point(1, 0), 2, 2, 2);
    EXPECT_EQ(b.data, (Bytes{0x20, 0x20}));
    b.data[0] = 0x10;  // region 0 says 1, region 1 still says 2
    EXPECT_EQ(getPixel(b, Point(1, 0), 2, 2), 2);
}

TEST(Bitmap, EightBitsPerPixelUsesWholeBytes) {
    // Three bytes per plane row, two planes and two rows: row 1 starts at byte 6, so pixel 1 is
    // byte 7 in region 0 and byte 10 in region 1.
    Bitmap b = bitmapOf(2, 1, 8, 2);
    ASSERT_EQ(b.data.size(), 12u);
    putPixel(b, Point(1, 1), 0xAB, 8, 2);
    EXPECT_EQ(b.data, (Bytes{0, 0, 0, 0, 0, 0, 0, 0xAB, 0, 0, 0xAB, 0}));
    b.data[10] = 0x17;
    // The read comes from the last region alone, ignoring the 0xAB still in byte 7.
    EXPECT_EQ(getPixel(b, Point(1, 1), 8, 2), 0x17);
}

TEST(Bitmap, RowsHoldAllTheirPlaneRowsInTurn) {
    Bitmap b = bitmapOf(9, 2, 1, 3);  // 2 bytes per plane row, 6 per row
    // Row 2 starts at byte 12. Pixel 8 is the 0x80 bit of each region's second byte, and 0b101
    // leaves region 1 (byte 15) clear.
    putPixel(b, Point(8, 2), 0b101, 1, 3);
    Bytes expected(18, 0);
    expected[13] = 0x80;  // row 2, region 0, byte 1: value bit 2
    expected[17] = 0x80;  // row 2, region 2, byte 1: value bit 0
    EXPECT_EQ(b.data, expected);
    EXPECT_EQ(getPixel(b, Point(8, 2), 1, 3), 0b101);
    EXPECT_EQ(getPixel(b, Point(8, 1), 1, 3), 0);
}

TEST(Bitmap, UnsupportedBitsPerPixelChangesNothing) {
    // makeBitmap accepts 4 bits per pixel, but putPixel and getPixel do nothing at 4 or any other
    // unlisted depth: writes change no byte and reads give 0.
    Bitmap b = bitmapOf(7, 0, 4, 1);
    b.data = {0x12, 0x34, 0x56, 0x78};
    const Bytes before = b.data;
    for (int bits : {0, 3, 4, 16}) {
        putPixel(b, Point(1, 0), 0xFF, bits, 1);
        EXPECT_EQ(getPixel(b, Point(1, 0), bits, 1), 0) << bits << " bits";
    }
    EXPECT_EQ(b.data, before);
}

TEST(Bitmap, PointsOutsideTheDataAreIgnored) {
    Bitmap b = bitmapOf(15, 0, 1, 4);
    // Every byte is set, so writing 0 anywhere would show.
    b.data.assign(b.data.size(), 0xFF);
    const Bytes before = b.data;
    // At 1 bit with 4 planes, x 16 would still fall inside the data as region 1's first byte. It
    // stays untouched, so the column is checked against the width and not only against the data
    // length.
    const Point outside[] = {Point(16, 0), Point(200, 0), Point(0, 1),
                             Point(-1, 0), Point(0, -1), Point(INT16_MAX, INT16_MAX)};
    for (const Point p : outside) {
        for (int bits : {1, 2, 8}) {
            putPixel(b, p, 0, bits, 4);
            EXPECT_EQ(getPixel(b, p, bits, 4), 0) << p.x << "," << p.y << " at " << bits;
        }
    }
    EXPECT_EQ(b.data, before);

    // A default Bitmap has no data: writes do nothing and reads give 0.
    Bitmap empty;
    putPixel(empty, Point(0, 0), 1, 1, 1);
    EXPECT_EQ(getPixel(empty, Point(0, 0), 1, 1), 0);
    EXPECT_TRUE(empty.data.empty());
}

TEST(Bitmap, PlanesBeyondTheEighthHoldZeroBits) {
    constexpr int kPlanes = 40;
    // One byte per plane row and 40 regions, so region i is data[i].
    Bitmap b = bitmapOf(7, 0, 1, kPlanes);
    putPixel(b, Point(3, 0), 0xA5, 1, kPlanes);
    // getPixel gathers all 40 regions yet returns the 8-bit value as written.
    EXPECT_EQ(getPixel(b, Point(3, 0), 1, kPlanes), 0xA5);
    // Region i holds bit kPlanes - 1 - i: only the last eight regions carry
    // the value's bits.
    for (int region = 0; region < kPlanes - 8; ++region) EXPECT_EQ(b.data[region], 0) << region;
    EXPECT_EQ(b.data[kPlanes - 1], 0x10);  // bit 0 of 0xA5, pixel 3
}

// Every layout: random writes read back, and each write leaves every other
// pixel as it was.
struct Layout {
    int bitsPerPixel;
    int planes;
};

// Each instance runs both tests below with one Layout.
class BitmapLayout : public testing::TestWithParam<Layout> {};

TEST_P(BitmapLayout, PutPixelChangesOnlyItsPixel) {
    const auto [bits, planes] = GetParam();
    const int maxX = 12;
    const int maxY = 2;
    Bitmap b = bitmapOf(maxX, maxY, bits, planes);
    // At 1 bit, each plane adds one bit to the value; at 2 and 8 bits the value has as many bits
    // as a pixel, whatever the number of planes. Both 1 bit with 8 planes and 8 bits give a mask
    // of 0xFF.
    const unsigned valueMask = bits == 1 ? (1u << planes) - 1u : (1u << bits) - 1u;
    // The model holds the last value written to each pixel, row by row, in (maxX + 1) * (maxY + 1)
    // entries.
    std::vector<uint8_t> model(static_cast<std::size_t>((maxX + 1) * (maxY + 1)), 0);
    // A seed fixed per layout makes every failure repeat.
    std::mt19937 rng(static_cast<unsigned>(bits * 31 + planes));
    for (int step = 0; step < 400; ++step) {
        const int x = static_cast<int>(rng() % (maxX + 1));
        const int y = static_cast<int>(rng() % (maxY + 1));
        const auto value = static_cast<uint8_t>(rng() & valueMask);
        putPixel(b, Point(static_cast<int16_t>(x), static_cast<int16_t>(y)), value, bits, planes);
        model[static_cast<std::size_t>(y * (maxX + 1) + x)] = value;
        // Checking the whole picture after each of the 400 writes catches a write that spills into
        // a neighbouring pixel or another region.
        for (int yy = 0; yy <= maxY; ++yy)
            for (int xx = 0; xx <= maxX; ++xx)
                ASSERT_EQ(getPixel(b, Point(static_cast<int16_t>(xx), static_cast<int16_t>(yy)),
                                   bits, planes),
                          model[static_cast<std::size_t>(yy * (maxX + 1) + xx)])
                    << "after writing " << int(value) << " at " << x << "," << y
                    << "; reading " << xx << "," << yy;
    }
}

// A row read at once gives what getPixel gives pixel by pixel, from any
// column, for any count, in every layout, also where the data ends early.
TEST_P(BitmapLayout, GetPixelsReadsARowAsGetPixelDoes) {
    const auto [bits, planes] = GetParam();
    const int maxX = 70;
    const int maxY = 3;
    Bitmap b = bitmapOf(maxX, maxY, bits, planes);
    std::mt19937 rng(static_cast<unsigned>(bits * 17 + planes));
    for (uint8_t& byte : b.data) byte = static_cast<uint8_t>(rng());
    // Cutting three bytes off the end makes getPixels and getPixelsAt agree with getPixel where
    // only part of the last row exists.
    b.data.resize(b.data.size() - 3);  // the last row is held only in part
    // 0xEE marks bytes that were not written; 80 bytes exceed every count, so the byte after the
    // last pixel can be checked.
    std::vector<uint8_t> row(80, 0xEE);
    // Rows -1 and maxY + 1 and column -1 lie outside the bitmap, and x + count runs up to 133,
    // past maxX 70, so reads beyond every edge are compared too.
    for (int y = -1; y <= maxY + 1; ++y)
        for (int x = -1; x <= maxX; x += 3)
            for (int count : {1, 7, 8, 9, 17, 64}) {
                std::fill(row.begin(), row.end(), 0xEE);
                // The arguments are the row first, then the starting column, the count, the depth,
                // the planes and the output.
                getPixels(b, y, x, count, bits, planes, row.data());
                for (int i = 0; i < count; ++i)
                    ASSERT_EQ(row[static_cast<std::size_t>(i)],
                              getPixel(b, Point(static_cast<int16_t>(x + i), static_cast<int16_t>(y)),
                                       bits, planes))
                        << x << " + " << i << "," << y << " of " << count;
                ASSERT_EQ(row[static_cast<std::size_t>(count)], 0xEE) << "wrote past the count";
            }
    // Scattered columns, as a reduced drawing reads them.
    for (int y = -1; y <= maxY + 1; ++y)
        for (int step : {1, 2, 3, 7, 16}) {
            std::vector<uint32_t> offsets;
            // The offsets run from 0 to 79 in steps, so x plus an offset passes maxX 70.
            for (uint32_t o = 0; o < 80; o += static_cast<uint32_t>(step)) offsets.push_back(o);
            for (int x : {-1, 0, 5, 9}) {
                std::fill(row.begin(), row.end(), 0xEE);
                getPixelsAt(b, y, x, offsets.data(), static_cast<int>(offsets.size()), bits, planes,
                            row.data());
                for (std::size_t i = 0; i < offsets.size(); ++i)
                    ASSERT_EQ(row[i], getPixel(b,
                                               Point(static_cast<int16_t>(x + static_cast<int>(offsets[i])),
                                                     static_cast<int16_t>(y)),
                                               bits, planes))
                        << x << " + " << offsets[i] << "," << y;
            }
        }
}

// The layouts are 1 bit with 1, 4 and 8 planes, 2 bits with 1 and 3 planes, and 8 bits with 1 and
// 4 planes.
INSTANTIATE_TEST_SUITE_P(Layouts, BitmapLayout,
                         testing::Values(Layout{1, 1}, Layout{1, 4}, Layout{1, 8}, Layout{2, 1},
                                         Layout{2, 3}, Layout{8, 1}, Layout{8, 4}),
                         [](const testing::TestParamInfo<Layout>& info) {
                             // Each instance gets a name such as 2Bit3Planes, made only of letters
                             // and digits as gtest requires.
                             return std::to_string(info.param.bitsPerPixel) + "Bit" +
                                    std::to_string(info.param.planes) + "Planes";
                         });

}  // namespace
}  // namespace kam
