// Tiny hand-made PCX pictures (at most 16 x 4) of every layout the readers
// take (1 bit in 1 and 4 planes, 2 bits, 8 bits with the 256 colours behind
// the data, 8 bits in 3 planes), each uncoded (encoding byte 0: every plane
// line its bytesPerLine bytes as they stand) and run-length coded (encoding
// byte 1), with the colour every pixel shows. The plane lines are written
// byte by byte here, apart from the library: many of their bytes are 0xC0
// or above, which read as runs would give other pixels, and some plane
// lines carry padding bytes past the width of that kind too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace kamtest {

struct TinyPicture {
    std::string name;    // layout and coding, e.g. "1x4 uncoded"
    std::string layout;  // "1x1", "1x4", "2x1", "8x1", "8x3"
    int bitsPerPixel = 0;
    int planes = 0;
    bool coded = false;
    int width = 0;
    int height = 0;
    int bytesPerLine = 0;
    std::vector<uint8_t> file;
    // The scan lines' bytes (every plane line with its padding), which the
    // uncoded file holds as they stand after its header.
    std::vector<uint8_t> lines;
    // Each pixel's colour index, row by row (empty for true colour).
    std::vector<uint8_t> values;
    // Each pixel's colour, row by row.
    std::vector<Rgb> colours;
    // The picture's colours (empty for true colour).
    std::vector<Rgb> palette;

    Rgb colourAt(int x, int y) const {
        return colours[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                       static_cast<std::size_t>(x)];
    }
    // The picture's first `rows` complete scan lines and half the next,
    // uncoded or coded as the picture is: a file whose data ends early.
    std::vector<uint8_t> cut(int rows) const;
};

// Every layout uncoded and coded, the uncoded one first.
std::vector<TinyPicture> tinyPictures();

}  // namespace kamtest
