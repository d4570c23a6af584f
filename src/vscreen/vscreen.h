// Paged virtual screen: a planar picture far larger than memory, kept in a
// work file and moved through one page buffer of 6254 bytes (a 4-byte
// bitmap head and 6250 data bytes).
//
// Work file: the picture's rows from the top, one after another, no header,
// no gaps. Each row holds `planes` plane rows of (width * bitsPerPixel + 7) / 8
// bytes in the bitmap's plane order (plane 0 carries the most significant
// bit). A page is `pageRows` whole rows, as many as fit in 6250 bytes; page n
// starts at byte n * pageBytes.
//
// Colours: the screen holds colour values; its palette says what they look
// like. It is the palette of the first picture loaded (as the values that
// picture arrived as), unless a caller sets one; savePcx writes it with
// every region, so that a saved region shows in other programs as it shows
// here. Until then the screen has the default colours of its depth (the EGA
// colours, black and white, or the 256-colour screen's) and regions are
// saved as they always were. A header template ("color.sys" in the current
// folder) wins over all of these: with one present, bytes 0, 1, 16 to 64
// and 70 to 127 of every saved header are the template's (a 256-colour
// region's palette behind the data stays the screen's); byte 2 is 1, as
// the region is run-length coded.
//
// Limits: a screen is 1 to 32767 pixels each way (16-bit coordinates), and
// one row of it must fit a page: at most pageWidthLimit pixels across
// (12496 at 1 bit x 4 planes, 50000 at 1 x 1, 25000 at 2 x 1, 6250 at
// 8 x 1, the 32767 cap above it). A picture loaded at column x makes the
// screen one column wider than x plus its width (loadPcx), so it may be at
// most loadWidthLimit pixels across there: 12495, 6249 ... at x = 0, and
// 32767 rows. The work file holds the whole picture: up to 32767 x 6250
// bytes, about 195 MiB.
//
// Operations keep the library's 1-or-0 results and print nothing; a caller
// that wants the reason passes an Error to fill (cleared first). loadPcx may
// also succeed with a warning (error.warning set, 1 returned): a picture
// whose data ends early is completed and loaded (code truncated; whatever
// its layout and the screen's depth, black and white on a 16-colour screen
// too); an 8-bit picture without its palette is loaded in greys (code
// noPalette).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "bitmap/geometry.h"
#include "convert/halftone.h"
#include "error/error.h"
#include "platform/egacolours.h"

