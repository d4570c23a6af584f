/*
 * Keeps a graphics screen in memory: one global Screen holds the mode in force, one byte per pixel
 * in row-major order, the viewport and the palette. initgraph must run first. Until it does, and
 * after closegraph, drawing calls do nothing, readers return zero, and image sizes use the default
 * layout of one bit in each of four planes. Drawing coordinates are relative to the viewport's
 * top-left corner; they are turned into whole-screen points, then cut to the screen and, while
 * clipping is on, to the viewport. getimage packs screen pixels into a Bitmap in the mode's
 * layout, and putimage unpacks them through getPixels, combining each value with the screen by the
 * write mode.
 */
#include "platform/graphics.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <limits>

#include "platform/perthread.h"


namespace kam {

namespace {

// The named modes, as the tools spell them.
struct NamedMode {
    std::string_view name;
    GraphicsMode mode;
};
// parseGraphicsMode looks names up here by exact text, so a spelling not listed is not a mode.
constexpr NamedMode kNamedModes[] = {
    {"640x480", GraphicsMode::vga640x480},  {"640x350", GraphicsMode::ega640x350},
    {"640x200", GraphicsMode::ega640x200},  {"720x348", GraphicsMode::herc720x348},
    {"320x200", GraphicsMode::mcga320x200}, {"640x480x256", GraphicsMode::vga640x480x256},
};

// What a mode in force is made of.
struct ModeInfo {
    GraphicsMode mode;
    int width;
    int height;
    int maxColour;
    int bitsPerPixel;
    int planes;
};

// The image layout of each colour count.
constexpr int kTwoColours = 2;
constexpr int kSixteenColours = 16;
constexpr int kColours256 = 256;

// Only the colour count picks the layout. Two colours take one bit in one plane, sixteen take one
// bit in each of four planes, and anything else (validGraphicsMode lets only 256 through) takes a
// whole byte. maxColour also serves as the mask that drawing applies to colour values.
ModeInfo infoOf(const GraphicsMode& mode) {
    switch (mode.colours) {
        case kTwoColours:
            return {mode, mode.width, mode.height, kTwoColours - 1, 1, 1};
        case kSixteenColours:
            return {mode, mode.width, mode.height, kSixteenColours - 1, 1, 4};
        default:
            return {mode, mode.width, mode.height, kColours256 - 1, 8, 1};
    }
}

// The layout images take while no mode is set.
constexpr int kDefaultBitsPerPixel = 1;
constexpr int kDefaultPlanes = 4;
// Head words before and the two bytes after an image's data in the
// original block.
constexpr unsigned long kImageOverhead = 6;

// info is null while no mode is set, and each public call checks it before touching pixels. While
// a mode is set it points at the mode member of this same global.
struct Screen {
    const ModeInfo* info = nullptr;  // &mode while a mode is set
    ModeInfo mode{};
    std::vector<uint8_t> pixels;
    ViewPortType view{0, 0, 0, 0, 1};
    std::vector<PaletteEntry> palette;
};
Screen gScreen;

bool onScreen(long x, long y) {
    return gScreen.info && x >= 0 && y >= 0 && x < gScreen.info->width && y < gScreen.info->height;
}

// True when the whole-screen point may be drawn: on the screen, and inside
// the viewport while clipping is on.
bool drawable(long x, long y) {
    if (!onScreen(x, y)) return false;
    const ViewPortType& v = gScreen.view;
    return !v.clip || (x >= v.left && x <= v.right && y >= v.top && y <= v.bottom);
}

// There is no bounds check here: callers first make sure a mode is set and the point is on the
// screen.
uint8_t& pixelAt(long x, long y) {
    return gScreen
        .pixels[static_cast<std::size_t>(y) * gScreen.info->width + static_cast<std::size_t>(x)];
}

int layoutBits() { return gScreen.info ? gScreen.info->bitsPerPixel : kDefaultBitsPerPixel; }
int layoutPlanes() { return gScreen.info ? gScreen.info->planes : kDefaultPlanes; }

// Rounds up to whole bytes: 10 pixels take (10 + 7) / 8 = 2 bytes at one bit, and 10 bytes at
// eight bits.
std::size_t rowBytesFor(long width, int bitsPerPixel) {
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel) + 7) / 8;
}

// Only the bits in mask survive. The default case keeps the screen value; putimage refuses other
// modes before it gets here.
uint8_t combine(uint8_t screen, uint8_t image, int mode, uint8_t mask) {
    switch (mode) {
        case COPY_PUT:
            return image & mask;
        case XOR_PUT:
            return (screen ^ image) & mask;
        case OR_PUT:
            return (screen | image) & mask;
        case AND_PUT:
            return (screen & image) & mask;
        case NOT_PUT:
            return static_cast<uint8_t>(~image) & mask;
        default:
            return screen;
    }
}

}  // namespace

