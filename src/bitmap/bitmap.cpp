/*
 * Sizes and allocates planar bitmaps, reads and writes single pixels at 1, 2 or 8 bits per pixel,
 * and reads runs or scattered columns of a row into one byte per pixel. Every access finds its
 * bytes from the row width and the caller's bits-per-pixel and plane pair, and checks the last
 * plane's byte against the data size before touching memory. The row reads use a whole-row fast
 * path for 1 bit in up to 8 planes or 8 bits in 1, and otherwise fall back to getPixel for each
 * pixel.
 */
#include "bitmap/bitmap.h"

#include <array>
#include <cstring>

namespace kam {

// Example: maxX 639 at 1 bit gives (640 + 7) / 8 = 80 bytes; maxX 4 at 1 bit gives 1. A maxX of -1
// or less gives 0, which makeBitmap takes as no size.
std::size_t planeRowBytes(int maxX, int bitsPerPixel) {
    const long long width = static_cast<long long>(maxX) + 1;
    if (width <= 0 || bitsPerPixel <= 0) return 0;
    return static_cast<std::size_t>((width * bitsPerPixel + 7) / 8);
}

bool makeBitmap(Bitmap& out, int maxX, int maxY, int bitsPerPixel, int planes) {
    // Reset first so that each false return below leaves `out` empty.
    out = Bitmap{};
    const std::size_t rowBytes = planeRowBytes(maxX, bitsPerPixel);
    const long long rows = static_cast<long long>(maxY) + 1;
    if (rowBytes == 0 || rows <= 0 || planes <= 0 || maxX > INT16_MAX || maxY > INT16_MAX)
        return false;
    const unsigned long long size =
        static_cast<unsigned long long>(rows) * static_cast<unsigned long long>(planes) * rowBytes;
    // Example: 320 by 200 at 1 bit in 4 planes is 200 * 4 * 40 = 32000 bytes and fits; 640 by 480
    // in the same layout is 153600 and is refused.
    if (size + kBitmapHeadBytes > kMaxBitmapBlock) return false;
    out.maxX = static_cast<int16_t>(maxX);
    out.maxY = static_cast<int16_t>(maxY);
    out.data.assign(static_cast<std::size_t>(size), 0);
    return true;
}

// Keeps the k = n mod 8 leftmost bits, the pixels before bit position n in its byte; n = 10 keeps
// mask 0xC0, and n on a byte boundary keeps nothing.
uint8_t keepBitsBefore(uint8_t byte, int n) {
    const int k = n & 7;
    if (k == 0) return 0;
    return static_cast<uint8_t>(byte & (0xFF << (8 - k)));
}

// Keeps the bits right of position n; n = 10 keeps 0x1F, so together with keepBitsBefore(byte, 10)
// only bit 5 is cleared.
uint8_t keepBitsAfter(uint8_t byte, int n) {
    const int k = n & 7;
    return static_cast<uint8_t>(byte & ((1u << (7 - k)) - 1u));
}

namespace {

// Offset of pixel x's byte in plane region 0 of row y, or -1 when the last
// plane's byte would fall outside the data.
long long pixelByteOffset(const Bitmap& bitmap, Point point, int bitsPerPixel, int planes,
                          std::size_t& rowBytes) {
    rowBytes = planeRowBytes(bitmap.maxX, bitsPerPixel);
    if (point.x < 0 || point.y < 0 || planes <= 0) return -1;
    // Each row spans planes * rowBytes bytes; pixel x sits x * bitsPerPixel / 8 bytes into region
    // 0, and region i lies i * rowBytes further on.
    const long long offset =
        static_cast<long long>(point.y) * planes * static_cast<long long>(rowBytes) +
        (static_cast<long long>(point.x) * bitsPerPixel) / 8;
    // Example: rowBytes 2, 4 planes, point (9, 1): offset 8 + 1 = 9, last = 9 + 6 = 15, so the
    // data must hold at least 16 bytes.
    const long long last = offset + static_cast<long long>(planes - 1) * rowBytes;
    if (last >= static_cast<long long>(bitmap.data.size())) return -1;
    return offset;
}

}  // namespace

uint8_t getPixel(const Bitmap& bitmap, Point point, int bitsPerPixel, int planes) {
    // Any other depth reads as 0.
    if (bitsPerPixel != 1 && bitsPerPixel != 2 && bitsPerPixel != 8) return 0;
    std::size_t rowBytes = 0;
    const long long offset = pixelByteOffset(bitmap, point, bitsPerPixel, planes, rowBytes);
    if (offset < 0) return 0;
    const uint8_t* p = bitmap.data.data() + offset;
    unsigned result = 0;
    for (int i = 0; i < planes; ++i, p += rowBytes) {
        switch (bitsPerPixel) {
            case 1: {
                // Planes beyond the eighth carry bits a byte value cannot hold.
                const int bit = planes - 1 - i;
                // Pixel 10 sits at shift 7 - 2 = 5; region i supplies bit planes - 1 - i.
                if (bit < 8) result |= ((*p >> (7 - (point.x & 7))) & 1u) << bit;
                break;
            }
            case 2:
                // Pixel x starts 2x mod 8 bits from the left; x = 5 gives shift 6 - 2 = 4.
                result = (*p >> (6 - ((2 * point.x) & 7))) & 3u;
                break;
            default:
                result = *p;
                break;
        }
    }
    return static_cast<uint8_t>(result);
}

void putPixel(Bitmap& bitmap, Point point, uint8_t value, int bitsPerPixel, int planes) {
    if (bitsPerPixel != 1 && bitsPerPixel != 2 && bitsPerPixel != 8) return;
    std::size_t rowBytes = 0;
    const long long offset = pixelByteOffset(bitmap, point, bitsPerPixel, planes, rowBytes);
    if (offset < 0) return;
    uint8_t* p = bitmap.data.data() + offset;
    for (int i = 0; i < planes; ++i, p += rowBytes) {
        switch (bitsPerPixel) {
            case 1: {
                const int shift = planes - 1 - i;
                // Value bits above the eighth do not exist, so regions beyond the eighth get 0.
                const unsigned bit = shift < 8 ? (value >> shift) & 1u : 0u;
                *p = static_cast<uint8_t>(keepBitsBefore(*p, point.x) | keepBitsAfter(*p, point.x) |
                                          (bit << (7 - (point.x & 7))));
                break;
            }
            case 2: {
                const int n = 2 * point.x;
                *p = static_cast<uint8_t>(keepBitsBefore(*p, n) | keepBitsAfter(*p, n + 1) |
                                          ((value & 3u) << (6 - (n & 7))));
                break;
            }
            default:
                *p = value;
                break;
        }
    }
}

namespace {

constexpr int kBitsPerByte = 8;

// The eight bits of a byte as eight bytes of 0 or 1, the most significant
// bit first (at the lowest address), in a word to OR planes together.
std::array<uint64_t, 256> makeSpread() {
    // Example: b = 0xA0 becomes the bytes 1, 0, 1, 0, 0, 0, 0, 0. Copying in here and out in
    // getPixels with memcpy keeps that address order on either byte order.
    std::array<uint64_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        uint8_t bytes[kBitsPerByte];
        for (int i = 0; i < kBitsPerByte; ++i) bytes[i] = static_cast<uint8_t>((b >> (7 - i)) & 1);
        std::memcpy(&table[static_cast<std::size_t>(b)], bytes, sizeof bytes);
    }
    return table;
}
const std::array<uint64_t, 256> kSpread = makeSpread();

// The start of row y when the fast ways can read pixels x to end - 1 of
// it (a layout of 1 bit in up to 8 planes or of 8 bits in 1, the row held
// whole); null otherwise.
const uint8_t* fastRow(const Bitmap& bitmap, int y, long long x, long long end, int bitsPerPixel,
                       int planes, std::size_t& rowBytes) {
    rowBytes = planeRowBytes(bitmap.maxX, bitsPerPixel);
    const bool fast = (bitsPerPixel == 1 && planes >= 1 && planes <= kBitsPerByte) ||
                      (bitsPerPixel == 8 && planes == 1);
    if (!fast || y < 0 || x < 0) return nullptr;
    const long long rowStart = static_cast<long long>(y) * planes * static_cast<long long>(rowBytes);
    // `end` is one past the last pixel read and may not pass the pixels the row bytes hold (80
    // bytes at 1 bit hold 640), and every plane row of y must lie inside the data.
    if (end > static_cast<long long>(rowBytes) * kBitsPerByte / bitsPerPixel ||
        rowStart + static_cast<long long>(planes) * static_cast<long long>(rowBytes) >
            static_cast<long long>(bitmap.data.size()))
        return nullptr;
    return bitmap.data.data() + rowStart;
}

uint8_t slowPixel(const Bitmap& bitmap, long long x, int y, int bitsPerPixel, int planes) {
    return getPixel(bitmap, Point(static_cast<int16_t>(x), static_cast<int16_t>(y)), bitsPerPixel,
                    planes);
}

}  // namespace

