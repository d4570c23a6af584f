// Moving pixels between a Bitmap and the graphics screen: drawing a
// rectangle of a bitmap directly or scaled, drawing a whole bitmap clipped
// to the viewport, and capturing screen rows into a place inside a bitmap.
//
// Whatever the arguments, nothing is read or written outside the bitmap's
// data or the screen: pixels of a source rectangle outside the bitmap are
// not drawn, a capture writes only what lies inside the bitmap, and a scale
// whose step is not between 1/1024 and 32767/1024 source pixels draws
// nothing.
#pragma once

#include <cstdint>

#include "bitmap/bitmap.h"
#include "bitmap/geometry.h"

namespace kam {

// Shows `source` (bitmap coordinates; its bottom edge is the first row not
// shown) with its top-left pixel at screen point `at` (viewport coordinates).
// With scaleFrom equal to scaleTo and pixelByPixel 0 the bitmap is cropped to
// the source (columns source.left to source.right) and drawn with one
// putimage; maxX and maxY are set back afterwards but the data stays cropped.
// Otherwise screen pixel (at.x + i, at.y + j) shows bitmap pixel
// (source.left + i * scaleFrom.x / scaleTo.x, source.top + j * scaleFrom.y /
// scaleTo.y), read as getPixel reads it in the given layout, worked out
// exactly at any ratio; this shows columns source.left to source.right - 1.
void drawBitmap(Bitmap& bitmap, Rect source, Point at, int bitsPerPixel, int planes,
                Point scaleFrom, Point scaleTo, int pixelByPixel);

// The source step of the scaled drawing on one axis, in 1/1024 pixel:
// scaleFrom * 1024 / scaleTo, truncated to 16 bits as the original drawing
// kept it. Not positive for a scale that draws nothing.
int scaleStep(int scaleFrom, int scaleTo);

// Screen pixels the scaled drawing gives source positions from..to - 1 at
// scaleFrom / scaleTo source pixels a screen pixel (0 when either is not
// positive).
long long scaledSteps(long from, long to, int scaleFrom, int scaleTo);

// Shows the whole bitmap at the whole-screen rectangle r, leaving out what
// lies outside the current viewport; a bitmap partly outside is cropped to
// the visible part and stays cropped. The viewport's rectangle is restored
// afterwards, with clipping on. The bitmap is in the screen's image layout.
void drawBitmapClipped(Bitmap& bitmap, Rect r);

// Copies the screen rectangle r (viewport coordinates, inclusive) into the
// bitmap with r's top-left pixel at `at`, row by row, in the screen's image
// layout. Exactly the rectangle's pixels are replaced: pixels of the bitmap
// beside it keep their values, also when r's width or at.x is not a multiple
// of 8. Rows and columns that fall outside the bitmap are left out.
void captureRows(Bitmap& bitmap, Rect r, Point at);

// Copies n bytes, first byte first; nothing when n is 0 or negative.
void copyBytes(uint8_t* destination, const uint8_t* source, int n);

}  // namespace kam
