#include "convert/halftone.h"

#include <algorithm>
#include <cstring>

#include "platform/cpu.h"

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

bool halftoneTableFromMask(std::string_view mask, HalftoneTable& table) {
    if (mask.size() < kMaskLength) return false;
    for (int i = 0; i < kColours; ++i)
        table[static_cast<std::size_t>(i)].fill(mask[static_cast<std::size_t>(i)] == kBlackMaskChar
                                                    ? kSolidPattern
                                                    : kEmptyPattern);
    return true;
}

bool applyHalftoneMask(std::string_view mask) { return halftoneTableFromMask(mask, gTable); }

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
// bit 0, a scan line keeps its leftmost pixel in bit 7. Looked up, as every
// line needs 16 of them.
constexpr std::array<uint8_t, 256> kReversedBits = [] {
    std::array<uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        int r = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (b & (1 << bit)) r |= 0x80 >> bit;
        table[static_cast<std::size_t>(b)] = static_cast<uint8_t>(r);
    }
    return table;
}();

// Eight pixels per byte at once: each pixel's four colour bits pick its
// pattern bit through a tree of 15 bitwise selections (bit 0 of the colour
// first, bit 3 last), with no per-pixel branch or lookup. `rows` holds the
// 16 pattern rows of this scan line in scan-line bit order. T is a byte or a
// vector of bytes: the same tree serves both, one byte or one register of
// bytes at a time.
struct DitherRows {
    explicit DitherRows(const uint8_t (&rows)[kColours]) {
        for (int j = 0; j < 8; ++j) {
            low[j] = rows[2 * j];
            diff[j] = static_cast<uint8_t>(rows[2 * j] ^ rows[2 * j + 1]);
        }
    }
    uint8_t low[8];
    uint8_t diff[8];
};

template <typename T>
[[gnu::always_inline]] inline void whiteBits(const T& s0, const T& s1, const T& s2, const T& s3,
                                             const T (&low)[8], const T (&diff)[8], T& white) {
    T a[8];
    for (int j = 0; j < 8; ++j) a[j] = static_cast<T>(low[j] ^ (diff[j] & s0));
    T b[4];
    for (int j = 0; j < 4; ++j) b[j] = static_cast<T>(a[2 * j] ^ ((a[2 * j] ^ a[2 * j + 1]) & s1));
    const T c0 = static_cast<T>(b[0] ^ ((b[0] ^ b[1]) & s2));
    const T c1 = static_cast<T>(b[2] ^ ((b[2] ^ b[3]) & s2));
    const T black = static_cast<T>(c0 ^ ((c0 ^ c1) & s3));
    white = static_cast<T>(~black);  // a set bit is white
}

// Dithers bytes `from` to n - 1, one byte at a time.
void ditherBytes(uint8_t* __restrict bit3, const uint8_t* __restrict bit2,
                 const uint8_t* __restrict bit1, const uint8_t* __restrict bit0, std::size_t from,
                 std::size_t n, const DitherRows& rows) {
    for (std::size_t i = from; i < n; ++i)
        whiteBits<uint8_t>(bit0[i], bit1[i], bit2[i], bit3[i], rows.low, rows.diff, bit3[i]);
}

#if defined(KAM_WIDE_VECTORS)
// The tree on whole registers of V bytes; returns the bytes done (all but
// fewer than one register's worth). Built once for each register width, in
// a function that may use that width's instructions.
template <typename V>
[[gnu::always_inline]] inline std::size_t ditherVectors(uint8_t* bit3, const uint8_t* bit2,
                                                        const uint8_t* bit1, const uint8_t* bit0,
                                                        std::size_t n, const DitherRows& rows) {
    V low[8], diff[8];
    for (int j = 0; j < 8; ++j) {
        std::memset(&low[j], rows.low[j], sizeof(V));
        std::memset(&diff[j], rows.diff[j], sizeof(V));
    }
    std::size_t i = 0;
    for (; i + sizeof(V) <= n; i += sizeof(V)) {
        V s0, s1, s2, s3;
        std::memcpy(&s0, bit0 + i, sizeof(V));
        std::memcpy(&s1, bit1 + i, sizeof(V));
        std::memcpy(&s2, bit2 + i, sizeof(V));
        std::memcpy(&s3, bit3 + i, sizeof(V));
        V white;
        whiteBits<V>(s0, s1, s2, s3, low, diff, white);
        std::memcpy(bit3 + i, &white, sizeof(V));
    }
    return i;
}