bool validGraphicsMode(const GraphicsMode& mode) {
    return mode.width >= 1 && mode.width <= kMaxScreenSide && mode.height >= 1 &&
           mode.height <= kMaxScreenSide &&
           (mode.colours == kTwoColours || mode.colours == kSixteenColours ||
            mode.colours == kColours256);
}

// out is changed only on a match.
bool parseGraphicsMode(std::string_view wxh, GraphicsMode& out) {
    for (const NamedMode& named : kNamedModes) {
        if (named.name == wxh) {
            out = named.mode;
            return true;
        }
    }
    return false;
}

// An invalid mode gives a value-initialised size.
GraphicsModeSize graphicsModeSize(GraphicsMode mode) {
    if (!validGraphicsMode(mode)) return {};
    const ModeInfo info = infoOf(mode);
    return {info.width, info.height, info.maxColour};
}

// A second call replaces the mode in force. Pixels start at colour 0, the viewport covers the
// whole screen with clipping on, and the palette is the mode's default.
bool initgraph(GraphicsMode mode) {
    if (!validGraphicsMode(mode)) return false;
    gScreen.mode = infoOf(mode);
    gScreen.info = &gScreen.mode;
    gScreen.pixels.assign(static_cast<std::size_t>(mode.width) * mode.height, 0);
    gScreen.view = ViewPortType{0, 0, mode.width - 1, mode.height - 1, 1};
    gScreen.palette = defaultPalette(mode);
    return true;
}

void closegraph() {
    gScreen.info = nullptr;
    // Swapping with an empty vector gives the memory back, which clear() alone would keep.
    std::vector<uint8_t>().swap(gScreen.pixels);
    gScreen.view = ViewPortType{0, 0, 0, 0, 1};
    gScreen.palette.clear();
}

bool graphicsActive() { return gScreen.info != nullptr; }

GraphicsMode currentGraphicsMode() {
    // With no mode set this reports vga640x480 and does not fail.
    return gScreen.info ? gScreen.info->mode : GraphicsMode::vga640x480;
}

int getmaxx() { return gScreen.info ? gScreen.info->width - 1 : 0; }
int getmaxy() { return gScreen.info ? gScreen.info->height - 1 : 0; }
int getmaxcolor() { return gScreen.info ? gScreen.info->maxColour : 0; }
int imageBitsPerPixel() { return layoutBits(); }
int imagePlanes() { return layoutPlanes(); }

// The corners may come in either order, since only the distances count. The size follows the
// layout in force, or the default layout. Example: 640x480 at sixteen colours is 4 planes × 80
// bytes = 320 bytes a row, so 320 × 480 + 6 = 153606.
unsigned long imagesize(int left, int top, int right, int bottom) {
    const unsigned long width =
        static_cast<unsigned long>(std::abs(static_cast<long>(right) - left)) + 1;
    const unsigned long rows =
        static_cast<unsigned long>(std::abs(static_cast<long>(bottom) - top)) + 1;
    const unsigned long row =
        static_cast<unsigned long>(layoutPlanes()) * rowBytesFor(width, layoutBits());
    // Sizes no image can have stop at the largest value instead of wrapping.
    constexpr unsigned long kMost = std::numeric_limits<unsigned long>::max();
    // This is the test row * rows + overhead > max, rearranged so the multiplication cannot
    // overflow.
    if (row > (kMost - kImageOverhead) / rows) return kMost;
    return kImageOverhead + row * rows;
}

// Reads are cut only to the screen, not to the viewport. Pixels off the screen, and every pixel
// while no mode is set, stay 0. Reversed corners, or a side over 32768, give maxX = maxY = -1 and
// no data, so maxX and maxY always fit int16_t.
void getimage(int left, int top, int right, int bottom, Bitmap& image) {
    const long width = static_cast<long>(right) - left + 1;
    const long rows = static_cast<long>(bottom) - top + 1;
    constexpr long kMaxSide = std::numeric_limits<int16_t>::max() + 1L;
    if (width < 1 || rows < 1 || width > kMaxSide || rows > kMaxSide) {
        image.maxX = -1;
        image.maxY = -1;
        image.data.clear();
        return;
    }
    const int bits = layoutBits();
    const int planes = layoutPlanes();
    const std::size_t rowBytes = rowBytesFor(width, bits);
    image.maxX = static_cast<int16_t>(width - 1);
    image.maxY = static_cast<int16_t>(rows - 1);
    // Each image row is one block of rowBytes per plane, laid out plane after plane.
    image.data.assign(rowBytes * planes * static_cast<std::size_t>(rows), 0);
    if (!gScreen.info) return;

    const long x0 = static_cast<long>(gScreen.view.left) + left;
    const long y0 = static_cast<long>(gScreen.view.top) + top;
    // Only the part of the region on the screen needs visiting.
    const long firstX = std::max(0L, -x0);
    const long endX = std::min(width, gScreen.info->width - x0);
    const long firstY = std::max(0L, -y0);
    const long endY = std::min(rows, gScreen.info->height - y0);
    for (long y = firstY; y < endY; ++y) {
        uint8_t* row = image.data.data() + static_cast<std::size_t>(y) * planes * rowBytes;
        for (long x = firstX; x < endX; ++x) {
            const uint8_t value = pixelAt(x0 + x, y0 + y);
            if (bits == 8) {
                row[x] = value;
                continue;
            }
            const std::size_t byte = static_cast<std::size_t>(x) / 8;
            // Planar layouts put the leftmost pixel in each byte's top bit, and plane 0 takes the
            // value's highest bit. Example: colour 5 (0101) at x = 3 sets bit 0x10 in planes 1 and
            // 3.
            const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
            for (int p = 0; p < planes; ++p)
                if (value & (1 << (planes - 1 - p))) row[p * rowBytes + byte] |= bit;
        }
    }
}

