#include "screen/draw.h"

namespace kam {

void drawBitmap(Bitmap&, Rect, Point, int, int, Point, Point, int) {}
void drawBitmapClipped(Bitmap&, Rect) {}
void captureRows(Bitmap&, Rect, Point) {}
void copyBytes(uint8_t*, const uint8_t*, int) {}

}  // namespace kam
