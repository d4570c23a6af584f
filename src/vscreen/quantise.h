// Choosing 256 colours for a true-colour picture and mapping its pixels to
// them, in memory that does not depend on the picture's size.
//
// The picture is seen twice. First every pixel is counted (ColourCounter):
// its exact colour, in a table of up to 32768 distinct colours with their
// pixel counts, and its cell in a histogram of 32768 cells (5 bits of red,
// green and blue) that keeps the sum of the exact colours falling into it.
// choosePalette then gives the exact colours when there are at most 256.
// Otherwise it takes the exact colours (or, when the picture has more than
// the table holds, the cells' mean colours) as weighted points, splits them
// into 256 groups, each time the group of the largest squared error at the
// place along its widest channel that leaves the least error, and refines
// the groups' means by a few rounds of k-means: 256 entries, each the mean
// of some of the picture's colours, none the same as another but by
// rounding.
//
// Second, each row is mapped (ColourMapper): when the palette holds every
// colour, each pixel to its own entry; otherwise to the nearest entry (the
// exact nearest, found among the few entries that can be nearest anywhere
// in the pixel's histogram cell; of equal entries, the first), with part of
// each pixel's error carried
// to its neighbours (Floyd-Steinberg weights, half the error, at most
// kCarriedErrorLimit a channel). The carried error keeps smooth gradients
// from breaking into bands; kept small, it never pushes a pixel to an entry
// far from its own colour.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/egacolours.h"

namespace kam {

inline constexpr int kQuantisedColours = 256;
// Distinct colours counted exactly; a picture of more is reduced from its
// histogram cells.
inline constexpr int kExactColourLimit = 32768;
// The most error, in levels a channel, a pixel takes from its neighbours.
inline constexpr int kCarriedErrorLimit = 8;

// One row of pixels as its red, green and blue levels.
struct RgbRow {
    const uint8_t* red = nullptr;
    const uint8_t* green = nullptr;
    const uint8_t* blue = nullptr;
};

class ColourCounter {
public:
    ColourCounter();
    // Counts a row of `width` pixels.
    void addRow(RgbRow row, int width);
    // The palette: the exact colours when there are at most `colours` of
    // them (sorted), otherwise `colours` means of groups of the picture's
    // colours. Empty when no pixel was counted.
    std::vector<Rgb> choosePalette(int colours = kQuantisedColours) const;
    // True when choosePalette(colours) gives every colour counted.
    bool fits(int colours = kQuantisedColours) const { return !tooMany_ && exactCount_ <= colours; }

private:
    struct Cell {
        uint64_t count = 0;
        uint64_t r = 0;
        uint64_t g = 0;
        uint64_t b = 0;
    };
    // Counts `n` pixels of one colour.
    void addColour(uint32_t colour, uint64_t n);

    std::vector<Cell> cells_;
    // Exact colours, open addressing: colour + 1 (0 for an empty slot) and
    // its pixel count; dropped once there are more than kExactColourLimit.
    std::vector<uint32_t> exactKeys_;
    std::vector<uint64_t> exactCounts_;
    int exactCount_ = 0;
    bool tooMany_ = false;
};

class ColourMapper {
public:
    // `palette` of 1 to 256 entries; rows of up to `width` pixels. With
    // `diffuse` part of each pixel's error is carried to its neighbours;
    // without, the palette is taken to hold every colour of the picture and
    // each pixel takes its own entry (or the nearest, for a colour it
    // lacks).
    ColourMapper(std::vector<Rgb> palette, int width, bool diffuse = true);
    // Maps one row to palette indexes.
    void mapRow(RgbRow row, uint8_t* indexes);

private:
    void mapExact(RgbRow row, uint8_t* indexes);

    // The exact nearest entry to a colour.
    uint8_t nearest(int r, int g, int b);
    uint8_t nearestOf(uint64_t record, const uint32_t* entries, int r, int g, int b) const;
    // The entries that can be nearest to some colour of a histogram cell,
    // found when the cell is first met: its record (below).
    uint64_t cellCandidates(int cell);
    // The same for a box of a level above (kBoxBits).
    uint32_t boxCandidates(int level, int box);
    // Copies to `to` those of `count` candidates `from` that can be nearest
    // to some colour of a box of `bits` a channel; returns how many.
    static std::size_t findCandidates(const uint32_t* from, std::size_t count, int cell, int bits,
                                      uint32_t* to);

    // A cell's record holds up to 7 candidates itself.
    static constexpr std::size_t kInlineCandidates = 7;
    static constexpr uint64_t kManyCandidates = 0xFF;

    std::vector<Rgb> palette_;
    // The entries as candidates: palette index (bits 24-31) above colour
    // (0xRRGGBB), at their palette indexes.
    std::vector<uint32_t> entries_;
    // The same, each colour once: the first entry of equal ones, the one
    // the nearest of equals is. Candidates are chosen from these, so that a
    // palette that repeats a colour costs no more than one that does not.
    std::vector<uint32_t> distinctEntries_;
    std::vector<uint32_t> exactColours_;  // sorted 0xRRGGBB of the palette
    std::vector<uint8_t> exactIndexes_;   // their palette indexes
    int width_;
    bool diffuse_;
    // Per histogram cell, 0 until its candidates are found; then their count
    // (bits 0-7) and, for up to 7, their palette indexes (a byte each from
    // bit 8 up); for more, kManyCandidates and where in candidates_ their
    // count and they are (bits 8 up).
    std::vector<uint64_t> cells_;
    // Per box of the levels above the cells (3 and 4 bits a channel), 0
    // until its candidates are found; then where in candidates_ they start
    // (bits 8 up) and their count less one (bits 0-7).
    static constexpr std::size_t kBoxLevels = 2;
    static constexpr std::array<int, kBoxLevels> kBoxBits = {3, 4};
    std::array<std::vector<uint32_t>, kBoxLevels> boxes_;
    std::vector<uint32_t> candidates_;
    // The error a pixel takes, by the sum of the shares carried to it (from
    // the least sum up), and a level with it, kept to 0 to 255 (from
    // -kCarriedErrorLimit up): tables, so that no pixel waits on branches.
    std::vector<int8_t> taken_;
    std::vector<uint8_t> levels_;
    // Errors carried to this row and the next, per pixel and channel, as
    // the sum of the weighted shares (sixteenths of an error).
    std::vector<int32_t> thisRow_;
    std::vector<int32_t> nextRow_;
};

}  // namespace kam
