// The graphics screen's grid of character cells, and lists of cells.
//
// A cell is (screen height / 25) pixels high and 8 pixels wide on a
// 640-pixel-wide screen (80 columns), 16 pixels wide on any other. A cell's
// index is row * 80 + column, counted from the screen's top-left cell,
// whatever the screen's width.
//
// A CellList holds cell indexes in row-major order, ended by kCellListEnd
// (-1). The picture drawing marks a cell it has finished with kCellDone (-2);
// every negative entry other than -1 is skipped.
//
// The grid in force is the one `currentGrid` points to (null at start); the
// application builds it after entering a graphics mode and sets the pointer.
// A grid built without a graphics mode has cell height 0 and is not usable:
// every operation that needs the grid refuses it, as it refuses a null
// `currentGrid`.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "bitmap/geometry.h"

namespace kam {

inline constexpr int kCellsPerRow = 80;  // the row stride of cell indexes
inline constexpr int kScreenCellRows = 25;
inline constexpr int kNarrowScreenWidth = 640;  // the width with 8-pixel cells
inline constexpr int kNarrowCellShift = 3;
inline constexpr int kWideCellShift = 4;
inline constexpr int16_t kCellListEnd = -1;
inline constexpr int16_t kCellDone = -2;

struct CellGrid {
    uint8_t cellHeight = 0;  // pixels; 0 when built without a graphics mode
    uint8_t cellShift = 0;   // log2 of cellWidth
    uint8_t cellWidth = 0;   // pixels: 8 or 16
    // Kept for applications that lay out windows in cells; nothing here
    // reads them.
    uint8_t cellWidthCopyA = 0;
    uint8_t cellWidthCopyB = 0;
    uint8_t cellWidthPlus4 = 0;
    Point pixelSizeA;  // cellSizes[1] in pixels
    Point pixelSizeB;  // cellSizes[2] in pixels
    Point pixelSizeC;  // cellSizes[3] in pixels
    std::array<Point, 4> cellSizes{};
    int16_t paramA = 0;
    int16_t paramB = 0;

    // Measures the current graphics screen.
    CellGrid(int16_t a, int16_t b);

    bool usable() const { return cellHeight > 0; }

    // Whole-screen pixel to cell and back; meaningful on a usable grid.
    int columnOf(int x) const { return x >> cellShift; }  // rounds towards minus infinity
    int rowOf(int y) const { return y / cellHeight; }     // truncates towards zero
    int leftOf(int column) const { return column * (1 << cellShift); }
};

// The grid in force, or null. Nothing in the library sets or frees it.
extern CellGrid* currentGrid;

// A grid on the heap for the current screen; null when there is no memory.
std::unique_ptr<CellGrid> makeCellGrid(int16_t a, int16_t b);

// `currentGrid` when it is set and usable, else null.
const CellGrid* usableGrid();

// The conversions through `currentGrid`; empty when there is no usable grid.
std::optional<int> cellColumnOf(int x);
std::optional<int> cellRowOf(int y);
std::optional<int> cellLeftOf(int column);
// (column of left, row of top, column of right + 1, row of bottom + 1).
std::optional<Rect> cellRectOf(Rect r);

using CellList = std::vector<int16_t>;

// Fills `list` with the cells met by stepping through r from its top-left
// corner a cell at a time (both right and bottom exclusive), row by row,
// then kCellListEnd. Steps that fall off the screen name no cell, so the
// list never holds a cell twice or one the screen does not have; it holds
// every cell met, however many. Returns 1, or 0 with an empty list when
// there is no usable grid or no memory for the list.
int buildCellList(Rect r, CellList& list);

}  // namespace kam
