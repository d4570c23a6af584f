#include "screen/draw.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/graphics.h"
#include "platform/perthread.h"
#include "screen/crop.h"

namespace kam {

namespace {

// Source positions are tracked in fixed point with this many fraction bits.
constexpr int kFractionBits = 10;
constexpr long long kOne = 1LL << kFractionBits;

bool drawableLayout(int bitsPerPixel, int planes) {
    constexpr int kMaxPlanes = 8;
    return (bitsPerPixel == 1 || bitsPerPixel == 2 || bitsPerPixel == 8) && planes >= 1 &&
           planes <= kMaxPlanes;
}

// Reduced this much or more (scaleFrom at least this many times scaleTo),
// a row's shown pixels are read one by one, the others left alone.
constexpr int kSparse = 2;

// The steps k of one axis of a scaled drawing that are drawn: [first, end).
struct StepRange {
    long long first;
    long long end;
};

// The first step k >= 0 whose position start + k * from / to is at least
// `at` (from and to positive).
long long firstStepAt(long long start, long long at, int from, int to) {
    if (at <= start) return 0;
    return ((at - start) * to + from - 1) / from;
}

void drawDirect(Bitmap& bitmap, long left, long top, long right, long bottom, Point at,
                int bitsPerPixel, int planes) {
    // Only the part of the source inside the bitmap is drawn, at the screen
    // place it would have had.
    const long l = std::max(left, 0L);
    const long t = std::max(top, 0L);
    const long r = std::min(right, static_cast<long>(bitmap.maxX));
    const long b = std::min(bottom, bitmap.maxY + 1L);
    if (l > r || t >= b) return;
    const int16_t maxX = bitmap.maxX;
    const int16_t maxY = bitmap.maxY;
    cropToRect(bitmap,
               Rect(static_cast<int16_t>(l), static_cast<int16_t>(t), static_cast<int16_t>(r),
                    static_cast<int16_t>(std::min(b, static_cast<long>(INT16_MAX)))),
               bitsPerPixel, planes);
    // A bottom edge of 32768 cannot be passed in a Rect; drop the extra row.
    if (b > INT16_MAX) cropRows(bitmap, static_cast<int>(b - t), 1, bitsPerPixel, planes);
    putimage(static_cast<int>(at.x + (l - left)), static_cast<int>(at.y + (t - top)), bitmap,
             COPY_PUT);
    bitmap.maxX = maxX;
    bitmap.maxY = maxY;
}

// Each screen pixel k of an axis shows the source position start + k *
// scaleFrom / scaleTo, worked out exactly (the 1/1024 steps of the original
// gave the same wherever they were exact, and drifted where they were not:
// at 1:3 every 1024th source pixel took one screen pixel too few). A source
// row is read once for the screen rows that show it.
void drawScaled(const Bitmap& bitmap, long left, long top, long right, long bottom, Point at,
                int bitsPerPixel, int planes, Point scaleFrom, Point scaleTo) {
    if (scaleStep(scaleFrom.x, scaleTo.x) <= 0 || scaleStep(scaleFrom.y, scaleTo.y) <= 0) return;
    const int fromX = scaleFrom.x, toX = scaleTo.x, fromY = scaleFrom.y, toY = scaleTo.y;

    // Visit only the steps that land on the screen, inside the viewport
    // when it clips, and read only the bitmap's own pixels.
    ViewPortType view{};
    getviewsettings(&view);
    long long clipLeft = 0, clipTop = 0;
    long long clipRight = screenWidth() - 1, clipBottom = screenHeight() - 1;
    if (view.clip) {
        clipLeft = std::max<long long>(clipLeft, view.left);
        clipTop = std::max<long long>(clipTop, view.top);
        clipRight = std::min<long long>(clipRight, view.right);
        clipBottom = std::min<long long>(clipBottom, view.bottom);
    }
    const long long screenX = static_cast<long long>(view.left) + at.x;
    const long long screenY = static_cast<long long>(view.top) + at.y;
    const StepRange rows{std::max({0LL, clipTop - screenY, firstStepAt(top, 0, fromY, toY)}),
                         std::min({scaledSteps(top, bottom, fromY, toY), clipBottom + 1 - screenY,
                                   firstStepAt(top, bitmap.maxY + 1LL, fromY, toY)})};
    const StepRange columns{
        std::max({0LL, clipLeft - screenX, firstStepAt(left, 0, fromX, toX)}),
        std::min({scaledSteps(left, right, fromX, toX), clipRight + 1 - screenX,
                  firstStepAt(left, bitmap.maxX + 1LL, fromX, toX)})};
    if (rows.first >= rows.end || columns.first >= columns.end) return;

    // The source columns the drawn steps show, and which of them each shows.
    const long long firstX = left + columns.first * fromX / toX;
    const long long lastX = left + (columns.end - 1) * fromX / toX;
    const auto width = static_cast<std::size_t>(columns.end - columns.first);
    KAM_PER_THREAD std::vector<uint8_t> source;
    KAM_PER_THREAD std::vector<uint8_t> line;
    KAM_PER_THREAD std::vector<uint32_t> column;
    line.resize(width);
    if (fromX != toX) {
        source.resize(static_cast<std::size_t>(lastX - firstX + 1));
        column.resize(width);
        // k * from / to step by step: a whole part and a remainder.
        long long whole = columns.first * fromX / toX;
        long long rest = columns.first * fromX % toX;
        const int wholeStep = fromX / toX;
        const int restStep = fromX % toX;
        for (std::size_t i = 0; i < width; ++i) {
            column[i] = static_cast<uint32_t>(left + whole - firstX);
            whole += wholeStep;
            rest += restStep;
            if (rest >= toX) {
                rest -= toX;
                ++whole;
            }
        }
    }
    long long shown = -1;
    for (long long ky = rows.first; ky < rows.end; ++ky) {
        const long long y = top + ky * fromY / toY;
        if (y != shown) {
            if (fromX == toX) {
                // Column for column: the row as it is.
                getPixels(bitmap, static_cast<int>(y), static_cast<int>(firstX),
                          static_cast<int>(width), bitsPerPixel, planes, line.data());
            } else if (fromX >= kSparse * toX) {
                // Most of the row is not shown: only the pixels that are.
                getPixelsAt(bitmap, static_cast<int>(y), static_cast<int>(firstX), column.data(),
                            static_cast<int>(width), bitsPerPixel, planes, line.data());
            } else {
                getPixels(bitmap, static_cast<int>(y), static_cast<int>(firstX),
                          static_cast<int>(source.size()), bitsPerPixel, planes, source.data());
                for (std::size_t i = 0; i < width; ++i) line[i] = source[column[i]];
            }
            shown = y;
        }
        putpixelrow(static_cast<int>(at.x + columns.first), static_cast<int>(at.y + ky), line.data(),
                    static_cast<int>(width));
    }
}

// Copies `bits` bits from the start of `from` to bit `toBit` of `to`
// (most significant bit first), leaving every other bit of `to` as it was.
void copyBits(uint8_t* to, std::size_t toBit, const uint8_t* from, std::size_t bits) {
    if (toBit % 8 == 0) {
        uint8_t* out = to + toBit / 8;
        const std::size_t whole = bits / 8;
        std::memcpy(out, from, whole);
        const int rest = static_cast<int>(bits % 8);
        if (rest) {
            const auto mask = static_cast<uint8_t>(0xFF00 >> rest);
            out[whole] = static_cast<uint8_t>((out[whole] & ~mask) | (from[whole] & mask));
        }
        return;
    }
    for (std::size_t i = 0; i < bits; ++i) {
        const int bit = (from[i / 8] >> (7 - i % 8)) & 1;
        const std::size_t t = toBit + i;
        const auto mask = static_cast<uint8_t>(0x80 >> (t % 8));
        to[t / 8] = static_cast<uint8_t>(bit ? to[t / 8] | mask : to[t / 8] & ~mask);
    }
}

}  // namespace

int scaleStep(int scaleFrom, int scaleTo) {
    if (scaleTo == 0) return 0;
    return static_cast<int16_t>(static_cast<int32_t>(scaleFrom) * kOne / scaleTo);
}

long long scaledSteps(long from, long to, int scaleFrom, int scaleTo) {
    if (scaleFrom <= 0 || scaleTo <= 0 || to <= from) return 0;
    return firstStepAt(from, to, scaleFrom, scaleTo);
}

void drawBitmap(Bitmap& bitmap, Rect source, Point at, int bitsPerPixel, int planes,
                Point scaleFrom, Point scaleTo, int pixelByPixel) {
    if (!graphicsActive() || !drawableLayout(bitsPerPixel, planes)) return;
    const long left = source.left();
    const long top = source.top();
    const long right = source.right();
    long bottom = source.bottom();
    // A source taller than the bitmap ends one row below the bitmap's height.
    if (bottom - top + 1 > bitmap.maxY + 1L) bottom = top + bitmap.maxY + 1L;

    if (scaleFrom == scaleTo && pixelByPixel == 0) {
        drawDirect(bitmap, left, top, right, bottom, at, bitsPerPixel, planes);
    } else {
        drawScaled(bitmap, left, top, right, bottom, at, bitsPerPixel, planes, scaleFrom, scaleTo);
    }
}

void drawBitmapClipped(Bitmap& bitmap, Rect r) {
    ViewPortType view{};
    getviewsettings(&view);
    const int maxY = getmaxy();
    const int maxX = getmaxx();
    setviewport(0, 0, maxX, maxY, 1);

    const long left = r.left(), top = r.top(), right = r.right(), bottom = r.bottom();
    const bool inside = left >= view.left && right <= view.right && top >= view.top &&
                        bottom <= view.bottom && left <= right && top <= bottom;
    long drawX = left;
    long drawY = top;
    bool draw = inside;
    if (!inside) {
        // The visible part: whatever of r lies in the viewport, also when r
        // sticks out of it on both sides of an axis.
        const long visLeft = std::max<long>(view.left, left);
        const long visTop = std::max<long>(view.top, top);
        const long visRight = std::min<long>(view.right, right);
        const long visBottom = std::min<long>(view.bottom, bottom);
        if (visLeft <= visRight && visTop <= visBottom) {
            cropToPart(bitmap, r,
                       Rect(static_cast<int16_t>(visLeft), static_cast<int16_t>(visTop),
                            static_cast<int16_t>(visRight), static_cast<int16_t>(visBottom)),
                       imageBitsPerPixel(), imagePlanes());
            drawX = visLeft;
            drawY = visTop;
            draw = true;
        }
    }
    if (draw) {
        // Drawn through the viewport's own clip, so that a bitmap larger than
        // r still shows nothing outside the viewport.
        setviewport(view.left, view.top, view.right, view.bottom, 1);
        putimage(static_cast<int>(drawX - view.left), static_cast<int>(drawY - view.top), bitmap,
                 COPY_PUT);
    }
    setviewport(view.left, view.top, view.right, view.bottom, 1);
}

void captureRows(Bitmap& bitmap, Rect r, Point at) {
    if (!graphicsActive() || bitmap.maxX < 0 || bitmap.maxY < 0) return;
    const int bits = imageBitsPerPixel();
    const int planes = imagePlanes();
    const long width = r.right() - static_cast<long>(r.left()) + 1;
    const long height = r.bottom() - static_cast<long>(r.top()) + 1;
    if (width <= 0 || height <= 0) return;

    // The rectangle's columns and rows that land inside the bitmap.
    const long firstX = std::max(0L, -static_cast<long>(at.x));
    const long endX = std::min(width, bitmap.maxX + 1L - at.x);
    const long firstY = std::max(0L, -static_cast<long>(at.y));
    const long endY = std::min(height, bitmap.maxY + 1L - at.y);
    if (firstX >= endX || firstY >= endY) return;

    const std::size_t targetBytes = planeRowBytes(bitmap.maxX, bits);
    const std::size_t targetRow = targetBytes * planes;
    const std::size_t bitsCopied = static_cast<std::size_t>(endX - firstX) * bits;
    const std::size_t toBit = static_cast<std::size_t>(at.x + firstX) * bits;
    Bitmap work;
    for (long i = firstY; i < endY; ++i) {
        const std::size_t row = static_cast<std::size_t>(at.y + i);
        if ((row + 1) * targetRow > bitmap.data.size()) break;
        const int y = static_cast<int>(r.top() + i);
        getimage(static_cast<int>(r.left() + firstX), y, static_cast<int>(r.left() + endX - 1), y,
                 work);
        const std::size_t workBytes = planeRowBytes(work.maxX, bits);
        if (work.data.size() < workBytes * planes) break;
        for (int p = 0; p < planes; ++p)
            copyBits(bitmap.data.data() + row * targetRow + p * targetBytes, toBit,
                     work.data.data() + p * workBytes, bitsCopied);
    }
}

void copyBytes(uint8_t* destination, const uint8_t* source, int n) {
    if (!destination || !source) return;
    for (int i = 0; i < n; ++i) destination[i] = source[i];
}

}  // namespace kam
