#include "bitmap/bitmap.h"

namespace kam {

std::size_t planeRowBytes(int maxX, int bitsPerPixel) {
    const long long width = static_cast<long long>(maxX) + 1;
    if (width <= 0 || bitsPerPixel <= 0) return 0;
    return static_cast<std::size_t>((width * bitsPerPixel + 7) / 8);
}

bool makeBitmap(Bitmap& out, int maxX, int maxY, int bitsPerPixel, int planes) {
    out = Bitmap{};
    const std::size_t rowBytes = planeRowBytes(maxX, bitsPerPixel);
    const long long rows = static_cast<long long>(maxY) + 1;
    if (rowBytes == 0 || rows <= 0 || planes <= 0 || maxX > INT16_MAX || maxY > INT16_MAX)
        return false;
    const unsigned long long size =
        static_cast<unsigned long long>(rows) * static_cast<unsigned long long>(planes) * rowBytes;
    if (size + kBitmapHeadBytes > kMaxBitmapBlock) return false;
    out.maxX = static_cast<int16_t>(maxX);
    out.maxY = static_cast<int16_t>(maxY);
    out.data.assign(static_cast<std::size_t>(size), 0);
    return true;
}

uint8_t keepBitsBefore(uint8_t byte, int n) {
    const int k = n & 7;
    if (k == 0) return 0;
    return static_cast<uint8_t>(byte & (0xFF << (8 - k)));
}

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
    const long long offset =
        static_cast<long long>(point.y) * planes * static_cast<long long>(rowBytes) +
        (static_cast<long long>(point.x) * bitsPerPixel) / 8;
    const long long last = offset + static_cast<long long>(planes - 1) * rowBytes;
    if (last >= static_cast<long long>(bitmap.data.size())) return -1;
    return offset;
}

}  // namespace

uint8_t getPixel(const Bitmap& bitmap, Point point, int bitsPerPixel, int planes) {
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
                if (bit < 8) result |= ((*p >> (7 - (point.x & 7))) & 1u) << bit;
                break;
            }
            case 2:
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

}  // namespace kam