void getPixelsAt(const Bitmap& bitmap, int y, int x, const uint32_t* offsets, int count,
                 int bitsPerPixel, int planes, uint8_t* out) {
    if (count <= 0) return;
    std::size_t rowBytes = 0;
    // The offsets do not decrease, so checking the last column covers every column read.
    const long long last = static_cast<long long>(x) + offsets[count - 1];
    const uint8_t* row = fastRow(bitmap, y, x, last + 1, bitsPerPixel, planes, rowBytes);
    if (!row) {
        for (int i = 0; i < count; ++i)
            out[i] = slowPixel(bitmap, static_cast<long long>(x) + offsets[i], y, bitsPerPixel, planes);
        return;
    }
    if (bitsPerPixel == 8) {
        for (int i = 0; i < count; ++i) out[i] = row[static_cast<std::size_t>(x) + offsets[i]];
        return;
    }
    constexpr int kSixteenColourPlanes = 4;
    if (planes == kSixteenColourPlanes) {
        // The common layout, its planes read without a loop.
        const uint8_t* p0 = row;
        const uint8_t* p1 = row + rowBytes;
        const uint8_t* p2 = row + 2 * rowBytes;
        const uint8_t* p3 = row + 3 * rowBytes;
        for (int i = 0; i < count; ++i) {
            const std::size_t px = static_cast<std::size_t>(x) + offsets[i];
            const std::size_t byte = px / kBitsPerByte;
            const int shift = 7 - static_cast<int>(px % kBitsPerByte);
            // Region 0 gives colour bit 3, as the header's plane order requires.
            out[i] = static_cast<uint8_t>(((p0[byte] >> shift) & 1u) << 3 |
                                          ((p1[byte] >> shift) & 1u) << 2 |
                                          ((p2[byte] >> shift) & 1u) << 1 | ((p3[byte] >> shift) & 1u));
        }
        return;
    }
    for (int i = 0; i < count; ++i) {
        const std::size_t px = static_cast<std::size_t>(x) + offsets[i];
        const std::size_t byte = px / kBitsPerByte;
        const int shift = 7 - static_cast<int>(px % kBitsPerByte);
        unsigned v = 0;
        // Each further plane shifts the bits so far left, so region 0 ends up most significant.
        for (int p = 0; p < planes; ++p) v = (v << 1) | ((row[p * rowBytes + byte] >> shift) & 1u);
        out[i] = static_cast<uint8_t>(v);
    }
}

