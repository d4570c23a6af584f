// Reading a PCX picture scan line by scan line: opens the file, reads and
// checks the header, and decodes each scan line into a one-row bitmap (the
// file's plane 0 in the last region, see LineDecoder), from which a caller
// takes planes, colour indexes or RGB. Memory use is one
// line and the stream's buffer, whatever the height. Every step reports why
// it failed: the file cannot be opened or read, is not a PCX file, its
// header is short or cannot describe a picture, the data ends before the
// last scan line.
#pragma once

#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "error/error.h"
#include "pcx/palette.h"
#include "pcx/pcxheader.h"
#include "pcx/pcxstrm.h"
#include "pcx/rle.h"

namespace kam {

// A reader holds no state but its own: any number of readers may work at
// once, one a thread. It can be moved (the moved-from reader is closed), not
// copied.
class PcxReader {
public:
    PcxReader() = default;
    PcxReader(const PcxReader&) = delete;
    PcxReader& operator=(const PcxReader&) = delete;
    PcxReader(PcxReader&& other) noexcept;
    PcxReader& operator=(PcxReader&& other) noexcept;
    ~PcxReader();

    // Opens the file and reads its header. Returns 1, or 0 with the reason:
    // notPcx when the header is plainly not a PCX header (couldBePcx; an
    // empty file too), shortHeader when a file that can be one ends inside
    // the header.
    int open(const std::string& name, Error* error);
    // The same for a file's bytes in memory, which must stay alive and
    // unchanged while the reader reads them; `name` names them in reasons.
    int open(std::span<const uint8_t> bytes, const std::string& name, Error* error);

    // The header as read; a caller may check its layout before begin().
    PcxHeader& header() { return header_; }

    // Checks the header's geometry and prepares the line bitmap. Refuses,
    // with unsupportedLayout, every layout but those whose pixels are colour
    // indexes (1 bit in 1 to 4 planes, 2, 4 or 8 bits in 1 plane) and true
    // colour (8 bits in 3 or 4 planes); notStarted before open().
    int begin(Error* error);
    const PcxLayout& layout() const { return layout_; }

    // Decodes the next scan line into line(). Returns 0 with the reason when
    // the file cannot be read or ends before the line is complete;
    // notStarted before begin(). The line then holds what the data gave and
    // the fill byte for the rest, and each later call gives a line of fill.
    int nextLine(Error* error);
    // The byte that stands for data the file does not hold: 0 unless set
    // (0xFF completes a short picture as the viewer shows it).
    void setFillPastEnd(uint8_t fill);
    Bitmap& line() { return line_; }

    // The current line's M decoded bytes of the file's plane `plane` (0 for
    // the first plane line of a scan line in the file).
    const uint8_t* planeLine(int plane) const;
    // For the layouts whose pixels are colour indexes (1 bit in 1 to 4
    // planes, 2, 4 or 8 bits in 1 plane): the current line's colour indexes,
    // layout().width bytes. Writes nothing for other layouts.
    void lineIndexes(uint8_t* out) const;
    // For true-colour pictures (8 bits in 3 or 4 planes): the current line as
    // red, green and blue, 3 bytes a pixel; a fourth plane is left out.
    // Writes nothing for other layouts.
    void lineRgb(uint8_t* out) const;
    // As lineRgb, with a fourth plane taken as an intensity that scales each
    // channel (the value times the plane's / 256), as netpbm's pcxtoppm
    // reads a 32-bit picture; the same as lineRgb for 3 planes.
    void lineRgbByIntensity(uint8_t* out) const;

    // The picture's colours (pcx/palette.h); for an 8-bit picture they are
    // read from the end of the file. Any time after open().
    int readPalette(std::vector<Rgb>& palette, Error* error, PaletteOrigin* origin = nullptr);

    // The file's name as given to open().
    const std::string& name() const { return name_; }
    // Scan lines decoded so far.
    int linesRead() const { return linesRead_; }

    // Closes the file (also done by the destructor).
    void close();

private:
    // 0 with the reason when the stream failed to read or ran out (then
    // reported as `ranOutCode`), else 1.
    int checkStream(Error* error, ErrorCode ranOutCode, long long a = 0, long long b = 0) const;
    // Reads and checks the header from the stream just made.
    int readHeader(Error* error);

    std::string name_;
    std::FILE* file_ = nullptr;
    std::span<const uint8_t> bytes_;      // the picture in memory, when not a file
    std::unique_ptr<char[]> fileBuffer_;  // the file's own buffer; outlives it
    std::unique_ptr<PcxStream> stream_;
    std::unique_ptr<LineDecoder> decoder_;  // reads *stream_, which stays put on a move
    PcxHeader header_;
    PcxLayout layout_;
    Bitmap line_;
    int linesRead_ = 0;
    uint8_t fill_ = 0;
};

// PcxReader's lineIndexes, lineRgb and lineRgbByIntensity for a scan line's
// decoded bytes kept elsewhere (a copy of line().data of a reader of that
// layout), so that a picture's rows can be laid out apart from its decoding.
void lineIndexes(const PcxLayout& layout, const uint8_t* line, uint8_t* out);
void lineRgb(const PcxLayout& layout, const uint8_t* line, uint8_t* out);
void lineRgbByIntensity(const PcxLayout& layout, const uint8_t* line, uint8_t* out);

}  // namespace kam