namespace kam {

inline constexpr int kPageCapacity = 6250;  // data bytes of the page buffer
inline constexpr int kPageBufferBytes = kPageCapacity + static_cast<int>(kBitmapHeadBytes);
inline constexpr uint8_t kFillByte = 0xFF;
inline constexpr int kNoKeyColour = 16;  // loadPcx: no transparent colour

enum ScrollDirection : int16_t { ScrollRight = 0, ScrollDown = 1, ScrollLeft = 2, ScrollUp = 3 };

// Bytes of `rows` rows of `width` pixels: each plane row rounded up to whole
// bytes, times the planes. Computed wide; 0 for sizes that are not positive.
long long rowBytes(long long width, long long rows, int bitsPerPixel, int planes);

// Rows of `width` pixels that fit in one page; 0 when a row does not fit.
int pageRowsFor(int width, int bitsPerPixel, int planes);

// The widest row a page holds at a depth, in pixels: each plane row takes
// whole bytes, so a page of 6250 bytes holds 6250 / planes bytes of each
// plane, 8 / bitsPerPixel pixels a byte. 0 for a depth that is not positive.
long long pageWidthLimit(int bitsPerPixel, int planes);

// Fills `error` with rowTooLong for a picture `width` pixels across at the
// depth, the limit included; returns 0.
int failRowTooLong(Error* error, const std::string& file, long long width, int bitsPerPixel,
                   int planes);

// The widest picture loadPcx places at column x of a screen of this depth:
// a picture that reaches the screen's last column grows it by one column
// (see loadPcx), so a picture takes one pixel less than a page holds, less
// x. 0 when none fits there.
long long loadWidthLimit(int bitsPerPixel, int planes, int x = 0);

// Fills `error` with rowTooLong for a picture `width` pixels across placed
// at column x of a screen of this depth: the limit is loadWidthLimit, and
// the message names x when it is not 0. Returns 0.
int failPictureTooWide(Error* error, const std::string& file, long long width, int bitsPerPixel,
                       int planes, int x = 0);

// Highest colour value of a pixel format: 1 for one plane of 1 bit, 15 for
// other 1-bit plane counts, 3 for 2 bits, 255 for 8 bits. 0 for any other
// depth, which the screen does not handle.
int16_t maxColour(int bitsPerPixel, int planes);

// The larger of a and b divided by the smaller (1 when equal or either is
// not positive).
int16_t depthRatio(int a, int b);

// The colours a screen of this depth shows before it has a palette of its
// own: 16 EGA colours (1 bit x 2 to 4 planes), black and white (1 x 1), the
// first 4 EGA colours (2 x 1), the 256-colour screen's palette (8 x 1).
std::vector<Rgb> defaultScreenPalette(int bitsPerPixel, int planes);

// Eight pixels being dithered: first their colour values, then their
// pattern bits.
using DitherScratch = std::array<uint8_t, 8>;

// Dithers byte column `byteIndex` (pixels 8 * byteIndex to 8 * byteIndex + 7)
// of a one-row 16-colour bitmap on picture row y: pixel 8 * byteIndex in
// bit 7, a set bit where the pixel's halftone pattern is set.
uint8_t ditherByte(DitherScratch& scratch, const Bitmap& row, int byteIndex, int y);

class VirtualScreen {
public:
    // Creates (or truncates) the work file and sets the geometry; the
    // screen is not yet open. The viewport is the rectangle of the graphics
    // screen that shows the picture; the view starts at the picture's
    // top-left corner with the viewport's size.
    VirtualScreen(int width, int height, const std::string& workFileName, Rect viewport,
                  int bitsPerPixel, int planes);
    ~VirtualScreen();  // closes and deletes the work file
    VirtualScreen(const VirtualScreen&) = delete;
    VirtualScreen& operator=(const VirtualScreen&) = delete;
    // A screen can be moved: the work file and the page go with it, and the
    // moved-from screen is closed and deletes nothing.
    VirtualScreen(VirtualScreen&& other) noexcept;
    VirtualScreen& operator=(VirtualScreen&& other) noexcept;

    // Allocates the page buffer and opens the work file for update. Returns
    // 0 when either fails, or when the screen cannot hold a page (a size
    // that is not positive, a depth other than 1, 2 or 8 bits, a row longer
    // than a page); the screen is then not open.
    int open(Error* error = nullptr);
    // Closes the work file (keeping its contents) and releases the buffer.
    void close();
    bool isOpen() const { return workFile_ != nullptr; }

    // Writes the fill byte 0xFF over the whole picture (colour 15 in the
    // 16-colour layout) and marks the screen ready.
    int fill(Error* error = nullptr);

    // The picture's bytes in the work file.
    long long workFileSize() const;
    // Bytes of one page.
    long long pageBytes() const;

    // Loads page n into the page buffer and returns the buffer (none when the
    // screen is not open or the read fails). Where the work file ends before
    // the page does, the missing bytes read as 0: a part of the picture never
    // written shows colour 0. The head is set back to the whole page.
    Bitmap* readPage(int n, Error* error = nullptr);
    // Stores the buffer's page as page n; 1 on success, 0 on failure.
    int writePage(int n, Error* error = nullptr);

    // Places a PCX picture with its top-left pixel at (x, y), growing the
    // screen when it does not fit. keyColour (0 to 255) is a colour left out
    // as transparent; kNoKeyColour for none. Takes 1 bit in 1 to 4 planes,
    // 2, 4 and 8 bits in 1 plane, and on an 8-bit screen 24- and 32-bit
    // colour (reduced to 256 colours). Whatever it reports names the
    // picture, also what happened in a work file of the load or of the
    // screen. See loadpcx.cpp.
    int loadPcx(int x, int y, const std::string& name, int keyColour = kNoKeyColour,
                Error* error = nullptr);

