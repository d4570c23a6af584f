#include "screen/pcxscreen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/graphics.h"
#include "screen/cellgrid.h"
#include "support/fixtures.h"

namespace {

using namespace kam;
using namespace kamtest;

constexpr uint8_t kClear = 6;  // the screen's colour before drawing
constexpr uint8_t kFill = 9;   // the colour of a fixture's filler bits

// A graphics mode, cleared to kClear, with its cell grid in force.
class ScreenOn {
public:
    explicit ScreenOn(GraphicsMode mode) {
        initgraph(mode);
        clearScreen(kClear);
        grid_ = makeCellGrid(0, 0);
        currentGrid = grid_.get();
    }
    ~ScreenOn() {
        currentGrid = nullptr;
        closegraph();
    }

private:
    std::unique_ptr<CellGrid> grid_;
};

uint8_t screenAt(int x, int y) {
    return screenPixels()[static_cast<std::size_t>(y) * screenWidth() + x];
}

// Checks every screen pixel of the rectangle [x0, x1) x [y0, y1): where
// `drawn` says so it shows the picture placed at (px, py) (its filler
// colour past the width), elsewhere kClear.
template <typename Drawn>
::testing::AssertionResult screenShows(const Picture& picture, int px, int py, int x0, int y0,
                                       int x1, int y1, Drawn drawn) {
    int wrong = 0;
    std::string first;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            uint8_t want = kClear;
            if (drawn(x, y)) {
                const int sx = x - px;
                want = sx < picture.width ? picture.at(sx, y - py) : kFill;
            }
            if (screenAt(x, y) != want && wrong++ == 0)
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                        std::to_string(screenAt(x, y)) + ", want " + std::to_string(want);
        }
    if (wrong) return ::testing::AssertionFailure() << wrong << " pixels differ, first " << first;
    return ::testing::AssertionSuccess();
}

std::string writePicture(const ScratchDir& dir, const Picture& picture, PcxOptions options = {},
                         const char* name = "picture.pcx") {
    options.fillBits = kFill;
    const fs::path path = dir / name;
    writeFile(path, pcxFile(picture, options));
    return path.string();
}

// ---- Drawing whole files ---------------------------------------------------------

TEST(DrawPcxFile, DrawsEveryLineAsWideAsItsWholeBytes) {
    struct Case {
        int x, y, bytesPerLine;
        Coding coding;
    };
    const Case cases[] = {
        {0, 0, 0, Coding::plain},
        {3, 5, 0, Coding::crossing},  // not on a byte boundary; runs across lines
        {0, 0, 4, Coding::plain},     // plane lines padded beyond the width
        {11, 2, 6, Coding::crossing},
    };
    ScratchDir dir;
    const Picture picture = randomPicture(20, 10, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE("at " + std::to_string(c.x) + "," + std::to_string(c.y) + ", bytes per line " +
                     std::to_string(c.bytesPerLine));
        ScreenOn on(GraphicsMode::ega640x350);
        PcxOptions options;
        options.bytesPerLine = c.bytesPerLine;
        options.coding = c.coding;
        const std::string name = writePicture(dir, picture, options);
        Error error;
        ASSERT_EQ(drawPcxFile(name, c.x, c.y, nullptr, COPY_PUT, &error), 1) << errorText(error);
        // 24 pixels a line: the width rounded up to whole bytes.
        EXPECT_TRUE(screenShows(picture, c.x, c.y, 0, 0, 48, 20, [&](int x, int y) {
            return x >= c.x && x < c.x + 24 && y >= c.y && y < c.y + 10;
        }));
    }
}

TEST(DrawPcxFile, XorTwiceLeavesTheScreenAsItWas) {
    ScratchDir dir;
    ScreenOn on(GraphicsMode::ega640x200);
    const Picture picture = randomPicture(40, 12, 3);
    const std::string name = writePicture(dir, picture);
    ASSERT_EQ(drawPcxFile(name, 4, 4, nullptr, XOR_PUT), 1);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(screenAt(4 + x, 4 + y), kClear ^ picture.at(x, y)) << x << "," << y;
    ASSERT_EQ(drawPcxFile(name, 4, 4, nullptr, XOR_PUT), 1);
    const Picture none = makePicture(1, 1);
    EXPECT_TRUE(screenShows(none, 0, 0, 0, 0, 64, 24, [](int, int) { return false; }));
}

