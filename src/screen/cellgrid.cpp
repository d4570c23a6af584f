/*
 * Measures character cells on the current graphics screen and converts between pixels and cells
 * through currentGrid. The CellGrid constructor reads getmaxx and getmaxy, so it must run after a
 * graphics mode is set. The free functions go through usableGrid and answer empty, or 0, when no
 * usable grid is set. buildCellList walks the rectangle twice, first counting and then filling, so
 * the list's memory is reserved once.
 */
#include "screen/cellgrid.h"

#include <algorithm>
#include <new>

#include "platform/graphics.h"

namespace kam {

CellGrid* currentGrid = nullptr;

namespace {

constexpr std::array<Point, 4> kCellSizes = {Point(0, 0), Point(7, 3), Point(3, 1), Point(15, 5)};

Point timesCell(Point cells, int width, int height) {
    return Point(static_cast<int16_t>(cells.x * width), static_cast<int16_t>(cells.y * height));
}

}  // namespace

CellGrid::CellGrid(int16_t a, int16_t b) : cellSizes(kCellSizes), paramA(a), paramB(b) {
    const int maxX = getmaxx();
    const int maxY = getmaxy();
    // Height is whole pixels: a 480-line screen gives 480 / 25 = 19. A screen under 25 lines gives
    // 0, which makes the grid unusable.
    cellHeight = static_cast<uint8_t>((maxY + 1) / kScreenCellRows);
    // Only a width of exactly 640 gets 8-pixel cells (shift 3); any other width gets 16-pixel
    // cells (shift 4).
    cellShift = maxX + 1 == kNarrowScreenWidth ? kNarrowCellShift : kWideCellShift;
    cellWidth = static_cast<uint8_t>(1 << cellShift);
    cellWidthCopyA = cellWidth;
    cellWidthCopyB = cellWidth;
    cellWidthPlus4 = static_cast<uint8_t>(cellWidth + 4);
    pixelSizeA = timesCell(cellSizes[1], cellWidth, cellHeight);
    pixelSizeB = timesCell(cellSizes[2], cellWidth, cellHeight);
    pixelSizeC = timesCell(cellSizes[3], cellWidth, cellHeight);
}

std::unique_ptr<CellGrid> makeCellGrid(int16_t a, int16_t b) {
    // A failed allocation returns null instead of throwing.
    return std::unique_ptr<CellGrid>(new (std::nothrow) CellGrid(a, b));
}

const CellGrid* usableGrid() {
    return currentGrid && currentGrid->usable() ? currentGrid : nullptr;
}

std::optional<int> cellColumnOf(int x) {
    if (const CellGrid* g = usableGrid()) return g->columnOf(x);
    return std::nullopt;
}

std::optional<int> cellRowOf(int y) {
    if (const CellGrid* g = usableGrid()) return g->rowOf(y);
    return std::nullopt;
}

std::optional<int> cellLeftOf(int column) {
    if (const CellGrid* g = usableGrid()) return g->leftOf(column);
    return std::nullopt;
}

std::optional<Rect> cellRectOf(Rect r) {
    const CellGrid* g = usableGrid();
    if (!g) return std::nullopt;
    // Right and bottom become exclusive by adding 1 before converting.
    return Rect(static_cast<int16_t>(g->columnOf(r.left())),
                static_cast<int16_t>(g->rowOf(r.top())),
                static_cast<int16_t>(g->columnOf(r.right() + 1)),
                static_cast<int16_t>(g->rowOf(r.bottom() + 1)));
}

int buildCellList(Rect r, CellList& list) {
    list.clear();
    const CellGrid* g = usableGrid();
    if (!g) return 0;
    // The cells the screen has: partial ones at the right and bottom count.
    const int screenW = getmaxx() + 1;
    const int screenH = getmaxy() + 1;
    // Rounds up so that partial cells count; 650 pixels at 16 give 41 columns. The count is capped
    // at 80 to fit the index stride.
    const int columns = std::min(kCellsPerRow, (screenW + g->cellWidth - 1) >> g->cellShift);
    // Rounds up the same way: 480 lines at 19 give 26 rows, the last one partial.
    const int rows = (screenH + g->cellHeight - 1) / g->cellHeight;

    // Walks the steps in wide integers, so that no step wraps around; a step
    // off the screen names no cell (off the top it would name row 0 again,
    // as rows truncate towards zero).
    auto forEachCell = [&](auto&& onCell) {
        for (int y = r.top(); y < r.bottom(); y += g->cellHeight) {
            // Negative steps are skipped rather than ending the loop, since later steps may reach
            // the screen.
            if (y < 0) continue;
            const int row = g->rowOf(y);
            if (row >= rows) break;
            for (int x = r.left(); x < r.right(); x += g->cellWidth) {
                if (x < 0) continue;
                const int column = g->columnOf(x);
                if (column >= columns) break;
                onCell(row * kCellsPerRow + column);
            }
        }
    };
    std::size_t count = 0;
    forEachCell([&](int) { ++count; });
    try {
        // One extra slot holds the end marker. Reserving here means the second pass's push_back
        // calls never reallocate.
        list.reserve(count + 1);
    } catch (const std::bad_alloc&) {
        // On failure the list stays empty, as cleared above.
        return 0;
    }
    forEachCell([&](int cell) { list.push_back(static_cast<int16_t>(cell)); });
    list.push_back(kCellListEnd);
    return 1;
}

}  // namespace kam