    // Writes the inclusive region r as bare plane rows, no header: each
    // plane line (width * bitsPerPixel + 7) / 8 bytes from the region's first
    // pixel on, at any left edge.
    int writeRegionRaw(Rect r, const std::string& name, Error* error = nullptr);
    // Writes the inclusive region r as a PCX picture in the screen's layout.
    int savePcx(Rect r, const std::string& name, Error* error = nullptr);
    // Writes the inclusive region r as a black-and-white PCX picture: each
    // pixel black where the pattern of its value (patterns[value]) has its
    // bit set, the patterns anchored at the region's top-left pixel. The
    // file's palette says black and white, unless "color.sys" is present.
    int saveMonoPcx(Rect r, const std::string& name, const ValuePatterns& patterns,
                    Error* error = nullptr);
    // Dithers pages n to n + 3 of a 16-colour screen into one black-and-white
    // bitmap in the page buffer: page width x 4 * pageRows, one bit per
    // pixel, a set bit where the halftone pattern is set (a dark dot).
    int pagesToMono(int n, Error* error = nullptr);

    // Showing, capturing and scrolling the view (view.cpp).
    void drawPage(int n, Point scaleFrom, Point scaleTo);
    // Draws rows first to bound - 1 of page n (counted from the page's
    // first row) with the first at whole-screen row screenRow, the view's
    // columns from the viewport's left, at the scale, kept inside the
    // viewport: drawPage's own step, for a caller that places the rows
    // itself. pixelByPixel as drawBitmap takes it (it leaves the page as
    // it was read, where a direct draw crops it).
    void drawPageRows(int n, long first, long bound, long screenRow, Point scaleFrom,
                      Point scaleTo, int pixelByPixel = 0);
    void drawAll(Point scaleFrom, Point scaleTo);
    // Redraws the screen rectangle s from the pages: inside the viewport,
    // less its last row and column, it shows exactly what drawAll at the
    // same scale showed there, whatever the scale and the corner.
    void redrawRect(Rect s, Point scaleFrom, Point scaleTo);
    int capturePage(int n, Error* error = nullptr);
    int captureAll(Error* error = nullptr);
    void scroll(int step, int direction, int redraw);
    // Gives the view another size, its top-left corner kept, for drawing at
    // a scale: a view of W * scaleFrom / scaleTo columns fills a viewport W
    // wide. Captures expect the view of the viewport's size.
    void sizeView(int width, int height);
    // Moves the viewport to another rectangle of the graphics screen (to
    // show a picture smaller than the screen in the middle of it, say). The
    // view keeps its top-left corner and takes the new viewport's size;
    // sizeView then gives it the size of a scale. A rectangle whose right
    // lies left of its left, or bottom above its top, changes nothing.
    void placeViewport(Rect viewport);

    // The colours of the screen's values (defaultScreenPalette until a
    // picture brings its own or a caller sets one).
    const std::vector<Rgb>& palette() const { return palette_; }
    // True once the screen has colours of its own.
    bool hasOwnPalette() const { return ownPalette_; }
    // Gives the screen these colours: entries past the screen's colours are
    // dropped, missing ones keep the default.
    void setPalette(const std::vector<Rgb>& palette);

    bool ready() const { return ready_; }
    Point size() const { return size_; }
    Point pageSize() const { return pageSize_; }
    int pageRows() const { return pageSize_.y; }
    Rect viewport() const { return viewport_; }
    Rect view() const { return view_; }
    int bitsPerPixel() const { return bitsPerPixel_; }
    int planes() const { return planes_; }
    const std::string& workFileName() const { return workFileName_; }
    // The page buffer while the screen is open, else none.
    Bitmap* page() { return isOpen() ? &page_ : nullptr; }
    // Number of the last page visited by drawAll and captureAll.
    int lastPage() const;

private:
    friend class PcxLoader;

    int requireOpen(Error* error) const;
    void resetHead();
    // Opens the work file for update and sets the page buffer's size; on
    // failure the page buffer is released.
    int openWorkFile(Error* error);
    // Seeks the work file to a byte offset.
    int seekTo(long long offset, Error* error);
    // Lays the picture out again for a new size: every row keeps its pixels
    // (colour 0 where the work file held none), new area takes the fill
    // byte. Done through a new file that replaces the work file only when
    // complete.
    int relayout(int newWidth, int newHeight, int newPageRows, Error* error);

    bool ready_ = false;
    Point size_;
    Point pageSize_;
    Rect viewport_;
    Rect view_;
    std::FILE* workFile_ = nullptr;
    std::string workFileName_;
    Bitmap page_;
    int16_t planes_ = 0;
    int16_t bitsPerPixel_ = 0;
    bool createdWorkFile_ = false;  // only a regular file this screen made is deleted
    std::vector<Rgb> palette_;
    bool ownPalette_ = false;
};

}  // namespace kam