TEST(DrawPcxFile, PictureOffTheScreenEdgesIsClipped) {
    ScratchDir dir;
    ScreenOn on(GraphicsMode::ega640x200);
    const Picture picture = randomPicture(32, 16, 11);
    const std::string name = writePicture(dir, picture);
    ASSERT_EQ(drawPcxFile(name, 624, 192, nullptr, COPY_PUT), 1);
    ASSERT_EQ(drawPcxFile(name, -16, -8, nullptr, COPY_PUT), 1);
    EXPECT_TRUE(screenShows(picture, 624, 192, 600, 180, 640, 200,
                            [](int x, int y) { return x >= 624 && y >= 192; }));
    EXPECT_TRUE(
        screenShows(picture, -16, -8, 0, 0, 40, 20, [](int x, int y) { return x < 16 && y < 8; }));
    // Far off the screen: nothing at all.
    ASSERT_EQ(drawPcxFile(name, 30000, -30000, nullptr, COPY_PUT), 1);
}

// ---- Drawing over cell lists -------------------------------------------------------

// On cells of 8 x 14, a picture 24 x 40 at (0, 0) with cells 80 and 81: the
// lines of cell row 1 (14 to 27) are drawn over pixels 0 to 15 only, and
// both cells are finished as line 27 is drawn. Lines from 28 on are not
// even decoded: the file ends there and the drawing still succeeds.
TEST(DrawPcxFile, DrawsOnlyTheListedCellsAndMarksThemFinished) {
    ScratchDir dir;
    ScreenOn on(GraphicsMode::ega640x350);
    const Picture picture = randomPicture(24, 40, 5);
    const std::vector<uint8_t> file = pcxFile(picture);
    // The file holds lines 0 to 27 only.
    const std::vector<uint8_t> raw = rawScanLines(picture, PcxOptions{});
    const std::size_t lineBytes = 4 * 3;
    std::vector<uint8_t> head(file.begin(), file.begin() + 128);
    std::vector<uint8_t> first28(raw.begin(), raw.begin() + 28 * lineBytes);
    std::vector<uint8_t> coded = codeRuns(first28, 3, Coding::plain);
    head.insert(head.end(), coded.begin(), coded.end());
    const fs::path name = dir / "cut.pcx";
    writeFile(name, head);

    CellList list = {80, 81, kCellListEnd};
    Error error;
    ASSERT_EQ(drawPcxFile(name.string(), 0, 0, &list, COPY_PUT, &error), 1) << errorText(error);
    EXPECT_TRUE(screenShows(picture, 0, 0, 0, 0, 32, 44,
                            [](int x, int y) { return x < 16 && y >= 14 && y < 28; }));
    EXPECT_EQ(list, (CellList{kCellDone, kCellDone, kCellListEnd}));
}

TEST(DrawPcxFile, GapsInTheListMakeSeparateSpans) {
    ScratchDir dir;
    ScreenOn on(GraphicsMode::ega640x350);
    const Picture picture = randomPicture(24, 40, 6);
    const std::string name = writePicture(dir, picture);
    CellList list = {80, 82, kCellListEnd};
    ASSERT_EQ(drawPcxFile(name, 0, 0, &list, COPY_PUT), 1);
    EXPECT_TRUE(screenShows(picture, 0, 0, 0, 0, 32, 44, [](int x, int y) {
        return (x < 8 || (x >= 16 && x < 24)) && y >= 14 && y < 28;
    }));
    EXPECT_EQ(list, (CellList{kCellDone, kCellDone, kCellListEnd}));
}

// Cells 16 pixels wide: a line 24 pixels wide covers cell 0 and half of
// cell 1; only cell 0 is drawn and finished.
TEST(DrawPcxFile, CellsCoveredOnlyInPartAreLeftOut) {
    ScratchDir dir;
    ScreenOn on(GraphicsMode::herc720x348);  // cells of 16 x 13, 2 colours
    const Picture picture = makePicture(24, 13, 12);
    const std::string name = writePicture(dir, picture);
    CellList list = {0, 1, kCellListEnd};
    ASSERT_EQ(drawPcxFile(name, 0, 0, &list, COPY_PUT), 1);
    // Colour 12 shows as colour 1 on the 2-colour screen; the screen was
    // cleared to kClear's low bit (0).
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(screenAt(x, y), (x < 16 && y < 13) ? 1 : kClear & 1) << x << "," << y;
    EXPECT_EQ(list, (CellList{kCellDone, 1, kCellListEnd}));
}

