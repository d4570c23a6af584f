// 16-colour PCX pictures on the graphics screen, without holding a whole
// picture in memory: drawPcxFile decodes a file a scan line at a time and
// draws each line at once, whole or only over the screen cells of a
// CellList (so that a window partly covered by others is repainted only where
// it shows); savePcxRegion reads a screen rectangle a row at a time and
// writes it as a 16-colour PCX file (1 bit per pixel, 4 planes; see
// pcx/pcxheader.h for the layout).
//
// Both work in any graphics mode: in the 2- and 256-colour modes the lines
// are carried over between the 16-colour layout and the mode's image layout
// (see toModeLayout and fromModeLayout).
#pragma once

#include <string>

#include "bitmap/bitmap.h"
#include "bitmap/geometry.h"
#include "error/error.h"
#include "screen/cellgrid.h"

namespace kam {

inline constexpr int kPcxColourPlanes = 4;

// Draws the PCX file `name` with its top-left pixel at screen position
// (x, y) with the putimage write mode `mode` (positions count from the
// viewport's corner, as putimage's do; cells are the screen's, so drawing
// over cells expects the viewport to start at the screen's corner). Each line is drawn as wide as
// its whole bytes (pixels past the width, up to the byte boundary, are the
// file's filler bits). With a list, only the listed cells are drawn, only
// the lines from the first listed cell row to the last are decoded past the
// ones above them, and every cell whose last pixel row is drawn becomes
// kCellDone, so that a later call with the same list skips it.
//
// Returns 1 when every line was drawn, or when the list names no cell (the
// file is then not opened). Returns 0 with the reason when the file cannot
// be opened or read, is not a 16-colour picture or has a header that cannot
// describe a picture (checked before anything is allocated), when no
// graphics mode is set, when a list is given without a usable currentGrid,
// or when memory runs out. A file that ends early is drawn as far as its
// complete lines go and gives 0 with ErrorCode::truncated.
int drawPcxFile(const std::string& name, int x, int y, CellList* list, int mode,
                Error* error = nullptr);

// Draws one decoded line: a one-row bitmap in the 16-colour layout whose
// four plane rows lie `lineStride` bytes apart, at (x, y). Without a list
// the whole line is drawn. With one, the listed cells of y's cell row that
// the line covers entirely are drawn, adjacent cells together as one span
// copied into `span` (grown when it is too small); a cell only partly
// covered, at either end, is left out and not marked. Cells become
// kCellDone when y is the last pixel row of their cell row. Returns 0 (and
// draws nothing) when a list is given without a usable grid, or when the
// line's data is shorter than four plane rows.
int drawPcxLine(int x, int y, const Bitmap& line, CellList* list, Bitmap& span, int lineStride,
                int mode);

// Copies `count` bytes of each of the four plane rows of `line` (they lie
// `lineStride` bytes apart), starting at pixel `xOffset`, to `span`, whose
// plane rows lie `count` bytes apart. Any xOffset works: the bits are
// shifted into place, and bits before the start or past the end of a plane
// row read as 0; nothing outside either bitmap's data is touched.
void copyPlaneSpan(const Bitmap& line, Bitmap& span, int xOffset, int lineStride, int count);

// Writes the screen rectangle r (whole-screen pixels, inclusive) as a new
// 16-colour PCX file `name`. The parts of r off the screen are left out. The
// header starts from a plain header (marker 10, version 5, run-length
// coded, the EGA palette, or the screen's colours when it shows colours of
// its own), and "color.sys", when that file exists in the current
// directory, is laid over it: its bytes 0, 1, 16 to 64 and 70 to 127
// win (byte 2 stays 1: the file is run-length coded). Every screen row is
// coded by itself: no run reaches from one row into the next. The file is
// written through a temporary file and renamed into place when complete, so
// a failure leaves no file under the name (and an existing file unchanged). Returns 1, or 0 with the reason: no
// graphics mode, no part of r on the screen, the file cannot be created or
// written.
int savePcxRegion(Rect r, const std::string& name, Error* error = nullptr);

// Carries a one-row 16-colour line (four plane rows of planeRowBytes) over
// to the current mode's image layout: 256 colours keep the colour index, 2
// colours show colour 0 as 0 and every other colour as 1. In a 16-colour
// mode the line is copied unchanged.
void toModeLayout(const Bitmap& line, Bitmap& out);
// The other way: a one-row image in the mode's layout to the 16-colour
// layout; colour 1 of the 2-colour mode becomes 15 (white), a colour of the
// 256-colour mode the nearest of the 16 EGA colours.
void fromModeLayout(const Bitmap& image, Bitmap& out);

}  // namespace kam
