// Pictures for people: reads any 1-bit PCX picture the library reads (1 to
// 4 planes) into RGB, and writes RGB pictures as PNG through libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pcx/error.h"

namespace kamtools {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes a pixel, rows top to bottom
};

// The standard 16-colour EGA palette, as red, green, blue bytes.
extern const uint8_t kEgaPalette[48];

// A 1-plane picture shows a clear bit black and a set bit white; pictures of
// 2 to 4 planes take their colours from the header's palette (the EGA
// palette when the header's is all zero).
int readPcxRgb(const std::string& name, RgbImage& image, kam::Error* error);

// Writes a PNG; returns false with a reason.
bool writePng(const std::string& name, const RgbImage& image, std::string& why);

}  // namespace kamtools
