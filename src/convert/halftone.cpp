#include "convert/halftone.h"

#include <algorithm>

#include "pcx/palette.h"

namespace kam {

const HalftoneTable kDefaultHalftoneTable = {{
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    {0xFF, 0xEE, 0xFF, 0x77, 0xFF, 0xEE, 0xFF, 0x77},
    {0xFF, 0xEE, 0x77, 0xDD, 0xFF, 0xEE, 0x77, 0xDD},
    {0xDD, 0xEE, 0x77, 0xDD, 0xDD, 0xEE, 0x77, 0xDD},
    {0xDD, 0xEE, 0x66, 0xDD, 0xDD, 0xEE, 0x66, 0xDD},
    {0x99, 0xEE, 0x66, 0xDD, 0x99, 0xEE, 0x66, 0xDD},
    {0x99, 0x66, 0x66, 0xDD, 0x99, 0x66, 0x66, 0xDD},
    {0x99, 0x66, 0x66, 0x99, 0x99, 0x66, 0x66, 0x99},
    {0x99, 0x66, 0x66, 0x11, 0x99, 0x66, 0x66, 0x11},
    {0x88, 0x66, 0x66, 0x11, 0x88, 0x66, 0x66, 0x11},
    {0x88, 0x22, 0x66, 0x11, 0x88, 0x22, 0x66, 0x11},
    {0x88, 0x22, 0x44, 0x11, 0x88, 0x22, 0x44, 0x11},
    {0x88, 0x00, 0x44, 0x11, 0x88, 0x00, 0x44, 0x11},
    {0x88, 0x00, 0x22, 0x00, 0x88, 0x00, 0x22, 0x00},
    {0x88, 0x00, 0x00, 0x00, 0x88, 0x00, 0x00, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
}};

namespace {
HalftoneTable gTable = kDefaultHalftoneTable;
constexpr std::size_t kMaskLength = kColours;
constexpr char kBlackMaskChar = '0';
}  // namespace

HalftoneTable& halftoneTable() { return gTable; }

void resetHalftoneTable() { gTable = kDefaultHalftoneTable; }

bool applyHalftoneMask(std::string_view mask) {
    if (mask.size() < kMaskLength) return false;
    for (int i = 0; i < kColours; ++i)
        gTable[i].fill(mask[i] == kBlackMaskChar ? kSolidPattern : kEmptyPattern);
    return true;
}

namespace {
const int kLumaWhite = luma(kEgaColours.back());
}  // namespace

HalftoneTable brightnessHalftoneTable(const std::vector<Rgb>& palette) {
    std::array<int, kColours> order{};
    for (int i = 0; i < kColours; ++i) order[static_cast<std::size_t>(i)] = i;
    auto brightness = [&](int i) {
        const auto at = static_cast<std::size_t>(i);
        return at < palette.size() ? luma(palette[at]) : 0;
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return brightness(a) < brightness(b); });
    HalftoneTable table{};
    for (int rank = 0; rank < kColours; ++rank)
        table[static_cast<std::size_t>(order[static_cast<std::size_t>(rank)])] =
            kDefaultHalftoneTable[static_cast<std::size_t>(rank)];
    return table;
}

ValuePatterns brightnessPatterns(const std::vector<Rgb>& palette) {
    ValuePatterns patterns{};
    if (palette.size() <= static_cast<std::size_t>(kColours)) {
        const HalftoneTable table = brightnessHalftoneTable(palette);
        for (std::size_t v = 0; v < patterns.size(); ++v) patterns[v] = table[v % kColours];
        return patterns;
    }
    for (std::size_t v = 0; v < patterns.size(); ++v) {
        const int brightness = v < palette.size() ? luma(palette[v]) : 0;
        // Level 0 (solid) for black to 15 (empty) for white, rounded.
        const int level = (brightness * (kColours - 1) + kLumaWhite / 2) / kLumaWhite;
        patterns[v] = kDefaultHalftoneTable[static_cast<std::size_t>(level)];
    }
    return patterns;
}

int halftoneBit(int colour, int x, int y) {
    const uint8_t row = gTable[colour & (kColours - 1)][y & (kCellSize - 1)];
    return (row >> (x & (kCellSize - 1))) & 1;
}

namespace {

// Pattern rows as they lie in a scan-line byte: the table keeps column 0 in
// bit 0, a scan line keeps its leftmost pixel in bit 7.
uint8_t reverseBits(uint8_t b) {
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    b = static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
    return b;
}

// Eight pixels per byte at once: each pixel's four colour bits pick its
// pattern bit through a tree of 15 bitwise selections (bit 0 of the colour
// first, bit 3 last), with no per-pixel branch or lookup. `rows` holds the
// 16 pattern rows of this scan line in scan-line bit order.
void ditherBytes(uint8_t* __restrict bit3, const uint8_t* __restrict bit2,
                 const uint8_t* __restrict bit1, const uint8_t* __restrict bit0, std::size_t n,
                 const uint8_t (&rows)[kColours]) {
    uint8_t low[8], diff[8];
    for (int j = 0; j < 8; ++j) {
        low[j] = rows[2 * j];
        diff[j] = static_cast<uint8_t>(rows[2 * j] ^ rows[2 * j + 1]);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t s0 = bit0[i], s1 = bit1[i], s2 = bit2[i], s3 = bit3[i];
        uint8_t a[8];
        for (int j = 0; j < 8; ++j) a[j] = static_cast<uint8_t>(low[j] ^ (diff[j] & s0));
        uint8_t b[4];
        for (int j = 0; j < 4; ++j)
            b[j] = static_cast<uint8_t>(a[2 * j] ^ ((a[2 * j] ^ a[2 * j + 1]) & s1));
        const uint8_t c0 = static_cast<uint8_t>(b[0] ^ ((b[0] ^ b[1]) & s2));
        const uint8_t c1 = static_cast<uint8_t>(b[2] ^ ((b[2] ^ b[3]) & s2));
        const uint8_t black = static_cast<uint8_t>(c0 ^ ((c0 ^ c1) & s3));
        bit3[i] = static_cast<uint8_t>(~black);  // a set bit is white
    }
}

}  // namespace

void ditherLine(Bitmap& line, int y) {
    constexpr std::size_t kRegions = 4;
    const std::size_t regionBytes = planeRowBytes(line.maxX, 1);
    const std::size_t size = line.data.size();
    // In a bitmap too short for four regions, a position whose colour bits
    // are missing reads as colour 0 and is written where region 0 holds it,
    // as the pixel accessors do.
    const std::size_t writable = std::min(regionBytes, size);
    const std::size_t inside = (kRegions - 1) * regionBytes;
    const std::size_t readable = size > inside ? std::min(regionBytes, size - inside) : 0;
    if (writable == 0) return;

    uint8_t rows[kColours];
    for (int colour = 0; colour < kColours; ++colour)
        rows[colour] = reverseBits(gTable[colour][static_cast<unsigned>(y) & (kCellSize - 1)]);
    uint8_t* data = line.data.data();
    // Positions past maxX in the last byte keep their bits.
    const bool partial = writable == regionBytes && (line.maxX & 7) != 7;
    const uint8_t lastBefore = data[writable - 1];
    if (readable > 0)
        ditherBytes(data, data + regionBytes, data + 2 * regionBytes, data + 3 * regionBytes,
                    readable, rows);
    std::fill(data + readable, data + writable, static_cast<uint8_t>(~rows[0]));
    if (partial) {
        const auto dithered = static_cast<uint8_t>(0xFF00u >> ((line.maxX & 7) + 1));
        uint8_t& last = data[writable - 1];
        last = static_cast<uint8_t>((last & dithered) | (lastBefore & ~dithered));
    }
}

}  // namespace kam