using Bytes16 = uint8_t __attribute__((vector_size(16)));
using Bytes32 = uint8_t __attribute__((vector_size(32)));
using Bytes64 = uint8_t __attribute__((vector_size(64)));

std::size_t ditherBytes16(uint8_t* bit3, const uint8_t* bit2, const uint8_t* bit1,
                          const uint8_t* bit0, std::size_t n, const DitherRows& rows) {
    return ditherVectors<Bytes16>(bit3, bit2, bit1, bit0, n, rows);
}

[[gnu::target("avx2")]] std::size_t ditherBytes32(uint8_t* bit3, const uint8_t* bit2,
                                                  const uint8_t* bit1, const uint8_t* bit0,
                                                  std::size_t n, const DitherRows& rows) {
    return ditherVectors<Bytes32>(bit3, bit2, bit1, bit0, n, rows);
}

[[gnu::target("avx512f,avx512bw")]] std::size_t ditherBytes64(uint8_t* bit3, const uint8_t* bit2,
                                                              const uint8_t* bit1,
                                                              const uint8_t* bit0, std::size_t n,
                                                              const DitherRows& rows) {
    return ditherVectors<Bytes64>(bit3, bit2, bit1, bit0, n, rows);
}
#endif

// Dithers n bytes with the widest registers there are.
void ditherRegion(uint8_t* bit3, const uint8_t* bit2, const uint8_t* bit1, const uint8_t* bit0,
                  std::size_t n, const DitherRows& rows) {
    std::size_t done = 0;
#if defined(KAM_WIDE_VECTORS)
    switch (vectorLevel()) {
        case VectorLevel::avx512Vbmi2:
        case VectorLevel::avx512:
            done = ditherBytes64(bit3, bit2, bit1, bit0, n, rows);
            break;
        case VectorLevel::avx2:
            done = ditherBytes32(bit3, bit2, bit1, bit0, n, rows);
            break;
        case VectorLevel::sse2:
            done = ditherBytes16(bit3, bit2, bit1, bit0, n, rows);
            break;
        case VectorLevel::plain:
            break;
    }
#endif
    ditherBytes(bit3, bit2, bit1, bit0, done, n, rows);
}

}  // namespace

void ditherLine(Bitmap& line, int y) { ditherLine(line, y, gTable); }

void ditherLine(Bitmap& line, int y, const HalftoneTable& table) {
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
        rows[colour] = kReversedBits[table[colour][static_cast<unsigned>(y) & (kCellSize - 1)]];
    uint8_t* data = line.data.data();
    // Positions past maxX in the last byte keep their bits.
    const bool partial = writable == regionBytes && (line.maxX & 7) != 7;
    const uint8_t lastBefore = data[writable - 1];
    if (readable > 0)
        ditherRegion(data, data + regionBytes, data + 2 * regionBytes, data + 3 * regionBytes,
                     readable, DitherRows(rows));
    std::fill(data + readable, data + writable, static_cast<uint8_t>(~rows[0]));
    if (partial) {
        const auto dithered = static_cast<uint8_t>(0xFF00u >> ((line.maxX & 7) + 1));
        uint8_t& last = data[writable - 1];
        last = static_cast<uint8_t>((last & dithered) | (lastBefore & ~dithered));
    }
}

}  // namespace kam