// The whole-screen columns [first, end) and rows of a line that may be
// drawn: on the screen, and inside the viewport while clipping is on.
struct DrawableRange {
    long first;
    long end;
};
// A mode must be in force. An empty range comes back with end equal to first, so end - first is
// never negative.
DrawableRange drawableColumns(long from, long end) {
    const ViewPortType& v = gScreen.view;
    long first = std::max(from, 0L);
    long last = std::min(end, static_cast<long>(gScreen.info->width));
    if (v.clip) {
        first = std::max(first, static_cast<long>(v.left));
        last = std::min(last, v.right + 1L);
    }
    return {first, std::max(first, last)};
}
bool drawableRow(long y) {
    const ViewPortType& v = gScreen.view;
    return y >= 0 && y < gScreen.info->height && (!v.clip || (y >= v.top && y <= v.bottom));
}

// A line's pixels, as values of the image's layout, read a row at a time.
std::vector<uint8_t>& lineScratch(std::size_t size) {
    // There is one buffer per thread, grown as needed and never shrunk. It may be longer than
    // asked for, and a later call on the same thread overwrites it.
    KAM_PER_THREAD std::vector<uint8_t> line;
    if (line.size() < size) line.resize(size);
    return line;
}

// The image is read in the layout of the mode in force. A write mode outside COPY_PUT..NOT_PUT, or
// an empty image, draws nothing.
void putimage(int left, int top, const Bitmap& image, int mode) {
    if (!gScreen.info || image.maxX < 0 || image.maxY < 0) return;
    if (mode < COPY_PUT || mode > NOT_PUT) return;
    const int bits = gScreen.info->bitsPerPixel;
    const int planes = gScreen.info->planes;
    const long width = image.maxX + 1L;
    const long rows = image.maxY + 1L;
    const std::size_t rowBytes = rowBytesFor(width, bits);
    const std::size_t fullRow = rowBytes * planes;
    // Rows the data holds completely.
    const long rowsHeld = std::min<long>(rows, static_cast<long>(image.data.size() / fullRow));
    const uint8_t mask = static_cast<uint8_t>(gScreen.info->maxColour);

    const long x0 = static_cast<long>(gScreen.view.left) + left;
    const long y0 = static_cast<long>(gScreen.view.top) + top;
    const DrawableRange columns = drawableColumns(x0, x0 + width);
    if (columns.first >= columns.end) return;
    // Rows are cut to the screen here, and to the viewport one row at a time below.
    const long firstY = std::max(0L, -y0);
    const long endY = std::min(rowsHeld, gScreen.info->height - y0);
    const long count = columns.end - columns.first;
    std::vector<uint8_t>& line = lineScratch(static_cast<std::size_t>(count));
    for (long y = firstY; y < endY; ++y) {
        if (!drawableRow(y0 + y)) continue;
        // getPixels fills line with count values from image row y, starting at the image column
        // that lands on columns.first.
        getPixels(image, static_cast<int>(y), static_cast<int>(columns.first - x0),
                  static_cast<int>(count), bits, planes, line.data());
        uint8_t* target = &pixelAt(columns.first, y0 + y);
        // COPY_PUT skips the per-pixel switch in combine.
        if (mode == COPY_PUT) {
            for (long i = 0; i < count; ++i) target[i] = line[i] & mask;
        } else {
            for (long i = 0; i < count; ++i) target[i] = combine(target[i], line[i], mode, mask);
        }
    }
}

