// Cutting bitmaps down in place: rows and columns kept or removed, parts of
// a rectangle, sub-rectangles, removal of any number of columns, and counts
// and rectangles outside the bitmap.
#include "screen/crop.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace kam;

// Pixel format handed to every bitmap call here: bits per pixel and the number of planes.
struct Layout {
    int bits;
    int planes;
};
// One bit per pixel in four planes, so 16 colours; the default layout of the helpers below.
constexpr Layout kColour{1, 4};

// A bitmap whose pixels are a known function of the position.
uint8_t valueAt(int x, int y, Layout layout) {
    // With one bit per pixel the colour count is 2 to the number of planes, otherwise 2 to the
    // bits: {1, 4} gives 16, {2, 1} gives 4, {8, 1} gives 256. For x = 3, y = 2 in kColour the
    // value is (15 + 22 + 6) % 16 = 11.
    const int range = layout.bits == 1 ? 1 << layout.planes : 1 << layout.bits;
    return static_cast<uint8_t>((x * 5 + y * 11 + (x * y) % 7) % range);
}

Bitmap patterned(int width, int height, Layout layout = kColour) {
    Bitmap bitmap;
    // makeBitmap takes the largest x and y, not the size, hence width - 1 and height - 1.
    EXPECT_TRUE(makeBitmap(bitmap, width - 1, height - 1, layout.bits, layout.planes));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            putPixel(bitmap, Point(x, y), valueAt(x, y, layout), layout.bits, layout.planes);
    return bitmap;
}

// Every pixel of the bitmap is the pattern's pixel at (x + dx, y + dy).
::testing::AssertionResult showsPattern(const Bitmap& bitmap, int dx, int dy,
                                        Layout layout = kColour) {
    // Both bounds are inclusive. dx and dy give where in the original pattern the cut bitmap
    // should start, and the first wrong pixel is reported.
    for (int y = 0; y <= bitmap.maxY; ++y)
        for (int x = 0; x <= bitmap.maxX; ++x) {
            const int got = getPixel(bitmap, Point(x, y), layout.bits, layout.planes);
            const int want = valueAt(x + dx, y + dy, layout);
            if (got != want)
                return ::testing::AssertionFailure()
                       << "pixel " << x << "," << y << " is " << got << ", not " << want;
        }
    return ::testing::AssertionSuccess();
}

TEST(CropRows, KeepingOnlyChangesTheHeight) {
    Bitmap bitmap = patterned(16, 10);
    const std::vector<uint8_t> before = bitmap.data;
    // A last argument of 1 keeps the first n rows. The test expects only maxY to change, with no
    // byte of the data moved.
    cropRows(bitmap, 5, 1);
    EXPECT_EQ(bitmap.maxY, 4);
    EXPECT_EQ(bitmap.maxX, 15);
    EXPECT_EQ(bitmap.data, before);
}

TEST(CropRows, RemovingPacksTheLaterRowsToTheStart) {
    Bitmap bitmap = patterned(20, 10);
    const std::size_t size = bitmap.data.size();
    // A last argument of 0 removes the first n rows: 10 - 3 leaves 7, so maxY is 6 and row 0 shows
    // pattern row 3. The buffer keeps its size.
    cropRows(bitmap, 3, 0);
    EXPECT_EQ(bitmap.maxY, 6);
    EXPECT_EQ(bitmap.data.size(), size);
    EXPECT_TRUE(showsPattern(bitmap, 0, 3));
}

TEST(CropColumns, RemovingEightColumnsKeepsTheLaterBytes) {
    Bitmap bitmap = patterned(24, 3);
    const std::vector<uint8_t> before = bitmap.data;
    cropColumns(bitmap, 8, 0);
    EXPECT_EQ(bitmap.maxX, 15);
    // At one bit per pixel, 24 columns fill 3 bytes a plane row and 16 fill 2. The 3 rows of 4
    // planes make 12 plane rows, stored back to back, so new byte 0 of each is old byte 1.
    for (std::size_t planeRow = 0; planeRow < 3 * 4; ++planeRow) {
        EXPECT_EQ(bitmap.data[planeRow * 2], before[planeRow * 3 + 1]);
        EXPECT_EQ(bitmap.data[planeRow * 2 + 1], before[planeRow * 3 + 2]);
    }
}

TEST(CropColumns, KeepingLeavesTheRestOfTheLastByte) {
    Bitmap bitmap = patterned(24, 3);
    const std::vector<uint8_t> before = bitmap.data;
    // Keeping 12 columns still needs 2 bytes a plane row: the second byte is copied whole, not
    // masked.
    cropColumns(bitmap, 12, 1);
    EXPECT_EQ(bitmap.maxX, 11);
    for (std::size_t planeRow = 0; planeRow < 3 * 4; ++planeRow) {
        EXPECT_EQ(bitmap.data[planeRow * 2], before[planeRow * 3]);
        // Pixels 12 to 15 stay in the low four bits.
        EXPECT_EQ(bitmap.data[planeRow * 2 + 1], before[planeRow * 3 + 1]);
    }
    EXPECT_TRUE(showsPattern(bitmap, 0, 0));
}

