// Points, spans and rectangles: construction, sizes and containment.
#include "bitmap/geometry.h"

#include <gtest/gtest.h>

namespace kam {
namespace {

// Pins down the value types of the geometry header. Point compares both coordinates, and Span and
// Rect count both of their ends. Rect keeps its corners exactly as given, so a reversed rect has
// zero or negative size and contains no point. contains treats edges and corners as inside and
// compares as signed values, and containsRect needs both corners of the inner rect inside.
TEST(Geometry, PointDefaultsToOriginAndComparesBothMembers) {
    EXPECT_EQ(Point(), Point(0, 0));
    const Point p(3, -4);
    const Point copy = p;
    EXPECT_EQ(copy.x, 3);
    EXPECT_EQ(copy.y, -4);
    EXPECT_EQ(copy, p);
    EXPECT_FALSE(p == Point(3, 4));
    EXPECT_FALSE(p == Point(-3, -4));
}

TEST(Geometry, SpanLengthIsInclusive) {
    EXPECT_EQ(Span(0, 639).length(), 640);
    EXPECT_EQ(Span(7, 7).length(), 1);
    EXPECT_EQ(Span(-5, 5).length(), 11);
    // length is last - first + 1: equal ends give 1, last one below first gives 0, and 10 down to
    // 2 gives -7 rather than being clamped to 0.
    EXPECT_EQ(Span(10, 9).length(), 0);
    EXPECT_EQ(Span(10, 2).length(), -7);
}

TEST(Geometry, RectCornersAndEdges) {
    const Rect r(1, 2, 30, 40);
    EXPECT_EQ(r.topLeft, Point(1, 2));
    EXPECT_EQ(r.bottomRight, Point(30, 40));
    EXPECT_EQ(r.left(), 1);
    EXPECT_EQ(r.top(), 2);
    EXPECT_EQ(r.right(), 30);
    EXPECT_EQ(r.bottom(), 40);
    // xSpan pairs the rect's left and right edges, and ySpan its top and bottom.
    EXPECT_EQ(r.xSpan().first, 1);
    EXPECT_EQ(r.xSpan().last, 30);
    EXPECT_EQ(r.ySpan().first, 2);
    EXPECT_EQ(r.ySpan().last, 40);

    const Rect fromPoints(Point(1, 2), Point(30, 40));
    EXPECT_EQ(fromPoints.topLeft, r.topLeft);
    EXPECT_EQ(fromPoints.bottomRight, r.bottomRight);

    // A default Rect has both corners at the origin.
    const Rect empty;
    EXPECT_EQ(empty.topLeft, Point(0, 0));
    EXPECT_EQ(empty.bottomRight, Point(0, 0));
}

struct SizeCase {
    Rect rect;
    int16_t width;
    int16_t height;
};

TEST(Geometry, RectSizeIsInclusiveAndCornersAreNeverSwapped) {
    // Rect(10,0,9,0) is 9 - 10 + 1 = 0 wide, and Rect(0,10,0,5) is 5 - 10 + 1 = -4 high.
    const SizeCase cases[] = {
        {Rect(0, 0, 639, 479), 640, 480},
        {Rect(5, 5, 5, 5), 1, 1},
        {Rect(10, 0, 9, 0), 0, 1},
        {Rect(0, 10, 0, 5), 1, -4},
        {Rect(-20, -10, -11, -1), 10, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "rect " << c.rect.left() << "," << c.rect.top()
                                        << " - " << c.rect.right() << "," << c.rect.bottom());
        EXPECT_EQ(c.rect.width(), c.width);
        EXPECT_EQ(c.rect.height(), c.height);
    }
    // The constructor stores the corners as passed, without swapping left and right.
    const Rect reversed(10, 0, 9, 0);
    EXPECT_EQ(reversed.left(), 10);
    EXPECT_EQ(reversed.right(), 9);
}

TEST(Geometry, ContainsIncludesEdgesAndCorners) {
    const Rect r(10, 10, 20, 20);
    EXPECT_TRUE(r.contains(Point(10, 10)));
    EXPECT_TRUE(r.contains(Point(20, 20)));
    EXPECT_TRUE(r.contains(Point(10, 15)));
    EXPECT_TRUE(r.contains(Point(15, 20)));
    EXPECT_FALSE(r.contains(Point(21, 20)));
    EXPECT_FALSE(r.contains(Point(9, 10)));
    EXPECT_FALSE(r.contains(Point(15, 9)));
    EXPECT_FALSE(r.contains(Point(15, 21)));
}

TEST(Geometry, ContainsComparesSigned) {
    const Rect r(-5, -5, 5, 5);
    EXPECT_TRUE(r.contains(Point(-5, 0)));
    EXPECT_TRUE(r.contains(Point(0, -5)));
    EXPECT_FALSE(r.contains(Point(-6, 0)));
    // INT16_MIN below -5 and INT16_MAX past 5 are both outside, so no wrap around turns an extreme
    // value inside.
    EXPECT_FALSE(r.contains(Point(0, INT16_MIN)));
    EXPECT_FALSE(r.contains(Point(INT16_MAX, 0)));
}

TEST(Geometry, ReversedRectContainsNoPoint) {
    const Rect r(10, 0, 9, 5);
    // Left 10 is past right 9, so no x can satisfy both bounds, whatever y is.
    for (int16_t x = 8; x <= 11; ++x)
        for (int16_t y = -1; y <= 6; ++y) EXPECT_FALSE(r.contains(Point(x, y))) << x << "," << y;
}

TEST(Geometry, ContainsRectNeedsBothCorners) {
    const Rect r(0, 0, 99, 99);
    // An inner rect that shares the outer one's bottom-right corner counts as inside, and so does
    // the rect itself.
    EXPECT_TRUE(r.containsRect(Rect(10, 10, 99, 99)));
    EXPECT_TRUE(r.containsRect(r));
    EXPECT_FALSE(r.containsRect(Rect(10, 10, 100, 50)));
    EXPECT_FALSE(r.containsRect(Rect(-1, 10, 50, 50)));
}

}  // namespace
}  // namespace kam