void getPixels(const Bitmap& bitmap, int y, int x, int count, int bitsPerPixel, int planes,
               uint8_t* out) {
    if (count <= 0) return;
    std::size_t rowBytes = 0;
    const uint8_t* row =
        fastRow(bitmap, y, x, static_cast<long long>(x) + count, bitsPerPixel, planes, rowBytes);
    // The fast way reads whole plane rows; anything else pixel by pixel.
    if (!row) {
        for (int i = 0; i < count; ++i)
            out[i] = slowPixel(bitmap, static_cast<long long>(x) + i, y, bitsPerPixel, planes);
        return;
    }
    if (bitsPerPixel == 8) {
        // At 8 bits in one plane the row bytes are the pixel values.
        std::memcpy(out, row + x, static_cast<std::size_t>(count));
        return;
    }
    // Pixels before the first whole byte and after the last one singly.
    int i = 0;
    auto single = [&](int k) {
        const long long px = static_cast<long long>(x) + k;
        unsigned v = 0;
        for (int p = 0; p < planes; ++p)
            v |= ((row[p * rowBytes + static_cast<std::size_t>(px / 8)] >> (7 - px % 8)) & 1u)
                 << (planes - 1 - p);
        out[k] = static_cast<uint8_t>(v);
    };
    // Example: x = 5, count 20: pixels 5 to 7 singly, then two whole bytes for 8 to 23, then pixel
    // 24 singly.
    for (; i < count && (x + i) % kBitsPerByte != 0; ++i) single(i);
    for (; i + kBitsPerByte <= count; i += kBitsPerByte) {
        const std::size_t byte = static_cast<std::size_t>(x + i) / kBitsPerByte;
        uint64_t v = 0;
        // Each spread byte is 0 or 1 and moves left by at most 7, so with at most 8 planes no bit
        // carries into the next pixel's byte.
        for (int p = 0; p < planes; ++p) v |= kSpread[row[p * rowBytes + byte]] << (planes - 1 - p);
        std::memcpy(out + i, &v, sizeof v);
    }
    for (; i < count; ++i) single(i);
}

}  // namespace kam
