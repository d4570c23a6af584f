// Choosing 256 colours for a true-colour picture and mapping its pixels to
// them, in memory that does not depend on the picture's size.
//
// The picture is seen twice. First every pixel is counted (ColourCounter):
// in a histogram of 32768 cells (5 bits of red, green and blue) that keeps
// the sum of the exact colours falling into each cell, and in a list of the
// exact colours as long as there are at most 256 of them. choosePalette then
// gives the exact colours when they fit, or splits the histogram by median
// cut into 256 boxes and takes the mean colour of each. Second, each row is
// mapped (ColourMapper): when the palette holds every colour, each pixel to
// its own entry; otherwise with Floyd-Steinberg error diffusion to the
// nearest entry (looked up through a table of 262144 cells, 6 bits a
// channel, filled as cells are met), so that smooth gradients do not break
// into bands.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/egacolours.h"

namespace kam {

inline constexpr int kQuantisedColours = 256;

class ColourCounter {
public:
    ColourCounter();
    // Counts `width` pixels of RGB, 3 bytes a pixel.
    void addRow(const uint8_t* rgb, int width);
    // The palette: the exact colours when there are at most `colours` of
    // them (sorted), otherwise `colours` median-cut means. Empty when no
    // pixel was counted.
    std::vector<Rgb> choosePalette(int colours = kQuantisedColours) const;
    // True when choosePalette(colours) gives every colour counted.
    bool fits(int colours = kQuantisedColours) const {
        return !tooMany_ && static_cast<int>(exact_.size()) <= colours;
    }

private:
    struct Cell {
        uint32_t count = 0;
        uint64_t r = 0;
        uint64_t g = 0;
        uint64_t b = 0;
    };
    std::vector<Cell> cells_;
    std::vector<uint32_t> exact_;  // 0xRRGGBB, sorted; dropped once there are too many
    bool tooMany_ = false;
};

class ColourMapper {
public:
    // `palette` of 1 to 256 entries; rows of up to `width` pixels. With
    // `diffuse` each pixel's error is spread over its neighbours; without,
    // the palette is taken to hold every colour of the picture and each
    // pixel takes its own entry (or the nearest, for a colour it lacks).
    ColourMapper(std::vector<Rgb> palette, int width, bool diffuse = true);
    // Maps one row of RGB (3 bytes a pixel) to palette indexes.
    void mapRow(const uint8_t* rgb, uint8_t* indexes);

private:
    uint8_t nearest(int r, int g, int b);
    uint8_t nearestToCell(int cell);

    std::vector<Rgb> palette_;
    std::vector<uint8_t> byRed_;          // palette indexes in order of red
    std::vector<uint32_t> exactColours_;  // sorted 0xRRGGBB of the palette
    std::vector<uint8_t> exactIndexes_;   // their palette indexes
    int width_;
    bool diffuse_;
    std::unique_ptr<uint16_t[]> nearest_;  // cell -> index + 1; 0 not yet known
    // Errors carried to this row and the next, per channel, in sixteenths,
    // with a pixel of room at each end.
    std::vector<int32_t> thisRow_;
    std::vector<int32_t> nextRow_;
};

}  // namespace kam
