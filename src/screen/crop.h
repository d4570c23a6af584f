// Cutting a Bitmap down in place: rows and columns are removed from its
// edges and what remains is packed towards the start of its storage, so that
// the bitmap is again a valid image of the smaller size. The storage keeps
// its size; nothing is allocated.
//
// The bitmap is in the layout of bitmap/bitmap.h; the default is the
// 16-colour layout (1 bit a pixel, 4 planes), and the other layouts of the
// graphics screen (1 x 1, 8 x 1) are passed as the last two arguments.
//
// Counts and rectangles are clamped to the bitmap: keeping more rows or
// columns than it has keeps them all, removing that many or more leaves an
// empty bitmap (maxY or maxX -1), and a count of 0 or less keeps none or
// removes none. Columns are removed exactly, whatever their number: the
// kept pixels are shifted to the start of each plane row, so that removing
// 3 columns leaves a bitmap whose column 0 is the old column 3. A bitmap
// whose data is shorter than its head calls for, or an unknown layout, is
// left unchanged.
#pragma once

#include "bitmap/bitmap.h"
#include "bitmap/geometry.h"

namespace kam {

// keepFirst non-zero: keep rows 0 to n - 1; otherwise remove rows 0 to n - 1.
void cropRows(Bitmap& bitmap, int n, int keepFirst, int bitsPerPixel = 1, int planes = 4);
// keepFirst non-zero: keep columns 0 to n - 1; otherwise remove columns 0 to
// n - 1. Keeping leaves the pixels after column n - 1 in the last kept byte
// of each plane row as they were.
void cropColumns(Bitmap& bitmap, int n, int keepFirst, int bitsPerPixel = 1, int planes = 4);
// The bitmap shows rectangle a; cut it down to the part b of a (both in the
// same coordinates). Rows first, then columns; b may differ from a on both
// sides of an axis. Parts of b outside a are not part of the result.
void cropToPart(Bitmap& bitmap, Rect a, Rect b, int bitsPerPixel = 1, int planes = 4);
// r in the bitmap's own coordinates: keep columns r.left to r.right and rows
// r.top to r.bottom - 1.
void cropToRect(Bitmap& bitmap, Rect r, int bitsPerPixel = 1, int planes = 4);

}  // namespace kam
