// Halftone patterns: for each of the 16 colour indexes an 8x8 one-bit cell.
// Byte r of pattern i is row r of the cell for colour i; bit k of a row byte
// (k = 0 the least significant bit) stands for column k. A set bit makes a
// pixel of that colour black, a clear bit white. The cells are anchored at
// the picture's top-left pixel and repeat every 8 pixels both ways.
//
// The table is process-wide and writable: the command's mask replaces it
// before a conversion.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "bitmap/bitmap.h"
#include "platform/egacolours.h"

namespace kam {

inline constexpr int kColours = 16;
inline constexpr int kCellSize = 8;
inline constexpr uint8_t kSolidPattern = 0xFF;  // always black
inline constexpr uint8_t kEmptyPattern = 0x00;  // always white

using HalftonePattern = std::array<uint8_t, kCellSize>;
using HalftoneTable = std::array<HalftonePattern, kColours>;

// A ramp from solid (colour 0) to empty (colour 15).
extern const HalftoneTable kDefaultHalftoneTable;

// The process-wide table: every lookup that is not given a table of its own
// reads it (halftoneBit, ditherLine(line, y), the file conversions, the
// virtual screen), and the command's mask writes it. Shared by every thread:
// a caller that converts with other patterns while other threads run passes
// a table of its own (ditherLine's third argument, ConvertOptions).
HalftoneTable& halftoneTable();

// Puts the default ramp back (the command never needs this; tests and
// long-lived callers do).
void resetHalftoneTable();

// Replaces every pattern from a mask of at least 16 characters: the digit '0'
// makes colour i solid (black), any other character empty (white).
// Characters after the sixteenth are ignored. Returns false, changing
// nothing, for a shorter mask.
bool applyHalftoneMask(std::string_view mask);

// The table such a mask makes, into `table`; false, changing nothing, for a
// mask shorter than 16 characters. Touches no shared state.
bool halftoneTableFromMask(std::string_view mask, HalftoneTable& table);

// The ramp's patterns given to a palette's colours in order of brightness
// (Rec. 601 luma; equal colours in index order): the darkest colour takes
// the solid pattern, the brightest the empty one, so that black and white
// follows what a person sees whatever order the palette keeps its colours
// in. Uses the first 16 entries; missing ones count as black. For the
// standard EGA colours this is not the default table (grey 8 is darker than
// grey 7, say): kam itself keeps the index ramp.
HalftoneTable brightnessHalftoneTable(const std::vector<Rgb>& palette);

// A pattern for each of 256 colour values.
using ValuePatterns = std::array<HalftonePattern, 256>;

// Patterns by brightness for a screen's palette: for up to 16 colours those
// of brightnessHalftoneTable; for more, the ramp pattern of each colour's
// brightness level (16 levels from black to white).
ValuePatterns brightnessPatterns(const std::vector<Rgb>& palette);

// 1 when the pattern of `colour` has its bit set at (x, y), else 0.
int halftoneBit(int colour, int x, int y);

// Turns a decoded 16-colour scan line (one-row bitmap, four plane regions,
// region 0 holding colour bit 3) into a black-and-white line in place: region
// 0 then holds one bit per pixel, clear for black and set for white. Every
// position up to maxX is dithered; regions 1 to 3 are left as they were.
void ditherLine(Bitmap& line, int y);
// The same through `table` instead of the process-wide one.
void ditherLine(Bitmap& line, int y, const HalftoneTable& table);

}  // namespace kam