// Removing any number of columns leaves exactly the later columns, at the
// start of every row, in every layout of the screen.
struct RemoveCase {
    Layout layout;
    int width;
};

class CropColumnsRemove : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(CropColumnsRemove, AnyCountLeavesTheLaterColumnsExactly) {
    const RemoveCase& c = GetParam();
    // n runs from 1 to width - 1, so at least one column stays. Each n starts from a fresh bitmap:
    // width 37 with n = 5 leaves maxX 31.
    for (int n = 1; n < c.width; ++n) {
        Bitmap bitmap = patterned(c.width, 4, c.layout);
        cropColumns(bitmap, n, 0, c.layout.bits, c.layout.planes);
        ASSERT_EQ(bitmap.maxX, c.width - 1 - n);
        ASSERT_EQ(bitmap.maxY, 3);
        ASSERT_TRUE(showsPattern(bitmap, n, 0, c.layout)) << "n = " << n;
    }
}

// Widths 37, 29, 19 and 13 are not whole bytes of pixels, and 24 is. The layouts are planar
// colour, one-plane mono, 2 bits and 8 bits.
INSTANTIATE_TEST_SUITE_P(Layouts, CropColumnsRemove,
                         ::testing::Values(RemoveCase{{1, 4}, 37}, RemoveCase{{1, 4}, 24},
                                           RemoveCase{{1, 1}, 29}, RemoveCase{{2, 1}, 19},
                                           RemoveCase{{8, 1}, 13}));

TEST(CropToRect, KeepsTheColumnsAndRowsAboveTheBottomEdge) {
    Bitmap bitmap = patterned(32, 10);
    // Columns 8 to 15 are all kept (maxX 7), but rows 2 to 4 only (maxY 2): the rectangle's bottom
    // row is left out.
    cropToRect(bitmap, Rect(8, 2, 15, 5));
    EXPECT_EQ(bitmap.maxX, 7);
    EXPECT_EQ(bitmap.maxY, 2);
    EXPECT_TRUE(showsPattern(bitmap, 8, 2));
}

TEST(CropToRect, LeftEdgesOffTheByteBoundaryAreExact) {
    Bitmap bitmap = patterned(40, 12);
    // Columns 3 to 30 give 28 (maxX 27) and rows 1 to 8 give 8 (maxY 7).
    cropToRect(bitmap, Rect(3, 1, 30, 9));
    EXPECT_EQ(bitmap.maxX, 27);
    EXPECT_EQ(bitmap.maxY, 7);
    EXPECT_TRUE(showsPattern(bitmap, 3, 1));
}

TEST(CropToPart, SameRectangleChangesNothing) {
    Bitmap bitmap = patterned(100, 100);
    const Bitmap before = bitmap;
    cropToPart(bitmap, Rect(0, 0, 99, 99), Rect(0, 0, 99, 99));
    EXPECT_EQ(bitmap.maxX, before.maxX);
    EXPECT_EQ(bitmap.maxY, before.maxY);
    EXPECT_EQ(bitmap.data, before.data);
}

struct PartCase {
    // b is in the same coordinates as a, so b's left 103 means bitmap column 3.
    Rect b;  // a is the bitmap at (100, 50)-(131, 69)
    int dx, dy, width, height;
};

class CropToPartCases : public ::testing::TestWithParam<PartCase> {};

TEST_P(CropToPartCases, LeavesThePartOfB) {
    const PartCase& c = GetParam();
    Bitmap bitmap = patterned(32, 20);
    // Unlike cropToRect, both of b's edges count here: (103, 50)-(131, 64) keeps 29 columns and 15
    // rows, starting at (3, 0).
    cropToPart(bitmap, Rect(100, 50, 131, 69), c.b);
    EXPECT_EQ(bitmap.maxX, c.width - 1);
    EXPECT_EQ(bitmap.maxY, c.height - 1);
    EXPECT_TRUE(showsPattern(bitmap, c.dx, c.dy));
}

INSTANTIATE_TEST_SUITE_P(
    Sides, CropToPartCases,
    ::testing::Values(PartCase{Rect(100, 50, 115, 59), 0, 0, 16, 10},    // keep top-left
                      PartCase{Rect(116, 60, 131, 69), 16, 10, 16, 10},  // keep bottom-right
                      PartCase{Rect(103, 50, 131, 64), 3, 0, 29, 15},    // odd column count
                      // Both sides of each axis: exactly b.
                      PartCase{Rect(104, 52, 120, 66), 4, 2, 17, 15},
                      // b reaching outside a: the part inside a.
                      PartCase{Rect(90, 60, 140, 80), 0, 10, 32, 10}));