// A position off the cell boundaries: only the cells the line covers
// entirely are drawn, each pixel where it belongs, and no span starts
// before the line.
TEST(DrawPcxFile, PositionOffTheCellBoundaries) {
    ScratchDir dir;
    const Picture picture = randomPicture(24, 14, 9);
    struct Case {
        int x;
        int firstPixel, endPixel;  // of the screen, drawn
    };
    const Case cases[] = {{3, 8, 24}, {-5, 0, 16}, {13, 16, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE("x = " + std::to_string(c.x));
        ScreenOn on(GraphicsMode::ega640x350);
        PcxOptions options;
        options.bytesPerLine = 4;  // padded too
        const std::string name = writePicture(dir, picture, options);
        CellList list = {0, 1, 2, 3, 4, kCellListEnd};
        ASSERT_EQ(drawPcxFile(name, c.x, 0, &list, COPY_PUT), 1);
        EXPECT_TRUE(screenShows(picture, c.x, 0, 0, 0, 48, 16, [&](int x, int y) {
            return x >= c.firstPixel && x < c.endPixel && y < 14;
        }));
        for (int cell = 0; cell < 5; ++cell) {
            const bool drawn = cell * 8 >= c.firstPixel && cell * 8 < c.endPixel;
            EXPECT_EQ(list[cell], drawn ? kCellDone : cell) << "cell " << cell;
        }
    }
}

// A second drawing with the same list skips the finished cells: only the
// cell row the picture did not finish is drawn again.
TEST(DrawPcxFile, LaterPassesSkipFinishedCells) {
    ScratchDir dir;
    ScreenOn on(GraphicsMode::ega640x350);
    const Picture picture = randomPicture(24, 20, 4);  // cell row 0 whole, row 1 in part
    const std::string name = writePicture(dir, picture);
    CellList list = {0, 1, 2, 80, 81, 82, kCellListEnd};
    ASSERT_EQ(drawPcxFile(name, 0, 0, &list, COPY_PUT), 1);
    EXPECT_EQ(list, (CellList{kCellDone, kCellDone, kCellDone, 80, 81, 82, kCellListEnd}));
    EXPECT_TRUE(
        screenShows(picture, 0, 0, 0, 0, 32, 30, [](int x, int y) { return x < 24 && y < 20; }));

    clearScreen(kClear);
    ASSERT_EQ(drawPcxFile(name, 0, 0, &list, COPY_PUT), 1);
    EXPECT_TRUE(screenShows(picture, 0, 0, 0, 0, 32, 30,
                            [](int x, int y) { return x < 24 && y >= 14 && y < 20; }));

    // Every cell finished: nothing is drawn, and the file is still checked.
    CellList done = {kCellDone, kCellDone, kCellListEnd};
    clearScreen(kClear);
    ASSERT_EQ(drawPcxFile(name, 0, 0, &done, COPY_PUT), 1);
    EXPECT_TRUE(screenShows(picture, 0, 0, 0, 0, 32, 30, [](int, int) { return false; }));
    EXPECT_EQ(drawPcxFile((dir / "missing.pcx").string(), 0, 0, &done, COPY_PUT), 0);
}

// ---- Refusals --------------------------------------------------------------------

TEST(DrawPcxFile, EmptyListNeedsNoFile) {
    ScreenOn on(GraphicsMode::ega640x350);
    CellList list = {kCellListEnd, 5};
    EXPECT_EQ(drawPcxFile("/nonexistent/picture.pcx", 0, 0, &list, COPY_PUT), 1);
}

TEST(DrawPcxFile, RefusesWhatItCannotDraw) {
    ScratchDir dir;
    const Picture picture = randomPicture(20, 10, 2);
    PcxOptions eightBit;
    eightBit.bitsPerPixel = 8;
    eightBit.planes = 1;
    PcxOptions twoPlanes;
    twoPlanes.planes = 2;
    PcxOptions narrowLines;
    narrowLines.bytesPerLine = 2;  // the width needs 3
    const std::string eight = writePicture(dir, picture, eightBit, "eight.pcx");
    const std::string two = writePicture(dir, picture, twoPlanes, "two.pcx");
    const std::string narrow = writePicture(dir, picture, narrowLines, "narrow.pcx");
    std::vector<uint8_t> reversed = pcxFile(picture);
    reversed[8] = 0xF0;  // xMax far left of xMin
    reversed[9] = 0xFF;
    writeFile(dir / "reversed.pcx", reversed);
    std::vector<uint8_t> tiny = pcxFile(picture);
    tiny.resize(50);  // a PCX header cut short
    writeFile(dir / "tiny.pcx", tiny);
    std::vector<uint8_t> other = readFile(eight);
    other[0] = 0x89;  // PNG's first bytes: no marker, no PCX encoding
    other[2] = 'N';
    writeFile(dir / "other.pcx", other);
    writeFile(dir / "empty.pcx", {});

    struct Case {
        std::string name;
        ErrorCode code;
    };
    const Case cases[] = {
        {(dir / "missing.pcx").string(), ErrorCode::cannotOpen},
        {eight, ErrorCode::notSixteenColour},
        {two, ErrorCode::notSixteenColour},
        {narrow, ErrorCode::badBytesPerLine},
        {(dir / "reversed.pcx").string(), ErrorCode::badWindow},
        {(dir / "tiny.pcx").string(), ErrorCode::shortHeader},
        {(dir / "other.pcx").string(), ErrorCode::notPcx},
        {(dir / "empty.pcx").string(), ErrorCode::notPcx},
    };
    ScreenOn on(GraphicsMode::ega640x350);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        EXPECT_EQ(drawPcxFile(c.name, 0, 0, nullptr, COPY_PUT, &error), 0);
        EXPECT_EQ(error.code, c.code) << errorText(error);
        EXPECT_EQ(error.file, c.name);
        EXPECT_TRUE(screenShows(picture, 0, 0, 0, 0, 32, 12, [](int, int) { return false; }));
    }
}

