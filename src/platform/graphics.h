// Stand-in for the graphics library the picture code was written against: a
// software screen in memory. A program enters a mode with initgraph, draws
// and captures images and pixels relative to the current viewport, and
// leaves the mode with closegraph. While no mode is set every query answers
// 0 and every drawing operation does nothing.
//
// Screen: width x height palette indexes, one byte a pixel, row-major; any
// size a front end asks for (see GraphicsMode).
//
// Image layout of getimage/putimage: a Bitmap (bitmap/bitmap.h) whose maxX
// and maxY are the width and height minus 1 and whose data holds, for each
// row from the top, `imagePlanes()` plane rows of
// ceil(width * imageBitsPerPixel() / 8) bytes; the leftmost pixel takes the
// most significant bits of a byte.
//   16 colours (640x480, 640x350, 640x200, any size): 1 bit x 4 planes,
//      plane row 0 holds colour bit 3, plane row 3 colour bit 0.
//   2 colours (720x348, any size): 1 bit x 1 plane, a set bit is colour 1.
//   256 colours (320x200, 640x480x256, any size): 8 bits x 1 plane, one
//      byte a pixel.
// imagesize() is the byte count of such an image plus the 4 head bytes and 2
// trailing bytes of the original block: 6 + planes * rowBytes * rows.
//
// Every operation takes any arguments: nothing is ever written outside the
// screen, and putimage never reads past the end of an image's data.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "bitmap/bitmap.h"
#include "platform/egacolours.h"

namespace kam {

// A graphics mode: the screen's size and how many colours it shows. The
// named modes are the classic adapters' (the tools take them by name); a
// front end may ask for any size, up to kMaxScreenSide each way, in 2, 16 or
// 256 colours, so that its screen is as large as the window or canvas it
// shows in.
struct GraphicsMode {
    int width = 640;
    int height = 480;
    int colours = 16;  // 2 (1 bit x 1 plane), 16 (1 bit x 4 planes) or 256 (8 bits x 1 plane)

    friend constexpr bool operator==(const GraphicsMode&, const GraphicsMode&) = default;

