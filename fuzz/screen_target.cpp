// A PCX file on the graphics screen. Input: a mode byte (mode, write mode,
// grid or none, how the cell list is made, passes), the picture's position,
// the list's rectangle or raw entries, the clearing colour, the region to
// save, then the file.
#include <cstdio>
#include <memory>
#include <string>

#include "platform/graphics.h"
#include "screen/cellgrid.h"
#include "screen/pcxscreen.h"
#include "support.h"
#include "targets.h"

namespace kamfuzz {

namespace {

constexpr kam::GraphicsMode kModes[] = {
    kam::GraphicsMode::vga640x480, kam::GraphicsMode::ega640x350, kam::GraphicsMode::ega640x200,
    kam::GraphicsMode::herc720x348, kam::GraphicsMode::mcga320x200};
constexpr int kMaxRawCells = 64;

kam::Rect rectFrom(Input& in) {
    const int16_t left = in.word(), top = in.word(), right = in.word(), bottom = in.word();
    return kam::Rect(left, top, right, bottom);
}

}  // namespace

int fuzzScreen(const uint8_t* data, std::size_t size) {
    Input in(data, size);
    const uint8_t how = in.byte();
    const kam::GraphicsMode mode = kModes[(how & 7) % std::size(kModes)];
    const int writeMode = (how >> 3) & 7;  // 5 to 7 draw nothing
    const int listKind = (how >> 6) & 3;   // none, a rectangle's, raw entries, no grid
    const uint8_t more = in.byte();
    const int passes = 1 + (more & 1);
    const bool sixteen = mode != kam::GraphicsMode::herc720x348 &&
                         mode != kam::GraphicsMode::mcga320x200;
    // Mostly near the screen, sometimes anywhere.
    const int x = (more & 2) ? in.word() : static_cast<int8_t>(in.byte()) * 4;
    const int y = (more & 2) ? in.word() : static_cast<int8_t>(in.byte()) * 4;
    const kam::Rect cells = rectFrom(in);
    kam::CellList list;
    if (listKind == 2) {
        const int n = in.byte() % kMaxRawCells;
        for (int i = 0; i < n; ++i) list.push_back(in.word());
        if (more & 4) list.push_back(kam::kCellListEnd);
    }
    const uint8_t colour = in.byte();
    const kam::Rect region = rectFrom(in);

    const std::string source = scratchPath("source.pcx");
    const std::string saved = scratchPath("region.pcx");
    writeFile(source, in.rest(), in.restSize());
    std::remove(saved.c_str());

    kam::initgraph(mode);
    kam::clearScreen(colour);
    std::unique_ptr<kam::CellGrid> grid;
    if (listKind != 3) {
        grid = kam::makeCellGrid(0, 0);
        kam::currentGrid = grid.get();
    }
    if (listKind == 1) kam::buildCellList(cells, list);
    for (int pass = 0; pass < passes; ++pass) {
        kam::Error error;
        const int drawn =
            kam::drawPcxFile(source, x, y, listKind == 0 ? nullptr : &list, writeMode, &error);
        FUZZ_CHECK(drawn || error.code != kam::ErrorCode::none);
    }

    kam::Error error;
    if (kam::savePcxRegion(region, saved, &error)) {
        // The saved file holds the region cut to the screen, read back the
        // same in the 16-colour modes.
        DecodedFile back;
        FUZZ_CHECK(decodeWhole(saved, back));
        const int left = std::max<int>(region.left(), 0);
        const int top = std::max<int>(region.top(), 0);
        FUZZ_CHECK(back.planes == 4);
        FUZZ_CHECK(back.width == std::min<int>(region.right(), kam::getmaxx()) - left + 1);
        FUZZ_CHECK(back.height == std::min<int>(region.bottom(), kam::getmaxy()) - top + 1);
        const auto m = static_cast<std::size_t>(back.lineBytes);
        for (int row = 0; sixteen && row < back.height; ++row) {
            for (int col = 0; col < back.width; ++col) {
                unsigned value = 0;
                for (int p = 0; p < 4; ++p) {
                    const uint8_t byte =
                        back.lines[(static_cast<std::size_t>(row) * 4 + p) * m + col / 8];
                    value |= ((byte >> (7 - col % 8)) & 1u) << p;
                }
                FUZZ_CHECK(value == kam::getpixel(left + col, top + row));
            }
        }
    } else {
        FUZZ_CHECK(error.code != kam::ErrorCode::none);
        FUZZ_CHECK(readFile(saved).empty());
    }
    kam::currentGrid = nullptr;
    kam::closegraph();
    return 0;
}

}  // namespace kamfuzz