TEST(DrawPcxFile, RefusesWithoutAScreenOrAGrid) {
    ScratchDir dir;
    const std::string name = writePicture(dir, randomPicture(8, 8, 1));
    Error error;
    EXPECT_EQ(drawPcxFile(name, 0, 0, nullptr, COPY_PUT, &error), 0);
    EXPECT_EQ(error.code, ErrorCode::noGraphicsMode);

    ScreenOn on(GraphicsMode::ega640x350);
    currentGrid = nullptr;
    CellList list = {0, kCellListEnd};
    EXPECT_EQ(drawPcxFile(name, 0, 0, &list, COPY_PUT, &error), 0);
    EXPECT_EQ(error.code, ErrorCode::noCellGrid);
    CellGrid early(0, 0);
    early.cellHeight = 0;
    currentGrid = &early;
    EXPECT_EQ(drawPcxFile(name, 0, 0, &list, COPY_PUT, &error), 0);
    EXPECT_EQ(error.code, ErrorCode::noCellGrid);
    EXPECT_EQ(list, (CellList{0, kCellListEnd}));
}

// A file that ends inside line 5 of 10: lines 0 to 4 are drawn, nothing
// after them, and the result says the file was short.
TEST(DrawPcxFile, ShortFileDrawsItsCompleteLinesAndSaysSo) {
    ScratchDir dir;
    const Picture picture = randomPicture(16, 10, 8);
    const std::vector<uint8_t> whole = pcxFile(picture);
    std::vector<uint8_t> header(whole.begin(), whole.begin() + 128);
    const std::vector<uint8_t> raw = rawScanLines(picture, PcxOptions{});
    std::vector<uint8_t> part(raw.begin(), raw.begin() + 5 * 8 + 3);  // 5 lines and 3 bytes
    std::vector<uint8_t> coded = codeRuns(part, 2, Coding::countPairs);
    header.insert(header.end(), coded.begin(), coded.end());
    writeFile(dir / "short.pcx", header);

    for (bool withList : {false, true}) {
        SCOPED_TRACE(withList ? "over cells" : "whole");
        ScreenOn on(GraphicsMode::ega640x200);  // cells of 8 x 8
        CellList list = {0, 1, 80, 81, kCellListEnd};
        Error error;
        EXPECT_EQ(drawPcxFile((dir / "short.pcx").string(), 0, 0, withList ? &list : nullptr,
                              COPY_PUT, &error),
                  0);
        EXPECT_EQ(error.code, ErrorCode::truncated);
        EXPECT_EQ(error.a, 5);
        EXPECT_EQ(error.b, 10);
        EXPECT_TRUE(
            screenShows(picture, 0, 0, 0, 0, 24, 12, [](int x, int y) { return x < 16 && y < 5; }));
    }
}