// Counts outside 1..size are clamped: keeping more keeps all, removing all or
// more leaves nothing, 0 or less keeps none or removes none.
struct CountCase {
    // True tests cropRows, false tests cropColumns.
    bool rows;
    int n;
    // 1 keeps the first n, 0 removes the first n.
    int keepFirst;
    int wantMaxX;
    int wantMaxY;
};

class CropCounts : public ::testing::TestWithParam<CountCase> {};

TEST_P(CropCounts, StayInsideTheBitmap) {
    const CountCase& c = GetParam();
    Bitmap bitmap = patterned(20, 6);
    const std::size_t size = bitmap.data.size();
    if (c.rows) {
        cropRows(bitmap, c.n, c.keepFirst);
    } else {
        cropColumns(bitmap, c.n, c.keepFirst);
    }
    EXPECT_EQ(bitmap.maxX, c.wantMaxX);
    EXPECT_EQ(bitmap.maxY, c.wantMaxY);
    // Whatever the count, the buffer is neither grown nor shrunk.
    EXPECT_EQ(bitmap.data.size(), size);
}

// On a 20 x 6 bitmap, keeping 7 rows keeps all 6 (maxY 5) and keeping 0 leaves maxY -1. Removing 6
// or 99 rows leaves -1, and removing -1 leaves all. Columns follow the same rules with 20.
INSTANTIATE_TEST_SUITE_P(
    OutOfRange, CropCounts,
    ::testing::Values(CountCase{true, 7, 1, 19, 5}, CountCase{true, 40000, 1, 19, 5},
                      CountCase{true, 0, 1, 19, -1}, CountCase{true, -3, 1, 19, -1},
                      CountCase{true, 6, 0, 19, -1}, CountCase{true, 99, 0, 19, -1},
                      CountCase{true, -1, 0, 19, 5}, CountCase{false, 21, 1, 19, 5},
                      CountCase{false, 0, 1, -1, 5}, CountCase{false, -8, 1, -1, 5},
                      CountCase{false, 20, 0, -1, 5}, CountCase{false, 1000, 0, -1, 5},
                      CountCase{false, -8, 0, 19, 5}));

TEST(Crop, RectanglesOutsideTheBitmapKeepOnlyWhatLiesInside) {
    Bitmap bitmap = patterned(24, 10);
    // Columns -8 to 15 clip to 0 to 15. Rows -3 to 3, with the bottom left out, clip to 0 to 3.
    cropToRect(bitmap, Rect(-8, -3, 15, 4));
    EXPECT_EQ(bitmap.maxX, 15);
    EXPECT_EQ(bitmap.maxY, 3);
    EXPECT_TRUE(showsPattern(bitmap, 0, 0));

    Bitmap far = patterned(24, 10);
    cropToRect(far, Rect(100, 100, 200, 200));
    EXPECT_LT(far.maxY, 0);

    Bitmap whole = patterned(24, 10);
    // The full int16_t range keeps the whole bitmap.
    cropToRect(whole, Rect(-32768, -32768, 32767, 32767));
    EXPECT_EQ(whole.maxX, 23);
    EXPECT_EQ(whole.maxY, 9);
    EXPECT_TRUE(showsPattern(whole, 0, 0));
}

TEST(Crop, BitmapsThatCannotBeCutAreLeftAlone) {
    Bitmap shortData = patterned(24, 10);
    // One byte short of what maxX and maxY need: each of the three cuts below is expected to
    // change neither the head nor the data.
    shortData.data.resize(shortData.data.size() - 1);
    const Bitmap before = shortData;
    cropRows(shortData, 2, 0);
    cropColumns(shortData, 3, 0);
    cropToRect(shortData, Rect(8, 1, 15, 5));
    EXPECT_EQ(shortData.maxX, before.maxX);
    EXPECT_EQ(shortData.maxY, before.maxY);
    EXPECT_EQ(shortData.data, before.data);

    Bitmap bitmap = patterned(24, 10);
    // The head must stay 24 x 10 after each of these unsupported layouts.
    cropColumns(bitmap, 3, 0, 3, 4);  // no such pixel size
    cropColumns(bitmap, 3, 0, 1, 0);  // no planes
    cropRows(bitmap, 3, 0, 1, -2);
    EXPECT_EQ(bitmap.maxX, 23);
    EXPECT_EQ(bitmap.maxY, 9);

    // maxX and maxY of -1 with no data: both cuts leave it so.
    Bitmap empty;
    empty.maxX = -1;
    empty.maxY = -1;
    cropToRect(empty, Rect(0, 0, 5, 5));
    cropColumns(empty, 3, 0);
    EXPECT_EQ(empty.maxX, -1);
    EXPECT_TRUE(empty.data.empty());
}

}  // namespace
