// Pictures for people: PCX pictures of every layout the library reads
// rendered as PNG row by row (an indexed PNG of 1, 2, 4 or 8 bits where the
// picture has a palette, RGB for true colour), RGB pictures written as PNG
// through libpng, and the graphics screen as an indexed PNG: its palette is
// the screen's palette and each pixel's index is its colour value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "error/error.h"
#include "pcx/pcxreader.h"
#include "platform/graphics.h"

namespace kamtools {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes a pixel, rows top to bottom
};

// A PCX picture's rows as a PNG holds them. The colours are the file's
// (pcx/palette.h); a 32-bit picture's fourth plane scales its colour, as
// netpbm's pcxtoppm reads it.
class PcxPngRows {
public:
    // Opens the picture and reads its header and palette. Returns 0 with the
    // reason for a file that cannot be read or a layout with no colours.
    int open(const std::string& name, kam::Error* error);

    int width() const { return reader_.layout().width; }
    int height() const { return reader_.layout().height; }
    bool trueColour() const { return trueColour_; }
    // 1, 2, 4 or 8: bits of a palette index, or of a colour channel.
    int bitDepth() const { return bitDepth_; }
    // The picture's colours; empty for true colour.
    const std::vector<kam::Rgb>& palette() const { return palette_; }
    // Bytes of one PNG row.
    std::size_t rowBytes() const { return rowBytes_; }

    // Decodes the next scan line into `out` (rowBytes() bytes) as a PNG row.
    int nextRow(uint8_t* out, kam::Error* error);
    // A PNG row (as nextRow wrote it) as RGB, 3 bytes a pixel.
    void toRgb(const uint8_t* row, uint8_t* rgb) const;

private:
    kam::PcxReader reader_;
    std::vector<kam::Rgb> palette_;
    bool trueColour_ = false;
    int bitDepth_ = 8;
    std::size_t rowBytes_ = 0;
};

// The whole picture as RGB, its memory growing with the rows the file
// really holds.
int readPcxRgb(const std::string& name, RgbImage& image, kam::Error* error);

// Renders a PCX picture as PNG, a row at a time: memory holds one line,
// whatever the picture's size; `png` "-" writes it to standard output.
// Returns 0 with the reason in `error` (the picture's, or writeFailed for
// the PNG with the detail in `why`). libpng prints nothing of its own.
int pcxToPng(const std::string& pcx, const std::string& png, kam::Error* error, std::string& why);

// Writes a PNG; returns false with a reason.
bool writePng(const std::string& name, const RgbImage& image, std::string& why);

// Gives the graphics screen a picture's colours: its first 16 (all 256 in a
// 256-colour mode; in a 2-colour mode only a 2-colour picture's). Returns 0
// with the reason when the file's colours cannot be read.
int useScreenColours(const std::vector<kam::Rgb>& colours);
int useScreenColoursOf(const std::string& pcx, kam::Error* error);

// Writes the graphics screen as an 8-bit indexed-colour PNG whose palette is
// screenPalette(). Returns false with a reason (when `why` is given) when no
// mode is set or the file cannot be written; no partial file is left.
bool writeScreenPng(const std::string& name, std::string* why);

// An indexed-colour PNG as it is stored: one palette index a pixel.
struct IndexedImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // row-major palette indexes
    std::vector<kam::PaletteEntry> palette;
};
// Reads an indexed-colour PNG of 1 to 8 bits a pixel; false with a reason for
// any other file.
bool readIndexedPng(const std::string& name, IndexedImage& image, std::string* why);

}  // namespace kamtools