// ---- Lines and spans ---------------------------------------------------------------

TEST(CopyPlaneSpan, ShiftsBitsAndReadsNothingOutsideTheLine) {
    Bitmap line;
    line.maxX = 15;
    line.data = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};  // plane rows 2 bytes apart
    Bitmap span;
    copyPlaneSpan(line, span, 0, 2, 2);
    EXPECT_EQ(span.data, line.data);
    copyPlaneSpan(line, span, 4, 2, 2);
    EXPECT_EQ(span.data, (std::vector<uint8_t>{0x23, 0x40, 0x67, 0x80, 0xAB, 0xC0, 0xEF, 0x00}));
    copyPlaneSpan(line, span, -4, 2, 1);  // starts before the line: zeros come in
    EXPECT_EQ(std::vector<uint8_t>(span.data.begin(), span.data.begin() + 4),
              (std::vector<uint8_t>{0x01, 0x05, 0x09, 0x0D}));
    copyPlaneSpan(line, span, 8, 2, 2);  // runs past the plane row's end
    EXPECT_EQ(span.data, (std::vector<uint8_t>{0x34, 0x00, 0x78, 0x00, 0xBC, 0x00, 0xF0, 0x00}));
}

TEST(DrawPcxLine, RefusesALineShorterThanItsPlaneRows) {
    ScreenOn on(GraphicsMode::ega640x350);
    Bitmap line;
    line.maxX = 15;
    line.data.assign(7, 0xFF);  // four plane rows of 2 need 8
    Bitmap span;
    EXPECT_EQ(drawPcxLine(0, 0, line, nullptr, span, 2, COPY_PUT), 0);
    EXPECT_EQ(drawPcxLine(0, 0, line, nullptr, span, 0, COPY_PUT), 0);
    EXPECT_EQ(screenAt(0, 0), kClear);
}

// ---- Saving regions ----------------------------------------------------------------

// Fills a screen rectangle with a picture, pixel by pixel.
void paint(const Picture& picture, int x0, int y0) {
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) putpixel(x0 + x, y0 + y, picture.at(x, y));
}

// Splits a coded stream into rows of `rowBytes` decoded bytes; fails when a
// run reaches from one row into the next.
::testing::AssertionResult runsEndAtRowEnds(const std::vector<uint8_t>& file, std::size_t rowBytes,
                                            int rows) {
    std::size_t pos = 128;
    for (int row = 0; row < rows; ++row) {
        std::size_t got = 0;
        while (got < rowBytes) {
            if (pos >= file.size()) return ::testing::AssertionFailure() << "ends in row " << row;
            const uint8_t b = file[pos++];
            std::size_t n = 1;
            if ((b & 0xC0) == 0xC0) {
                n = b & 0x3F;
                ++pos;
            }
            got += n;
        }
        if (got != rowBytes)
            return ::testing::AssertionFailure() << "a run crosses the end of row " << row;
    }
    if (pos != file.size()) return ::testing::AssertionFailure() << "bytes after the last row";
    return ::testing::AssertionSuccess();
}

