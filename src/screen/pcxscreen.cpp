#include "screen/pcxscreen.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <new>
#include <vector>

#include "pcx/palette.h"
#include "pcx/pcxheader.h"
#include "pcx/pcxreader.h"
#include "pcx/rle.h"
#include "platform/files.h"
#include "platform/graphics.h"

namespace kam {

namespace {

constexpr uint8_t kWhite = 15;

bool sixteenColourLayout() { return imageBitsPerPixel() == 1 && imagePlanes() == kPcxColourPlanes; }

// Draws a 16-colour image in whatever layout the mode's putimage takes.
void putColourImage(int x, int y, const Bitmap& image, int mode) {
    if (sixteenColourLayout()) {
        putimage(x, y, image, mode);
        return;
    }
    Bitmap converted;
    toModeLayout(image, converted);
    putimage(x, y, converted, mode);
}

// The data of `span` holds four plane rows of `count` bytes.
void growSpan(Bitmap& span, int count) {
    const std::size_t need = static_cast<std::size_t>(kPcxColourPlanes) * count;
    if (span.data.size() < need) span.data.resize(need);
}

// Puts the viewport back as it was, however the saving ends.
class ViewportKeeper {
public:
    ViewportKeeper() { getviewsettings(&view_); }
    ~ViewportKeeper() { setviewport(view_.left, view_.top, view_.right, view_.bottom, view_.clip); }
    ViewportKeeper(const ViewportKeeper&) = delete;
    ViewportKeeper& operator=(const ViewportKeeper&) = delete;

private:
    ViewPortType view_{};
};

}  // namespace

void copyPlaneSpan(const Bitmap& line, Bitmap& span, int xOffset, int lineStride, int count) {
    if (count <= 0 || lineStride <= 0) return;
    growSpan(span, count);
    const long long firstBit = xOffset;
    const int shift = static_cast<int>(firstBit & 7);
    for (int p = 0; p < kPcxColourPlanes; ++p) {
        const std::size_t base = static_cast<std::size_t>(p) * lineStride;
        // Bytes of this plane row that the line's data really holds.
        const long long held = base >= line.data.size()
                                   ? 0
                                   : static_cast<long long>(std::min<std::size_t>(
                                         lineStride, line.data.size() - base));
        auto byteAt = [&](long long k) -> unsigned {
            return k >= 0 && k < held ? line.data[base + static_cast<std::size_t>(k)] : 0u;
        };
        uint8_t* out = span.data.data() + static_cast<std::size_t>(p) * count;
        for (int i = 0; i < count; ++i) {
            const long long k = (firstBit >> 3) + i;
            const unsigned value =
                shift == 0 ? byteAt(k) : (byteAt(k) << shift) | (byteAt(k + 1) >> (8 - shift));
            out[i] = static_cast<uint8_t>(value);
        }
    }
}

int drawPcxLine(int x, int y, const Bitmap& line, CellList* list, Bitmap& span, int lineStride,
                int mode) {
    if (lineStride <= 0 ||
        line.data.size() < static_cast<std::size_t>(kPcxColourPlanes) * lineStride)
        return 0;
    if (!list) {
        const int rowBytes = static_cast<int>(planeRowBytes(line.maxX, 1));
        if (rowBytes == lineStride) {
            putColourImage(x, y, line, mode);
        } else {
            // Plane rows padded (or cut) to another stride: repacked so that
            // they lie as the image layout expects.
            copyPlaneSpan(line, span, 0, lineStride, rowBytes);
            span.maxX = line.maxX;
            span.maxY = 0;
            putColourImage(x, y, span, mode);
        }
        return 1;
    }
    const CellGrid* grid = usableGrid();
    if (!grid) return 0;
    if (y < 0) return 1;  // above the screen: no cell row there

    const int cellWidth = grid->cellWidth;
    const int cellBytes = cellWidth / 8;
    // Only cells the line covers entirely: the first is the first cell that
    // starts at or right of x, so a span never starts before the line.
    const int firstCol = grid->columnOf(x + cellWidth - 1);
    const int endCol = grid->columnOf(x + line.maxX + 1);
    const int row = grid->rowOf(y);
    const bool lastPixelRow = (y + 1) % grid->cellHeight == 0;

    int runStart = 0;
    int runCells = 0;
    auto drawRun = [&] {
        const int xs = grid->leftOf(runStart);
        copyPlaneSpan(line, span, xs - x, lineStride, cellBytes * runCells);
        span.maxX = static_cast<int16_t>(runCells * cellWidth - 1);
        span.maxY = 0;
        putColourImage(xs, y, span, mode);
        runCells = 0;
    };
    for (std::size_t i = 0; i < list->size();) {
        int16_t& entry = (*list)[i];
        if (entry == kCellListEnd) break;
        if (entry < 0 || entry / kCellsPerRow != row) {
            ++i;
            continue;
        }
        const int col = entry - row * kCellsPerRow;
        if (col >= firstCol && col < endCol && (runCells == 0 || col == runStart + runCells)) {
            if (runCells == 0) runStart = col;
            ++runCells;
            if (lastPixelRow) entry = kCellDone;
            ++i;
        } else if (runCells > 0) {
            drawRun();  // then this entry again, as the start of a new run
        } else {
            ++i;
        }
    }
    if (runCells > 0) drawRun();
    return 1;
}

int drawPcxFile(const std::string& name, int x, int y, CellList* list, int mode, Error* error) {
    clearError(error);
    if (list && (list->empty() || list->front() == kCellListEnd)) return 1;
    if (!graphicsActive()) return fail(error, ErrorCode::noGraphicsMode, name);
    const CellGrid* grid = nullptr;
    if (list && !(grid = usableGrid())) return fail(error, ErrorCode::noCellGrid, name);
    try {
        PcxReader reader;
        if (!reader.open(name, error)) return 0;
        const PcxHeader& header = reader.header();
        if (header.bitsPerPixel != 1 || header.planes != kPcxColourPlanes)
            return fail(error, ErrorCode::notSixteenColour, name, 0, header.bitsPerPixel,
                        header.planes);
        // Checks the window, size and bytes per line before the line is
        // allocated; the line's plane rows hold the width's whole bytes, the
        // file's padding dropped.
        if (!reader.begin(error)) return 0;
        const PcxLayout& layout = reader.layout();

        long long rows = layout.height;
        long long first = 0;
        if (list) {
            // The listed cell rows bound the lines worth decoding. Finished
            // cells are left out of the bounds, and so is the order: the
            // lowest and highest listed rows count.
            int lowRow = INT_MAX;
            int highRow = -1;
            for (int16_t entry : *list) {
                if (entry == kCellListEnd) break;
                if (entry < 0) continue;
                lowRow = std::min(lowRow, entry / kCellsPerRow);
                highRow = std::max(highRow, entry / kCellsPerRow);
            }
            if (highRow < 0) return 1;  // every listed cell is finished
            rows = std::min<long long>(
                rows, static_cast<long long>(grid->cellHeight) * (highRow + 1) - y);
            first = static_cast<long long>(grid->cellHeight) * lowRow - y;
        }

        Bitmap span;
        growSpan(span, layout.lineBytes);
        for (long long line = 0; line < rows; ++line) {
            if (!reader.nextLine(error)) return 0;
            if (line >= first)
                drawPcxLine(x, static_cast<int>(y + line), reader.line(), list, span,
                            layout.lineBytes, mode);
        }
        return 1;
    } catch (const std::bad_alloc&) {
        return fail(error, ErrorCode::outOfMemory, name);
    }
}

int savePcxRegion(Rect r, const std::string& name, Error* error) {
    clearError(error);
    if (!graphicsActive()) return fail(error, ErrorCode::noGraphicsMode, name);
    const int left = std::max<int>(r.left(), 0);
    const int top = std::max<int>(r.top(), 0);
    const int right = std::min<int>(r.right(), getmaxx());
    const int bottom = std::min<int>(r.bottom(), getmaxy());
    if (right < left || bottom < top) return fail(error, ErrorCode::regionOffScreen, name);
    try {
        OutputFile output;
        if (!output.open(name, error)) return 0;
        PcxHeader header = plainPcxHeader();
        const Point size(static_cast<int16_t>(right - left + 1),
                         static_cast<int16_t>(bottom - top + 1));
        // A screen showing colours of its own saves them: the file's values
        // are the screen's first 16 (black and white at 0 and 15). The
        // template, where present, is laid over them.
        const std::vector<PaletteEntry> palette = screenPalette();
        if (palette != defaultPalette(currentGraphicsMode())) {
            if (palette.size() == 2) {
                putHeaderColours(header, {palette[0]});
                putHeaderColours(header, {palette[1]}, kWhite);
            } else {
                putHeaderColours(header, palette);
            }
        }
        writePcxHeader(nullptr, header, size, true, kPcxColourPlanes);
        const PcxHeaderBytes headerBytes = serializePcxHeader(header);
        errno = 0;
        if (std::fwrite(headerBytes.data(), headerBytes.size(), 1, output.file()) != 1)
            return fail(error, ErrorCode::writeFailed, name, errno);

        std::vector<uint8_t> coded(maxEncodedLine(kPcxColourPlanes, monoLineBytes(size.x)));
        const bool sixteen = sixteenColourLayout();
        Bitmap captured;
        Bitmap converted;
        {
            // The rectangle is in whole-screen pixels.
            ViewportKeeper keeper;
            setviewport(0, 0, getmaxx(), getmaxy(), 1);
            for (int row = top; row <= bottom; ++row) {
                getimage(left, row, right, row, captured);
                const Bitmap* line = &captured;
                if (!sixteen) {
                    fromModeLayout(captured, converted);
                    line = &converted;
                }
                // Runs reach across the row's four plane rows and end with it.
                const int n = encodeLine(*line, coded.data(), kPcxColourPlanes);
                errno = 0;
                if (n <= 0 || std::fwrite(coded.data(), 1, static_cast<std::size_t>(n),
                                          output.file()) != static_cast<std::size_t>(n))
                    return fail(error, ErrorCode::writeFailed, name, errno);
            }
        }
        return output.commit(error);
    } catch (const std::bad_alloc&) {
        return fail(error, ErrorCode::outOfMemory, name);
    }
}

void toModeLayout(const Bitmap& line, Bitmap& out) {
    const int bits = imageBitsPerPixel();
    const int planes = imagePlanes();
    if (bits == 1 && planes == kPcxColourPlanes) {
        out = line;
        return;
    }
    if (!makeBitmap(out, line.maxX, 0, bits, planes)) return;
    for (int x = 0; x <= line.maxX; ++x) {
        const Point at(static_cast<int16_t>(x), 0);
        const uint8_t colour = getPixel(line, at, 1, kPcxColourPlanes);
        putPixel(out, at, bits == 1 ? (colour != 0) : colour, bits, planes);
    }
}

void fromModeLayout(const Bitmap& image, Bitmap& out) {
    const int bits = imageBitsPerPixel();
    const int planes = imagePlanes();
    if (bits == 1 && planes == kPcxColourPlanes) {
        out = image;
        return;
    }
    if (!makeBitmap(out, image.maxX, 0, 1, kPcxColourPlanes)) return;
    // Each colour of the mode, as the nearest of the screen's first 16
    // colours (which are the EGA colours unless a palette was set), so
    // that values 0 to 15 stay as they are.
    const std::vector<PaletteEntry> palette = screenPalette();
    std::vector<uint8_t> nearest(palette.size(), 0);
    for (std::size_t c = 0; c < palette.size(); ++c) {
        if (bits == 1) {
            nearest[c] = c == 0 ? 0 : kWhite;
            continue;
        }
        nearest[c] = static_cast<uint8_t>(nearestEntry(
            std::span(palette).first(static_cast<std::size_t>(kEgaColourCount)), palette[c]));
    }
    for (int x = 0; x <= image.maxX; ++x) {
        const Point at(static_cast<int16_t>(x), 0);
        const uint8_t colour = getPixel(image, at, bits, planes);
        putPixel(out, at, colour < nearest.size() ? nearest[colour] : 0, 1, kPcxColourPlanes);
    }
}

}  // namespace kam
