// The virtual screen's geometry, work file and page transfers.
#include <gtest/gtest.h>

#include <algorithm>

#include "screen_support.h"
#include "support/fixtures.h"
#include "vscreen/vscreen.h"

namespace kamtest {
namespace {

using kam::VirtualScreen;

// Viewport for every screen in this file except the one in the view test: a 640 by 480 area from
// the origin.
const kam::Rect kFullScreen = screenRect(0, 0, 639, 479);

// Each case gives a width and depth with the row length, rows per page and page bytes the screen
// should report. The cases agree with a page of 6250 bytes holding as many whole rows as fit. For
// example, 640 pixels at 1 bit by 4 planes is 80 bytes a plane and 320 a row, so 19 rows make 6080
// bytes. 12500 pixels need 1563 bytes a plane and 6252 a row, so no row fits.
struct GeometryCase {
    int width;
    int bits;
    int planes;
    long long row;
    int pageRows;
    long long pageBytes;
};

TEST(VirtualScreenGeometry, RowsAndPagesFollowTheWidthAndDepth) {
    const GeometryCase cases[] = {
        {640, 1, 4, 320, 19, 6080},  {100, 1, 4, 52, 120, 6240}, {640, 8, 1, 640, 9, 5760},
        {640, 1, 1, 80, 78, 6240},   {640, 2, 1, 160, 39, 6240}, {12500, 1, 4, 6252, 0, 0},
        {6250, 8, 1, 6250, 1, 6250},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        // rowBytes rounds each plane up to whole bytes and multiplies by the planes: 100 pixels
        // take 13 bytes a plane, 52 for four.
        EXPECT_EQ(kam::rowBytes(c.width, 1, c.bits, c.planes), c.row);
        VirtualScreen screen(c.width, 480, (dir / "work").string(), kFullScreen, c.bits, c.planes);
        EXPECT_EQ(screen.pageRows(), c.pageRows);
        EXPECT_EQ(screen.pageSize().x, c.width);
        EXPECT_EQ(screen.pageBytes(), c.pageBytes);
        kam::Error error;
        // open returns 1 on success, or 0 with the error filled in. Among these cases only a width
        // that no page can hold fails.
        EXPECT_EQ(screen.open(&error), c.pageRows > 0 ? 1 : 0);
        if (c.pageRows == 0) {
            EXPECT_EQ(error.code, kam::ErrorCode::rowTooLong);
        }
    }
}

// pageWidthLimit is the widest picture whose row still fits a page. At 1 bit by 4 planes, 12496
// pixels round to 1562 bytes a plane, 6248 a row. 12497 pixels round to 1563, which is 6252 a row,
// past the 6250 bytes the 1 bit by 1 plane limit of 50000 fills exactly.
TEST(VirtualScreenGeometry, TheWidthLimitIsTheWidestRowAPageHolds) {
    struct Case {
        int bits, planes;
        long long limit;
        const char* depth;
    } cases[] = {
        {1, 4, 12496, "1 bit x 4 planes"}, {1, 1, 50000, "1 bit x 1 plane"},
        {1, 3, 16664, "1 bit x 3 planes"}, {2, 1, 25000, "2 bits x 1 plane"},
        {8, 1, 6250, "8 bits x 1 plane"},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        EXPECT_EQ(kam::pageWidthLimit(c.bits, c.planes), c.limit);
        // The true limit: one pixel more and no row fits.
        EXPECT_GE(kam::pageRowsFor(static_cast<int>(c.limit), c.bits, c.planes), 1);
        EXPECT_EQ(kam::pageRowsFor(static_cast<int>(c.limit) + 1, c.bits, c.planes), 0);
        // Of these cases only the 50000 limit is skipped; every other depth builds a screen one
        // pixel past its limit and one at it.
        if (c.limit >= 32767) continue;  // wider than any screen can be
        const int width = static_cast<int>(c.limit) + 1;
        VirtualScreen screen(width, 10, (dir / "work").string(), kFullScreen, c.bits, c.planes);
        kam::Error error;
        EXPECT_EQ(screen.open(&error), 0);
        EXPECT_EQ(error.code, kam::ErrorCode::rowTooLong);
        // The message names the refused width, the limit and the depth, worded as in each case's
        // depth field, with "plane" singular for one plane.
        EXPECT_EQ(kam::errorText(error),
                  "picture of " + std::to_string(width) + " pixels across is too wide: at most " +
                      std::to_string(c.limit) + " pixels across at " + c.depth);
        // One pixel narrower is the limit itself, and that screen opens.
        VirtualScreen widest(width - 1, 10, (dir / "work").string(), kFullScreen, c.bits, c.planes);
        EXPECT_EQ(widest.open(), 1);
    }
}

// view() keeps the viewport's 320 by 200 size but moves it to the picture's origin:
// (100,50)-(419,249) becomes (0,0)-(319,199).
TEST(VirtualScreenGeometry, ViewTakesTheViewportSizeAtTheTopLeft) {
    ScratchDir dir;
    VirtualScreen screen(640, 480, (dir / "work").string(), screenRect(100, 50, 419, 249), 1, 4);
    EXPECT_EQ(screen.view().topLeft, kam::Point(0, 0));
    EXPECT_EQ(screen.view().bottomRight, kam::Point(319, 199));
}

// Each case is built without complaint and fails only at open, which returns 0 and leaves the
// screen closed, so readPage gives no page. Widths of 0 or 40000 and a negative height are bad
// windows. 4 bits by 1 plane, 8 bits by 3 planes and zero planes are depths the screen does not
// store.
TEST(VirtualScreenGeometry, RefusesSizesAndDepthsItCannotHold) {
    ScratchDir dir;
    struct Case {
        int width, height, bits, planes;
        kam::ErrorCode code;
    } cases[] = {
        {0, 10, 1, 4, kam::ErrorCode::badWindow},
        {10, -1, 1, 4, kam::ErrorCode::badWindow},
        {40000, 10, 1, 4, kam::ErrorCode::badWindow},
        {10, 10, 4, 1, kam::ErrorCode::unsupportedDepth},
        {10, 10, 8, 3, kam::ErrorCode::unsupportedDepth},
        {10, 10, 1, 0, kam::ErrorCode::unsupportedDepth},
    };
    for (const auto& c : cases) {
        VirtualScreen screen(c.width, c.height, (dir / "work").string(), kFullScreen, c.bits,
                             c.planes);
        kam::Error error;
        EXPECT_EQ(screen.open(&error), 0);
        EXPECT_EQ(error.code, c.code);
        EXPECT_FALSE(screen.isOpen());
        EXPECT_EQ(screen.readPage(0), nullptr);
    }
}

// The screen is not ready after open. fill writes the whole picture, 480 rows of 320 bytes, as
// 0xFF, which is colour 15 in every pixel, and only then does ready() turn true.
TEST(VirtualScreenStore, FillWritesEveryByteOfThePicture) {
    ScratchDir dir;
    VirtualScreen screen(640, 480, (dir / "work").string(), kFullScreen, 1, 4);
    ASSERT_EQ(screen.open(), 1);
    EXPECT_FALSE(screen.ready());
    ASSERT_EQ(screen.fill(), 1);
    EXPECT_TRUE(screen.ready());
    EXPECT_EQ(screen.workFileSize(), 480 * 320);
    const auto bytes = readFile(dir / "work");
    ASSERT_EQ(bytes.size(), 480u * 320u);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(pixelAt(screen, 639, 479), 15);
}

TEST(VirtualScreenStore, TruncatesAnExistingFileAndDeletesItAtTheEnd) {
    ScratchDir dir;
    writeFile(dir / "work", std::vector<uint8_t>(1000, 7));
    {
        // Construction alone, before any open, empties a file already at the work path. Leaving
        // the block destroys the screen, which removes the file.
        VirtualScreen screen(64, 8, (dir / "work").string(), kFullScreen, 1, 4);
        EXPECT_EQ(fs::file_size(dir / "work"), 0u);
    }
    EXPECT_FALSE(fs::exists(dir / "work"));
}

TEST(VirtualScreenStore, WhatTheWorkFileDoesNotHoldReadsAsZerosNeverAsTheBytesBefore) {
    ScratchDir dir;
    VirtualScreen screen(640, 480, (dir / "work").string(), kFullScreen, 1, 4);
    ASSERT_EQ(screen.open(), 1);
    kam::Bitmap* page = screen.page();
    ASSERT_NE(page, nullptr);
    // The buffer always has the full capacity, but only pageBytes of it (6080 here) make up a
    // page. maxX and maxY give 640 columns and 19 rows.
    EXPECT_EQ(page->data.size(), static_cast<std::size_t>(kam::kPageCapacity));
    EXPECT_EQ(page->maxX, 639);
    EXPECT_EQ(page->maxY, 18);
    auto zerosFrom = [&](std::size_t from) {
        return std::all_of(page->data.begin() + static_cast<std::ptrdiff_t>(from),
                           page->data.begin() + screen.pageBytes(),
                           [](uint8_t b) { return b == 0; });
    };
    // A fresh screen's work file is empty.
    std::fill(page->data.begin(), page->data.end(), 0x5A);
    // The buffer was set to 0x5A first, so a read that left bytes untouched would show them. Page
    // 0 of the empty file must come back as zeros.
    ASSERT_EQ(screen.readPage(0), page);
    EXPECT_TRUE(zerosFrom(0));

    // Filled, the file ends 5 rows into page 25 (rows 475 to 479 of 480).
    ASSERT_EQ(screen.fill(), 1);
    ASSERT_EQ(screen.readPage(24), page);
    // After fill the file is 153600 bytes. Page 25 starts at 25 * 6080 = 152000, so only 1600
    // bytes of it, five rows of 320, lie in the file, and the rest must read as zero. Reading page
    // 24 first leaves the buffer all 0xFF, so those zeros cannot be leftovers.
    ASSERT_EQ(screen.readPage(25), page);
    EXPECT_TRUE(std::all_of(page->data.begin(), page->data.begin() + 5 * 320,
                            [](uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(zerosFrom(5 * 320));
    // Pages wholly past the end, after a page full of other bytes.
    ASSERT_EQ(screen.readPage(3), page);
    ASSERT_EQ(screen.readPage(40), page);
    EXPECT_TRUE(zerosFrom(0));
}

// lastPage is 25 because 480 rows need 26 pages of 19 rows (494 rows). Writing page 25 whole also
// puts its 14 rows below the picture into the file, which grows it from 153600 to 26 * 6080 =
// 158080 bytes.
TEST(VirtualScreenStore, PagesLandAtTheirOffsetsAndReadBackAcrossPageEnds) {
    ScratchDir dir;
    VirtualScreen screen(640, 480, (dir / "work").string(), kFullScreen, 1, 4);
    ASSERT_EQ(screen.open(), 1);
    ASSERT_EQ(screen.fill(), 1);
    // Page n gets bytes n + 1; pages 0 to 25 (the last lies partly below the
    // picture) are written, then read back in another order.
    for (int n = 0; n <= screen.lastPage(); ++n) {
        kam::Bitmap* page = screen.readPage(n);
        ASSERT_NE(page, nullptr);
        std::fill_n(page->data.begin(), screen.pageBytes(), static_cast<uint8_t>(n + 1));
        ASSERT_EQ(screen.writePage(n), 1);
    }
    EXPECT_EQ(screen.lastPage(), 25);
    const auto bytes = readFile(dir / "work");
    ASSERT_EQ(bytes.size(), 26u * 6080u);
    for (int n : {0, 1, 18, 25}) {
        // Page n's first and last bytes sit at 6080 * n and 6080 * n + 6079 in the file.
        EXPECT_EQ(bytes[6080u * n], n + 1);
        EXPECT_EQ(bytes[6080u * n + 6079], n + 1);
    }
    // The pages are read out of order, so each read has to find its own offset rather than follow
    // on from the last one.
    for (int n : {25, 3, 0, 24}) {
        kam::Bitmap* page = screen.readPage(n);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->data[0], n + 1);
        EXPECT_EQ(page->data[6079], n + 1);
    }
    // Row 18 is the last of page 0 and row 19 the first of page 1.
    // Their bytes are 1 and 2: pixel 7 of every plane set, then pixel 6.
    EXPECT_EQ(pixelAt(screen, 7, 18), 15);
    // Byte 2 is 00000010, so bit 0, which is pixel 7, is clear in every plane and that pixel is
    // colour 0.
    EXPECT_EQ(pixelAt(screen, 7, 19), 0);
    EXPECT_EQ(pixelAt(screen, 6, 19), 15);
}

// The missing folder means the work file cannot be created, so open fails with cannotOpen.
// Afterwards fill refuses with screenNotOpen, and writePage also returns 0.
TEST(VirtualScreenStore, WorkFileThatCannotBeMadeMakesOpenFail) {
    ScratchDir dir;
    VirtualScreen screen(64, 8, (dir / "missing" / "work").string(), kFullScreen, 1, 4);
    kam::Error error;
    EXPECT_EQ(screen.open(&error), 0);
    EXPECT_EQ(error.code, kam::ErrorCode::cannotOpen);
    EXPECT_EQ(screen.page(), nullptr);
    EXPECT_EQ(screen.fill(&error), 0);
    EXPECT_EQ(error.code, kam::ErrorCode::screenNotOpen);
    EXPECT_EQ(screen.writePage(0, &error), 0);
}

// At 64 pixels a row is 32 bytes, so all 40 rows share page 0. The written pixel, and the fill's
// colour 15 beside it, must survive close and a fresh open. So reopening keeps the file's
// contents, unlike construction, which empties it.
TEST(VirtualScreenStore, ClosedScreenReopensWithItsContents) {
    ScratchDir dir;
    VirtualScreen screen(64, 40, (dir / "work").string(), kFullScreen, 1, 4);
    ASSERT_EQ(screen.open(), 1);
    ASSERT_EQ(screen.fill(), 1);
    kam::Bitmap* page = screen.readPage(0);
    kam::putPixel(*page, kam::Point(3, 2), 6, 1, 4);
    ASSERT_EQ(screen.writePage(0), 1);
    screen.close();
    EXPECT_FALSE(screen.isOpen());
    EXPECT_EQ(screen.readPage(0), nullptr);
    ASSERT_EQ(screen.open(), 1);
    EXPECT_EQ(pixelAt(screen, 3, 2), 6);
    EXPECT_EQ(pixelAt(screen, 4, 2), 15);
}

TEST(VirtualScreenStore, WorkFileWriteFailuresAreReported) {
    // A device that takes no bytes; the screen uses it but never deletes it.
    {
        // Opening /dev/full succeeds, but every write to it fails. So fill and writePage both
        // report writeFailed, and the screen never becomes ready.
        VirtualScreen screen(640, 480, "/dev/full", kFullScreen, 1, 4);
        ASSERT_EQ(screen.open(), 1);
        kam::Error error;
        EXPECT_EQ(screen.fill(&error), 0);
        EXPECT_EQ(error.code, kam::ErrorCode::writeFailed);
        EXPECT_FALSE(screen.ready());
        EXPECT_EQ(screen.writePage(3, &error), 0);
        EXPECT_EQ(error.code, kam::ErrorCode::writeFailed);
    }
    EXPECT_TRUE(fs::exists("/dev/full"));
}

// maxColour is 2^(bits*planes) - 1 for 1 bit by 1 and 4 planes, 2 bits and 8 bits. But 1 bit by 3
// planes also gives 15, and the 4-bit and 24-bit depths the screen refuses give 0.
TEST(ColourDepth, MaxColourAndRatio) {
    EXPECT_EQ(kam::maxColour(1, 1), 1);
    EXPECT_EQ(kam::maxColour(1, 4), 15);
    EXPECT_EQ(kam::maxColour(1, 3), 15);
    EXPECT_EQ(kam::maxColour(2, 1), 3);
    EXPECT_EQ(kam::maxColour(8, 1), 255);
    EXPECT_EQ(kam::maxColour(4, 1), 0);
    EXPECT_EQ(kam::maxColour(24, 1), 0);
    // depthRatio divides the larger value by the smaller in either order, as (3, 15) giving 5
    // shows. A zero second value gives 1.
    EXPECT_EQ(kam::depthRatio(15, 1), 15);
    EXPECT_EQ(kam::depthRatio(255, 15), 17);
    EXPECT_EQ(kam::depthRatio(3, 15), 5);
    EXPECT_EQ(kam::depthRatio(255, 1), 255);
    EXPECT_EQ(kam::depthRatio(15, 15), 1);
    EXPECT_EQ(kam::depthRatio(15, 0), 1);
}

}  // namespace
}  // namespace kamtest