TEST(SavePcxRegion, WritesTheRegionRowByRow) {
    const int widths[] = {1, 7, 8, 9, 20, 200, 504, 633};
    for (int width : widths) {
        SCOPED_TRACE("width " + std::to_string(width));
        ScratchDir dir;
        dir.chdir();  // no "color.sys" here
        ScreenOn on(GraphicsMode::ega640x350);
        const Picture picture =
            width == 200 ? makePicture(200, 3, 15) : randomPicture(width, 5, width);
        paint(picture, 7, 11);
        const fs::path name = dir / "region.pcx";
        Error error;
        ASSERT_EQ(savePcxRegion(Rect(7, 11, static_cast<int16_t>(6 + width),
                                     static_cast<int16_t>(10 + picture.height)),
                                name.string(), &error),
                  1)
            << errorText(error);
        const std::vector<uint8_t> file = readFile(name);
        DecodedPcx d;
        ASSERT_TRUE(decodePcx(file, d));
        EXPECT_EQ(d.header[0], 10);
        EXPECT_EQ(d.header[1], 5);
        EXPECT_EQ(d.header[2], 1);
        EXPECT_EQ(d.header[3], 1);
        EXPECT_EQ(d.planes, 4);
        EXPECT_EQ(d.width, width);
        EXPECT_EQ(d.height, picture.height);
        EXPECT_EQ(d.bytesPerLine, (width + 7) / 8);
        EXPECT_EQ(d.header[12] | d.header[13] << 8, 640);  // resolution: the screen
        EXPECT_EQ(d.header[14] | d.header[15] << 8, 350);
        EXPECT_EQ(d.header[16 + 3 * 1 + 2], 0xAA);  // EGA blue
        EXPECT_EQ(d.picture.pixels, picture.pixels);
        EXPECT_TRUE(
            runsEndAtRowEnds(file, 4 * static_cast<std::size_t>(d.bytesPerLine), picture.height));
        if (width == 200) {
            // 100 equal bytes a row: a run of 63 and one of 37, in every row.
            const std::vector<uint8_t> row = {0xFF, 0xFF, 0xE5, 0xFF};
            std::vector<uint8_t> want;
            for (int i = 0; i < 3; ++i) want.insert(want.end(), row.begin(), row.end());
            EXPECT_EQ(std::vector<uint8_t>(file.begin() + 128, file.end()), want);
        }
        EXPECT_EQ(dir.list(), std::vector<std::string>{"region.pcx"});
    }
}

TEST(SavePcxRegion, LeavesOutWhatIsOffTheScreen) {
    ScratchDir dir;
    ScreenOn on(GraphicsMode::ega640x350);
    const Picture picture = randomPicture(40, 10, 3);
    paint(picture, 600, 340);
    const fs::path name = dir / "edge.pcx";
    ASSERT_EQ(savePcxRegion(Rect(600, 340, 700, 400), name.string()), 1);
    DecodedPcx d;
    ASSERT_TRUE(decodePcx(readFile(name), d));
    EXPECT_EQ(d.width, 40);
    EXPECT_EQ(d.height, 10);
    EXPECT_EQ(d.picture.pixels, picture.pixels);

    // Whole-screen coordinates whatever the viewport, which is kept.
    paint(picture, 0, 0);
    setviewport(20, 30, 300, 200, 0);
    ASSERT_EQ(savePcxRegion(Rect(-8, -4, 39, 9), name.string()), 1);
    ViewPortType view{};
    getviewsettings(&view);
    EXPECT_EQ(view.left, 20);
    EXPECT_EQ(view.top, 30);
    EXPECT_EQ(view.right, 300);
    EXPECT_EQ(view.bottom, 200);
    EXPECT_EQ(view.clip, 0);
    ASSERT_TRUE(decodePcx(readFile(name), d));
    EXPECT_EQ(d.width, 40);
    EXPECT_EQ(d.height, 10);
    EXPECT_EQ(d.picture.pixels, picture.pixels);
}