// colours[i] is drawn at x + i. Values are masked to the mode's colour range, and pixels outside
// the screen or the viewport are dropped.
void putpixelrow(int x, int y, const uint8_t* colours, int count) {
    if (!gScreen.info || !colours || count <= 0) return;
    const long sx = static_cast<long>(gScreen.view.left) + x;
    const long sy = static_cast<long>(gScreen.view.top) + y;
    if (!drawableRow(sy)) return;
    const DrawableRange columns = drawableColumns(sx, sx + count);
    const uint8_t mask = static_cast<uint8_t>(gScreen.info->maxColour);
    uint8_t* __restrict target =
        gScreen.pixels.data() + static_cast<std::size_t>(sy) * gScreen.info->width + columns.first;
    const uint8_t* __restrict from = colours + (columns.first - sx);
    const long n = columns.end - columns.first;
    for (long i = 0; i < n; ++i) target[i] = static_cast<uint8_t>(from[i] & mask);
}

// Colours are masked to the mode's range: 18 becomes 18 & 15 = 2 at sixteen colours.
void putpixel(int x, int y, int colour) {
    if (!gScreen.info) return;
    const long sx = static_cast<long>(gScreen.view.left) + x;
    const long sy = static_cast<long>(gScreen.view.top) + y;
    if (!drawable(sx, sy)) return;
    pixelAt(sx, sy) = static_cast<uint8_t>(colour & gScreen.info->maxColour);
}

// Only the screen's edges apply here, not the viewport's clipping. A point off the screen reads as
// 0.
unsigned getpixel(int x, int y) {
    if (!gScreen.info) return 0;
    const long sx = static_cast<long>(gScreen.view.left) + x;
    const long sy = static_cast<long>(gScreen.view.top) + y;
    return onScreen(sx, sy) ? pixelAt(sx, sy) : 0;
}

void getviewsettings(ViewPortType* view) {
    if (view) *view = gScreen.view;
}

// The coordinates are whole-screen, not relative to the current viewport. A rectangle with
// reversed corners, or one not wholly on the screen, leaves the viewport as it was.
void setviewport(int left, int top, int right, int bottom, int clip) {
    if (!gScreen.info) return;
    if (left < 0 || top < 0 || right < left || bottom < top || right >= gScreen.info->width ||
        bottom >= gScreen.info->height)
        return;
    gScreen.view = ViewPortType{left, top, right, bottom, clip};
}

void cleardevice() { clearScreen(0); }

void clearScreen(int colour) {
    if (!gScreen.info) return;
    std::fill(gScreen.pixels.begin(), gScreen.pixels.end(),
              static_cast<uint8_t>(colour & gScreen.info->maxColour));
}

int screenWidth() { return gScreen.info ? gScreen.info->width : 0; }
int screenHeight() { return gScreen.info ? gScreen.info->height : 0; }
const uint8_t* screenPixels() { return gScreen.info ? gScreen.pixels.data() : nullptr; }

// Two colours take the first and last kEgaColours entries. 256 colours follow kEgaColours with a
// 6×6×6 cube in steps of 0x33 (0 to 255), blue changing fastest, and then 24 greys from 8 to 238
// in steps of 10. Example: the cube entry r=1, g=0, b=2 is {51, 0, 102}, at index 1·36 + 0·6 + 2 =
// 38 of the cube.
std::vector<PaletteEntry> defaultPalette(GraphicsMode mode) {
    std::vector<PaletteEntry> palette;
    if (!validGraphicsMode(mode)) return palette;
    if (mode.colours == kTwoColours) return {kEgaColours.front(), kEgaColours.back()};
    palette.assign(kEgaColours.begin(), kEgaColours.end());
    if (mode.colours == kSixteenColours) return palette;
    constexpr int kCubeSide = 6;
    constexpr int kCubeStep = 0x33;
    for (int r = 0; r < kCubeSide; ++r)
        for (int g = 0; g < kCubeSide; ++g)
            for (int b = 0; b < kCubeSide; ++b)
                palette.push_back({static_cast<uint8_t>(r * kCubeStep),
                                   static_cast<uint8_t>(g * kCubeStep),
                                   static_cast<uint8_t>(b * kCubeStep)});
    constexpr int kGreys = 24;
    constexpr int kGreyFirst = 0x08;
    constexpr int kGreyStep = 10;
    for (int i = 0; i < kGreys; ++i) {
        const auto grey = static_cast<uint8_t>(kGreyFirst + i * kGreyStep);
        palette.push_back({grey, grey, grey});
    }
    return palette;
}

std::vector<PaletteEntry> screenPalette() { return gScreen.palette; }

// A palette shorter than the screen's replaces only its first entries and keeps the rest. A longer
// one, or no mode in force, changes nothing and returns false.
bool setPalette(const std::vector<PaletteEntry>& palette) {
    if (!gScreen.info || palette.size() > gScreen.palette.size()) return false;
    std::copy(palette.begin(), palette.end(), gScreen.palette.begin());
    return true;
}

}  // namespace kam
