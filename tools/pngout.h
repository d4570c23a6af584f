// Pictures for people: reads any 1-bit PCX picture the library reads (1 to
// 4 planes) into RGB, and writes RGB pictures as PNG through libpng. The
// graphics screen is written as an indexed-colour PNG: its palette is the
// mode's palette and each pixel's index is its colour value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "error/error.h"
#include "platform/graphics.h"

namespace kamtools {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes a pixel, rows top to bottom
};

// A 1-plane picture shows a clear bit black and a set bit white; pictures of
// 2 to 4 planes take their colours from the header's palette (the EGA
// palette when the header's is all zero).
int readPcxRgb(const std::string& name, RgbImage& image, kam::Error* error);

// Writes a PNG; returns false with a reason.
bool writePng(const std::string& name, const RgbImage& image, std::string& why);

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
