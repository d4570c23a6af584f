// Planar bitmap: the library's in-memory image, in the layout the graphics
// screen uses for image capture and display.
//
//   maxX, maxY          width - 1 and height - 1 (signed 16-bit)
//   data                rows top to bottom; each row holds `planes` plane rows
//                       of planeRowBytes = ((maxX + 1) * bitsPerPixel + 7) / 8
//                       bytes, plane region 0 first
//
// Within a byte the leftmost pixel takes the most significant bits. At one
// bit per pixel with P planes, region i holds bit P - 1 - i of the pixel
// value, so region 0 carries the most significant bit (colour bit 3 of a
// 16-colour picture). Bits per pixel and plane count are not stored: every
// access passes them, and all accesses to one bitmap pass the same pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitmap/geometry.h"

namespace kam {

// The whole block, head included, stays below 64 KiB as in the original
// image layout.
inline constexpr std::size_t kMaxBitmapBlock = 0xFFFF;
inline constexpr std::size_t kBitmapHeadBytes = 4;

struct Bitmap {
    int16_t maxX = 0;
    int16_t maxY = 0;
    std::vector<uint8_t> data;
};

// Bytes of one plane row; computed in a wide type so that no width overflows.
std::size_t planeRowBytes(int maxX, int bitsPerPixel);

// Allocates a zeroed bitmap of the given size and layout. Returns false and
// leaves `out` empty when the size is not positive or the block would not fit
// below 64 KiB.
bool makeBitmap(Bitmap& out, int maxX, int maxY, int bitsPerPixel, int planes);

uint8_t keepBitsBefore(uint8_t byte, int n);
uint8_t keepBitsAfter(uint8_t byte, int n);

// Pixel access at 1, 2 or 8 bits per pixel. Callers keep the point inside
// the bitmap; a point whose bytes would lie outside the data reads as 0 and
// is not written, so a wrong call can never touch memory it does not own.
uint8_t getPixel(const Bitmap& bitmap, Point point, int bitsPerPixel, int planes);
void putPixel(Bitmap& bitmap, Point point, uint8_t value, int bitsPerPixel, int planes);

// Pixels x to x + count - 1 of row y into out[0] to out[count - 1], one
// value a byte, each as getPixel reads it (0 where its bytes lie outside the
// data); whole bytes at a time where the layout allows, for rows drawn on a
// screen.
void getPixels(const Bitmap& bitmap, int y, int x, int count, int bitsPerPixel, int planes,
               uint8_t* out);
// The same for scattered columns: pixel (x + offsets[i], y) into out[i],
// for a row drawn reduced, where most of its pixels are not shown. The
// offsets do not decrease.
void getPixelsAt(const Bitmap& bitmap, int y, int x, const uint32_t* offsets, int count,
                 int bitsPerPixel, int planes, uint8_t* out);

}  // namespace kam
