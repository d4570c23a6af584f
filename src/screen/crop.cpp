#include "screen/crop.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace kam {

namespace {

constexpr int kMaxPlanes = 8;

bool knownLayout(int bitsPerPixel, int planes) {
    const bool bitsOk =
        bitsPerPixel == 1 || bitsPerPixel == 2 || bitsPerPixel == 4 || bitsPerPixel == 8;
    return bitsOk && planes >= 1 && planes <= kMaxPlanes;
}

// True when the bitmap is not empty and its data holds every row its head
// calls for; only such a bitmap is cut.
bool usable(const Bitmap& bitmap, int bitsPerPixel, int planes) {
    if (!knownLayout(bitsPerPixel, planes) || bitmap.maxX < 0 || bitmap.maxY < 0) return false;
    const std::size_t need = planeRowBytes(bitmap.maxX, bitsPerPixel) *
                             static_cast<std::size_t>(planes) *
                             (static_cast<std::size_t>(bitmap.maxY) + 1);
    return need <= bitmap.data.size();
}

void removeRows(Bitmap& bitmap, int n, int bitsPerPixel, int planes) {
    const std::size_t rowBytes = planeRowBytes(bitmap.maxX, bitsPerPixel) * planes;
    const int kept = bitmap.maxY + 1 - n;
    uint8_t* data = bitmap.data.data();
    // Forward copy: the destination never lies after the source.
    std::copy(data + n * rowBytes, data + (n + kept) * rowBytes, data);
    bitmap.maxY = static_cast<int16_t>(kept - 1);
}

void keepColumns(Bitmap& bitmap, int n, int bitsPerPixel, int planes) {
    const std::size_t oldBytes = planeRowBytes(bitmap.maxX, bitsPerPixel);
    const std::size_t newBytes = planeRowBytes(n - 1, bitsPerPixel);
    const std::size_t planeRows = (static_cast<std::size_t>(bitmap.maxY) + 1) * planes;
    uint8_t* data = bitmap.data.data();
    for (std::size_t i = 0; i < planeRows; ++i)
        std::copy(data + i * oldBytes, data + i * oldBytes + newBytes, data + i * newBytes);
    bitmap.maxX = static_cast<int16_t>(n - 1);
}

// Removes the first n columns exactly: every plane row is shifted left by
// n pixels' worth of bits and packed. Both bytes a result byte is made of are
// read before it is written, and the write position never passes the read
// position, so the work is done in place.
void removeColumns(Bitmap& bitmap, int n, int bitsPerPixel, int planes) {
    const std::size_t oldBytes = planeRowBytes(bitmap.maxX, bitsPerPixel);
    const int keptColumns = bitmap.maxX + 1 - n;
    const std::size_t newBytes = planeRowBytes(keptColumns - 1, bitsPerPixel);
    const std::size_t skipBits = static_cast<std::size_t>(n) * bitsPerPixel;
    const std::size_t skipBytes = skipBits / 8;
    const int shift = static_cast<int>(skipBits % 8);
    const std::size_t planeRows = (static_cast<std::size_t>(bitmap.maxY) + 1) * planes;
    uint8_t* data = bitmap.data.data();
    for (std::size_t i = 0; i < planeRows; ++i) {
        const uint8_t* from = data + i * oldBytes;
        uint8_t* to = data + i * newBytes;
        for (std::size_t j = 0; j < newBytes; ++j) {
            const std::size_t at = skipBytes + j;
            const unsigned high = at < oldBytes ? from[at] : 0u;
            const unsigned low = at + 1 < oldBytes ? from[at + 1] : 0u;
            to[j] = static_cast<uint8_t>(shift ? (high << shift) | (low >> (8 - shift)) : high);
        }
    }
    bitmap.maxX = static_cast<int16_t>(keptColumns - 1);
}

// How the span [aFirst, aLast] that the bitmap holds is cut down to its part
// inside [bFirst, bLast]: the count removed from the start, then the count
// of the rest that is kept.
struct Cut {
    int remove;
    int keep;
};
Cut cutOf(long aFirst, long aLast, long bFirst, long bLast) {
    const long first = std::max(aFirst, bFirst);
    const long last = std::min(aLast, bLast);
    const long remove = std::max(0L, first - aFirst);
    const long keep = std::max(0L, last - first + 1);
    constexpr long kLimit = INT16_MAX + 1L;
    return {static_cast<int>(std::min(remove, kLimit)), static_cast<int>(std::min(keep, kLimit))};
}

void cutRows(Bitmap& bitmap, Cut cut, int bitsPerPixel, int planes) {
    cropRows(bitmap, cut.remove, 0, bitsPerPixel, planes);
    cropRows(bitmap, cut.keep, 1, bitsPerPixel, planes);
}

void cutColumns(Bitmap& bitmap, Cut cut, int bitsPerPixel, int planes) {
    cropColumns(bitmap, cut.remove, 0, bitsPerPixel, planes);
    cropColumns(bitmap, cut.keep, 1, bitsPerPixel, planes);
}

}  // namespace

void cropRows(Bitmap& bitmap, int n, int keepFirst, int bitsPerPixel, int planes) {
    if (!usable(bitmap, bitsPerPixel, planes)) return;
    const int rows = bitmap.maxY + 1;
    n = std::clamp(n, 0, rows);
    if (keepFirst) {
        bitmap.maxY = static_cast<int16_t>(n - 1);
    } else if (n > 0) {
        removeRows(bitmap, n, bitsPerPixel, planes);
    }
}

void cropColumns(Bitmap& bitmap, int n, int keepFirst, int bitsPerPixel, int planes) {
    if (!usable(bitmap, bitsPerPixel, planes)) return;
    const int columns = bitmap.maxX + 1;
    n = std::clamp(n, 0, columns);
    if (keepFirst) {
        if (n < columns) keepColumns(bitmap, n, bitsPerPixel, planes);
    } else if (n > 0) {
        removeColumns(bitmap, n, bitsPerPixel, planes);
    }
}

void cropToPart(Bitmap& bitmap, Rect a, Rect b, int bitsPerPixel, int planes) {
    if (a.top() != b.top() || a.bottom() != b.bottom())
        cutRows(bitmap, cutOf(a.top(), a.bottom(), b.top(), b.bottom()), bitsPerPixel, planes);
    if (a.left() != b.left() || a.right() != b.right())
        cutColumns(bitmap, cutOf(a.left(), a.right(), b.left(), b.right()), bitsPerPixel, planes);
}

void cropToRect(Bitmap& bitmap, Rect r, int bitsPerPixel, int planes) {
    if (!usable(bitmap, bitsPerPixel, planes)) return;
    // The bottom edge is the first row not kept.
    cutRows(bitmap, cutOf(0, bitmap.maxY, r.top(), r.bottom() - 1L), bitsPerPixel, planes);
    cutColumns(bitmap, cutOf(0, bitmap.maxX, r.left(), r.right()), bitsPerPixel, planes);
}

}  // namespace kam