    static const GraphicsMode vga640x480;      // 16 colours
    static const GraphicsMode ega640x350;      // 16 colours
    static const GraphicsMode ega640x200;      // 16 colours
    static const GraphicsMode herc720x348;     // 2 colours
    static const GraphicsMode mcga320x200;     // 256 colours
    static const GraphicsMode vga640x480x256;  // 256 colours
};
inline constexpr GraphicsMode GraphicsMode::vga640x480{640, 480, 16};
inline constexpr GraphicsMode GraphicsMode::ega640x350{640, 350, 16};
inline constexpr GraphicsMode GraphicsMode::ega640x200{640, 200, 16};
inline constexpr GraphicsMode GraphicsMode::herc720x348{720, 348, 2};
inline constexpr GraphicsMode GraphicsMode::mcga320x200{320, 200, 256};
inline constexpr GraphicsMode GraphicsMode::vga640x480x256{640, 480, 256};

// The largest screen side a mode may have: room for the largest displays
// (7680 x 4320) and well inside the signed 16-bit coordinates the picture
// code works in.
inline constexpr int kMaxScreenSide = 8192;

// True for a mode initgraph enters: both sides 1 to kMaxScreenSide and 2, 16
// or 256 colours.
bool validGraphicsMode(const GraphicsMode& mode);

// "640x480", "640x350", "640x200", "720x348", "320x200" or "640x480x256";
// false otherwise.
bool parseGraphicsMode(std::string_view wxh, GraphicsMode& out);

// The screen size and highest colour value of a mode, without entering it
// (all 0 for a mode that is not valid).
struct GraphicsModeSize {
    int width = 0;
    int height = 0;
    int maxColour = 0;
};
GraphicsModeSize graphicsModeSize(GraphicsMode mode);

// Write modes of putimage. Any other value draws nothing.
enum PutMode : int { COPY_PUT = 0, XOR_PUT = 1, OR_PUT = 2, AND_PUT = 3, NOT_PUT = 4 };

struct ViewPortType {
    int left, top, right, bottom, clip;
};

// Enters the mode: the whole screen colour 0, the viewport the whole screen
// with clipping on, the mode's default palette. Entering a mode while one is
// set replaces it. A mode that is not valid changes nothing and gives false.
bool initgraph(GraphicsMode mode);
// Leaves the mode and releases the screen: the queries answer 0 again.
void closegraph();
bool graphicsActive();
// The mode in force (meaningful while graphicsActive()).
GraphicsMode currentGraphicsMode();

// Largest screen x (width - 1); 0 while no graphics mode is set.
int getmaxx();
// Largest screen y (height - 1); 0 while no graphics mode is set.
int getmaxy();
// Highest colour value: 15, 1 or 255; 0 while no graphics mode is set.
int getmaxcolor();
// The current mode's image layout (1 x 4, 1 x 1 or 8 x 1); the 16-colour
// layout while no mode is set.
int imageBitsPerPixel();
int imagePlanes();

// Bytes an image of the inclusive region needs in the current mode's layout
// (the 16-colour layout while no mode is set): 6 + planes * rowBytes * rows.
// A region whose right lies left of its left (or bottom above its top) is
// measured with its corners swapped.
unsigned long imagesize(int left, int top, int right, int bottom);

// Captures the inclusive region, in viewport coordinates, into `image`:
// maxX = right - left, maxY = bottom - top, data resized to the image's
// bytes. Pixels off the screen read as 0, as do the padding bits after the
// last pixel of each plane row. A region whose right lies left of its left,
// or whose bottom lies above its top, or whose size does not fit in 16 bits,
// gives an empty image (maxX = maxY = -1, no data).
void getimage(int left, int top, int right, int bottom, Bitmap& image);

// Draws `image` with its top-left pixel at (left, top) in viewport
// coordinates with the write mode `mode`. Pixels outside the viewport are
// left out while clipping is on, pixels off the screen always; rows the
// image's data does not hold completely are not drawn.
void putimage(int left, int top, const Bitmap& image, int mode);

// Pixel write and read in viewport coordinates. putpixel keeps the colour's
// bits up to getmaxcolor() and leaves out a pixel outside the viewport
// (while clipping is on) or off the screen. getpixel answers 0 off the screen.
void putpixel(int x, int y, int colour);
unsigned getpixel(int x, int y);
// putpixel for `count` pixels from (x, y) rightwards, colours[0] first: a
// line of a drawing in one call.
void putpixelrow(int x, int y, const uint8_t* colours, int count);

void getviewsettings(ViewPortType* view);
// Sets the viewport (whole-screen pixels, inclusive) and its clip flag. A
// rectangle that is not within the screen, or whose right lies left of its
// left or bottom above its top, leaves the viewport as it was.
void setviewport(int left, int top, int right, int bottom, int clip);

// The whole screen to colour 0; the viewport stays as it is.
void cleardevice();
// The whole screen to `colour` (its bits up to getmaxcolor()).
void clearScreen(int colour);

// Raw access for PNG output and tests: screenWidth() * screenHeight()
// palette indexes, row-major (null and 0 while no mode is set), and the
// mode's palette.
int screenWidth();
int screenHeight();
const uint8_t* screenPixels();

using PaletteEntry = Rgb;

// Every mode shows its colour values through a palette of its own:
//   16 colours: the standard EGA colours;
//   2 colours: black, white;
//   256 colours: the 16 EGA colours, then a 6 x 6 x 6 colour cube (16 + 36r
//   + 6g + b, each step 0x33), then 24 greys from 0x08 to 0xEE in steps of
//   10.
// Entering a mode puts its default palette in place.
std::vector<PaletteEntry> defaultPalette(GraphicsMode mode);

// The palette in force: getmaxcolor() + 1 entries; empty while no mode is
// set.
std::vector<PaletteEntry> screenPalette();

// Replaces the first entries of the palette in force (as many as given, at
// most getmaxcolor() + 1; the others keep theirs). Returns false, changing
// nothing, while no mode is set or when more entries are given than the
// mode has colours.
bool setPalette(const std::vector<PaletteEntry>& palette);

}  // namespace kam
