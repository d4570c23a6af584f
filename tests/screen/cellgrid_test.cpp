#include "screen/cellgrid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/graphics.h"

namespace {

using namespace kam;

// A graphics mode with its cell grid in force for one test.
class GridOn {
public:
    explicit GridOn(GraphicsMode mode) {
        initgraph(mode);
        grid_ = makeCellGrid(3, 4);
        currentGrid = grid_.get();
    }
    ~GridOn() {
        currentGrid = nullptr;
        closegraph();
    }
    const CellGrid& grid() const { return *grid_; }

private:
    std::unique_ptr<CellGrid> grid_;
};

CellList listOf(Rect r) {
    CellList list;
    EXPECT_EQ(buildCellList(r, list), 1);
    return list;
}

TEST(CellGrid, CellSizesFollowTheScreen) {
    struct Case {
        GraphicsMode mode;
        int width, height, shift;
    };
    const Case cases[] = {
        {GraphicsMode::ega640x350, 8, 14, 3},  {GraphicsMode::ega640x200, 8, 8, 3},
        {GraphicsMode::vga640x480, 8, 19, 3},  {GraphicsMode::herc720x348, 16, 13, 4},
        {GraphicsMode::mcga320x200, 16, 8, 4},
    };
    for (const Case& c : cases) {
        GridOn on(c.mode);
        SCOPED_TRACE(std::to_string(getmaxx() + 1) + "x" + std::to_string(getmaxy() + 1));
        const CellGrid& g = on.grid();
        EXPECT_EQ(g.cellWidth, c.width);
        EXPECT_EQ(g.cellHeight, c.height);
        EXPECT_EQ(g.cellShift, c.shift);
        EXPECT_EQ(g.cellWidthCopyA, c.width);
        EXPECT_EQ(g.cellWidthCopyB, c.width);
        EXPECT_EQ(g.cellWidthPlus4, c.width + 4);
        EXPECT_EQ(g.pixelSizeA, Point(7 * c.width, 3 * c.height));
        EXPECT_EQ(g.pixelSizeB, Point(3 * c.width, 1 * c.height));
        EXPECT_EQ(g.pixelSizeC, Point(15 * c.width, 5 * c.height));
        EXPECT_EQ(g.cellSizes[0], Point(0, 0));
        EXPECT_EQ(g.cellSizes[3], Point(15, 5));
        EXPECT_EQ(g.paramA, 3);
        EXPECT_EQ(g.paramB, 4);
    }
}

TEST(CellGrid, ConversionsRoundAsDesigned) {
    GridOn on(GraphicsMode::ega640x350);
    EXPECT_EQ(cellColumnOf(-1), -1);  // towards minus infinity
    EXPECT_EQ(cellRowOf(-1), 0);      // towards zero
    EXPECT_EQ(cellColumnOf(15), 1);
    EXPECT_EQ(cellRowOf(28), 2);
    EXPECT_EQ(cellLeftOf(3), 24);
    const Rect cells = cellRectOf(Rect(0, 0, 15, 27)).value();
    EXPECT_EQ(cells.topLeft, Point(0, 0));
    EXPECT_EQ(cells.bottomRight, Point(2, 2));
    const Rect one = cellRectOf(Rect(8, 14, 8, 14)).value();
    EXPECT_EQ(one.topLeft, Point(1, 1));
    EXPECT_EQ(one.bottomRight, Point(1, 1));
}

TEST(CellGrid, BuildsTheListsOfRectangles) {
    GridOn on(GraphicsMode::ega640x350);  // cells of 8 x 14
    struct Case {
        Rect r;
        std::vector<int16_t> want;
    };
    const Case cases[] = {
        {Rect(0, 0, 7, 13), {0, -1}},
        {Rect(0, 0, 9, 15), {0, 1, 80, 81, -1}},
        {Rect(0, 14, 23, 27), {80, 81, 82, -1}},
        {Rect(5, 5, 5, 40), {-1}},     // left equals right
        {Rect(0, 20, 100, 20), {-1}},  // top equals bottom
        {Rect(10, 0, 9, 13), {-1}},    // reversed
        // Steps that fall off the screen name no cell; row 0 is not met twice.
        {Rect(-16, -20, 15, 13), {0, 1, -1}},
        // The last column and the last row of the screen, and no further.
        {Rect(632, 336, 700, 400), {24 * 80 + 79, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.r.left()) + "," + std::to_string(c.r.top()) + "-" +
                     std::to_string(c.r.right()) + "," + std::to_string(c.r.bottom()));
        EXPECT_EQ(listOf(c.r), c.want);
    }
}

// A whole 640 x 480 screen has 26 cell rows of 80 (the last one partial):
// more cells than 2000, and every one of them is in the list.
TEST(CellGrid, ListHoldsEveryCellOfALargeRectangle) {
    GridOn on(GraphicsMode::vga640x480);
    const CellList list = listOf(Rect(0, 0, 640, 480));
    ASSERT_EQ(list.size(), 26u * 80 + 1);
    for (std::size_t i = 0; i + 1 < list.size(); ++i) ASSERT_EQ(list[i], static_cast<int16_t>(i));
    EXPECT_EQ(list.back(), kCellListEnd);
}

// The widest rectangle there is: every step is walked without wrapping, and
// only cells of the screen, each once, in row-major order, come out.
TEST(CellGrid, ListOfTheWidestRectangleHoldsOnlyScreenCells) {
    GridOn on(GraphicsMode::herc720x348);  // 45 columns of 16, 27 rows of 13
    const CellList list = listOf(Rect(-32768, -32768, 32767, 32767));
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.back(), kCellListEnd);
    std::set<int16_t> seen;
    int16_t previous = -1;
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        const int16_t cell = list[i];
        ASSERT_GT(cell, previous);
        ASSERT_LT(cell % 80, 45);
        ASSERT_LT(cell / 80, 27);
        seen.insert(cell);
        previous = cell;
    }
    EXPECT_EQ(seen.size(), list.size() - 1);
}

TEST(CellGrid, RefusesWithoutAUsableGrid) {
    currentGrid = nullptr;
    CellList list{5, 6};
    EXPECT_EQ(buildCellList(Rect(0, 0, 100, 100), list), 0);
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(cellRowOf(10));
    EXPECT_FALSE(cellColumnOf(10));
    EXPECT_FALSE(cellLeftOf(1));
    EXPECT_FALSE(cellRectOf(Rect(0, 0, 9, 9)));

    // Built before a graphics mode: cell height 0, which nothing divides by.
    closegraph();
    CellGrid early(0, 0);
    EXPECT_EQ(early.cellHeight, 0);
    EXPECT_EQ(early.cellShift, 4);
    EXPECT_FALSE(early.usable());
    currentGrid = &early;
    EXPECT_EQ(buildCellList(Rect(0, 0, 100, 100), list), 0);
    EXPECT_FALSE(cellRowOf(10));
    EXPECT_FALSE(cellRectOf(Rect(0, 0, 9, 9)));
    currentGrid = nullptr;
}

}  // namespace
