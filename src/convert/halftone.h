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

#include "bitmap/bitmap.h"

namespace kam {

inline constexpr int kColours = 16;
inline constexpr int kCellSize = 8;
inline constexpr uint8_t kSolidPattern = 0xFF;  // always black
inline constexpr uint8_t kEmptyPattern = 0x00;  // always white

using HalftonePattern = std::array<uint8_t, kCellSize>;
using HalftoneTable = std::array<HalftonePattern, kColours>;

// A ramp from solid (colour 0) to empty (colour 15).
extern const HalftoneTable kDefaultHalftoneTable;

// The table every lookup reads.
HalftoneTable& halftoneTable();

// Puts the default ramp back (the command never needs this; tests and
// long-lived callers do).
void resetHalftoneTable();

// Replaces every pattern from a mask of at least 16 characters: the digit '0'
// makes colour i solid (black), any other character empty (white).
// Characters after the sixteenth are ignored. Returns false, changing
// nothing, for a shorter mask.
bool applyHalftoneMask(std::string_view mask);

// 1 when the pattern of `colour` has its bit set at (x, y), else 0.
int halftoneBit(int colour, int x, int y);

// Turns a decoded 16-colour scan line (one-row bitmap, four plane regions,
// region 0 holding colour bit 3) into a black-and-white line in place: region
// 0 then holds one bit per pixel, clear for black and set for white. Every
// position up to maxX is dithered; regions 1 to 3 are left as they were.
void ditherLine(Bitmap& line, int y);

}  // namespace kam