TEST(SavePcxRegion, FailuresLeaveNoFile) {
    ScratchDir dir;
    const fs::path name = dir / "region.pcx";
    Error error;
    EXPECT_EQ(savePcxRegion(Rect(0, 0, 9, 9), name.string(), &error), 0);
    EXPECT_EQ(error.code, ErrorCode::noGraphicsMode);

    ScreenOn on(GraphicsMode::ega640x350);
    EXPECT_EQ(savePcxRegion(Rect(640, 0, 700, 10), name.string(), &error), 0);
    EXPECT_EQ(error.code, ErrorCode::regionOffScreen);
    EXPECT_EQ(savePcxRegion(Rect(10, 10, 9, 20), name.string(), &error), 0);
    EXPECT_EQ(error.code, ErrorCode::regionOffScreen);
    EXPECT_EQ(savePcxRegion(Rect(0, 0, 9, 9), (dir / "no" / "region.pcx").string(), &error), 0);
    EXPECT_EQ(error.code, ErrorCode::cannotWriteIn);
    EXPECT_EQ(error.directory, (dir / "no").string());
    EXPECT_TRUE(dir.list().empty());

    // A device that takes nothing: the failed write is reported.
    EXPECT_EQ(savePcxRegion(Rect(0, 0, 639, 349), "/dev/full", &error), 0);
    EXPECT_EQ(error.code, ErrorCode::writeFailed);
    EXPECT_EQ(error.file, "/dev/full");
}

TEST(SavePcxRegion, HeaderStartsFromTheTemplate) {
    ScratchDir dir;
    dir.chdir();
    std::vector<uint8_t> templ(128);
    for (int i = 0; i < 128; ++i) templ[i] = static_cast<uint8_t>(200 - i);
    writeFile(dir / "color.sys", templ);
    ScreenOn on(GraphicsMode::ega640x200);
    ASSERT_EQ(savePcxRegion(Rect(0, 0, 15, 3), "region.pcx"), 1);
    const std::vector<uint8_t> file = readFile(dir / "region.pcx");
    ASSERT_GE(file.size(), 128u);
    for (int i : {0, 1, 16, 40, 63, 64, 70, 127}) EXPECT_EQ(file[i], templ[i]) << "byte " << i;
    EXPECT_EQ(file[2], 1);  // run-length coded, whatever the template says
    EXPECT_EQ(file[65], 4);
    EXPECT_EQ(file[66], 2);
}

// Drawn whole, captured back: the same picture.
TEST(SavePcxRegion, DrawnPictureSavesBackUnchanged) {
    ScratchDir dir;
    ScreenOn on(GraphicsMode::vga640x480);
    const Picture picture = runsPicture(64, 30, 12);
    PcxOptions options;
    options.bytesPerLine = 10;
    options.coding = Coding::crossing;
    const std::string name = writePicture(dir, picture, options);
    ASSERT_EQ(drawPcxFile(name, 100, 200, nullptr, COPY_PUT), 1);
    const fs::path saved = dir / "saved.pcx";
    ASSERT_EQ(savePcxRegion(Rect(100, 200, 163, 229), saved.string()), 1);
    DecodedPcx d;
    ASSERT_TRUE(decodePcx(readFile(saved), d));
    EXPECT_EQ(d.picture.pixels, picture.pixels);
}

// In the 256-colour mode colours keep their index; in the 2-colour mode a
// saved white pixel comes back as colour 15.
TEST(SavePcxRegion, OtherModesCarryColoursOver) {
    ScratchDir dir;
    const Picture picture = randomPicture(24, 6, 21);
    const std::string name = writePicture(dir, picture);
    {
        ScreenOn on(GraphicsMode::mcga320x200);
        ASSERT_EQ(drawPcxFile(name, 5, 5, nullptr, COPY_PUT), 1);
        EXPECT_EQ(screenAt(5 + 3, 5 + 2), picture.at(3, 2));
        ASSERT_EQ(savePcxRegion(Rect(5, 5, 28, 10), (dir / "mcga.pcx").string()), 1);
        DecodedPcx d;
        ASSERT_TRUE(decodePcx(readFile(dir / "mcga.pcx"), d));
        EXPECT_EQ(d.picture.pixels, picture.pixels);
    }
    {
        ScreenOn on(GraphicsMode::herc720x348);
        ASSERT_EQ(drawPcxFile(name, 0, 0, nullptr, COPY_PUT), 1);
        ASSERT_EQ(savePcxRegion(Rect(0, 0, 23, 5), (dir / "herc.pcx").string()), 1);
        DecodedPcx d;
        ASSERT_TRUE(decodePcx(readFile(dir / "herc.pcx"), d));
        for (std::size_t i = 0; i < picture.pixels.size(); ++i)
            ASSERT_EQ(d.picture.pixels[i], picture.pixels[i] ? 15 : 0) << i;
    }
}

}  // namespace
