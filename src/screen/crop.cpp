#include "screen/crop.h"

namespace kam {

void cropRows(Bitmap&, int, int, int, int) {}
void cropColumns(Bitmap&, int, int, int, int) {}
void cropToPart(Bitmap&, Rect, Rect, int, int) {}
void cropToRect(Bitmap&, Rect, int, int) {}

}  // namespace kam
