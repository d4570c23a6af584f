// Geometry value types shared by every layer: a Point (also used for a
// width and height), a Span of two inclusive bounds and a Rect made of two
// inclusive corners. All values are signed 16-bit; corners are never
// normalised, so a Rect whose right edge lies left of its left edge simply
// has a width of zero or less.
#pragma once

#include <cstdint>

namespace kam {

struct Point {
    int16_t x = 0;
    int16_t y = 0;

    constexpr Point() = default;
    constexpr Point(int16_t px, int16_t py) : x(px), y(py) {}

    friend constexpr bool operator==(const Point&, const Point&) = default;
};

struct Span {
    int16_t first = 0;
    int16_t last = 0;

    constexpr Span() = default;
    constexpr Span(int16_t f, int16_t l) : first(f), last(l) {}

    // 16-bit arithmetic, as every coordinate calculation in the library.
    constexpr int16_t length() const { return static_cast<int16_t>(last - first + 1); }
};

struct Rect {
    Point topLeft;
    Point bottomRight;

    constexpr Rect() = default;
    constexpr Rect(int16_t x1, int16_t y1, int16_t x2, int16_t y2)
        : topLeft(x1, y1), bottomRight(x2, y2) {}
    constexpr Rect(Point tl, Point br) : topLeft(tl), bottomRight(br) {}

    constexpr int16_t left() const { return topLeft.x; }
    constexpr int16_t top() const { return topLeft.y; }
    constexpr int16_t right() const { return bottomRight.x; }
    constexpr int16_t bottom() const { return bottomRight.y; }

    constexpr Span xSpan() const { return Span(topLeft.x, bottomRight.x); }
    constexpr Span ySpan() const { return Span(topLeft.y, bottomRight.y); }
    constexpr int16_t width() const { return xSpan().length(); }
    constexpr int16_t height() const { return ySpan().length(); }

    constexpr bool contains(Point p) const {
        return topLeft.x <= p.x && p.x <= bottomRight.x && topLeft.y <= p.y && p.y <= bottomRight.y;
    }
    constexpr bool containsRect(const Rect& other) const {
        return contains(other.topLeft) && contains(other.bottomRight);
    }
};

}  // namespace kam
