/*
 * Tests the double-click detector by feeding press, release and move events through the spy
 * driver's event routine at chosen tick counts, then reading multiClick, the combined mouse state
 * and the detector's ring of recent records. The fixture builds a dispatcher, a tick counter and a
 * Listening ClickDetector, registers the detector with setClickDetector, and TearDown unregisters
 * it before destroying the objects in reverse order. A double click reads 0x100, 0x200 or 0x400
 * for left, right or middle. It needs press, release, press of one button at one point, with gaps
 * of up to 6 ticks passing and 7 failing under the default interval, and the next record clears
 * it.
 */
#include "input/clickdetector.h"

#include <gtest/gtest.h>

#include <memory>

#include "input/tickcounter.h"
#include "inputtest.h"
#include "platform/machine.h"

namespace {

using inputtest::InputTest;
using inputtest::SpyDriver;
using inputtest::tick;
using kam::MouseState;
using kam::Point;

// A dispatcher, a tick counter and the detector as the start-up one, over a
// spy driver whose events are given one by one.
class ClickDetectorTest : public InputTest {
protected:
    void SetUp() override {
        InputTest::SetUp();
        spy = std::make_unique<SpyDriver>();
        dispatcher = std::make_unique<kam::MouseDispatcher>();
        counter = std::make_unique<kam::TickCounter>();
        detector = std::make_unique<kam::Listening<kam::ClickDetector>>(kam::kDefaultClickInterval);
        // The detector is registered before the first tick, so every event sent in a test reaches
        // it.
        kam::setClickDetector(detector.get());
        tick();  // stamps of 0 would mark empty records
    }
    void TearDown() override {
        // Unregistered before detector.reset(), so nothing can reach the detector after it has
        // been freed.
        kam::setClickDetector(nullptr);
        detector.reset();
        counter.reset();
        dispatcher.reset();
        spy.reset();
        InputTest::TearDown();
    }

    // press adds the button to the held mask before sending, so the event carries the new mask
    // together with the button's press bit.
    void press(uint16_t held, int16_t x = 100, int16_t y = 50) {
        spy->event(pressBit(held), static_cast<uint16_t>(buttons |= held), x, y);
    }
    void release(uint16_t held, int16_t x = 100, int16_t y = 50) {
        buttons = static_cast<uint16_t>(buttons & ~held);
        // The release condition is taken as the press bit shifted up one place, so this relies on
        // each release bit sitting just above its press bit; the held mask is cleared before
        // sending, so the event shows the button already up.
        spy->event(static_cast<uint16_t>(pressBit(held) << 1), buttons, x, y);
    }
    static uint16_t pressBit(uint16_t held) {
        return held == kam::kLeftButton    ? kam::kLeftPressed
               : held == kam::kRightButton ? kam::kRightPressed
                                           : kam::kMiddlePressed;
    }

    uint16_t buttons = 0;
    std::unique_ptr<SpyDriver> spy;
    std::unique_ptr<kam::MouseDispatcher> dispatcher;
    std::unique_ptr<kam::TickCounter> counter;
    std::unique_ptr<kam::ClickDetector> detector;
};

TEST_F(ClickDetectorTest, PressReleasePressOfOneButtonAtOneSpotWithinTheInterval) {
    struct Case {
        const char* name;
        uint16_t button;
        uint32_t gap1, gap2;  // ticks between the records
        int16_t secondPressX;
        uint16_t expected;
    };
    const Case cases[] = {
        {"left, gaps 2 and 3", kam::kLeftButton, 2, 3, 100, 0x100},
        {"left, last gap 7", kam::kLeftButton, 2, 7, 100, 0},
        {"left, first gap 7", kam::kLeftButton, 7, 2, 100, 0},
        {"left, gaps at the limit", kam::kLeftButton, 6, 6, 100, 0x100},
        {"left, same tick", kam::kLeftButton, 0, 0, 100, 0x100},
        {"left, moved by one", kam::kLeftButton, 2, 3, 101, 0},
        {"right", kam::kRightButton, 1, 1, 100, 0x200},
        {"middle", kam::kMiddleButton, 1, 1, 100, 0x400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ten ticks keep each case's records apart from the previous case's, more than any gap the
        // table tests.
        tick(10);  // far from the last case
        press(c.button);
        tick(c.gap1);
        release(c.button);
        tick(c.gap2);
        press(c.button, c.secondPressX);
        // The double-click bit must show both in the detector and in mouseStateWithClicks, which
        // merges it into the driver's buttons.
        EXPECT_EQ(detector->multiClick(), c.expected);
        EXPECT_EQ(kam::mouseStateWithClicks().buttons & kam::kDoubleClickBits, c.expected);
        release(c.button, c.secondPressX);
        EXPECT_EQ(detector->multiClick(), 0);  // the next record ends it
    }
}

// Press, release gives nothing; the second press gives 0x100. A further release and press gives
// 0x100 again, so a third click still counts against the records just before it.
TEST_F(ClickDetectorTest, TwoRecordsAreNoDoubleClickAndAThirdClickCountsAgain) {
    press(kam::kLeftButton);
    release(kam::kLeftButton);
    EXPECT_EQ(detector->multiClick(), 0);
    press(kam::kLeftButton);
    EXPECT_EQ(detector->multiClick(), 0x100);
    release(kam::kLeftButton);
    press(kam::kLeftButton);
    EXPECT_EQ(detector->multiClick(), 0x100);
}

TEST_F(ClickDetectorTest, ABothButtonsPressIsTheRightButtons) {
    // Right press/release, then one record with both presses.
    press(kam::kRightButton);
    release(kam::kRightButton);
    // One record carries both press bits and the mask of both buttons; with the right press and
    // release before it, the detector counts it as a right double click (0x200), not a left one.
    spy->event(kam::kLeftPressed | kam::kRightPressed, kam::kLeftButton | kam::kRightButton, 100,
               50);
    EXPECT_EQ(detector->multiClick(), 0x200);
}

// A default record is empty and holds a zeroed MouseEvent; after one push, slot 1 has never been
// written and also reads as empty.
TEST_F(ClickDetectorTest, RecordsNeverWrittenReadAsZeros) {
    kam::EventRing ring;
    kam::TimedMouseEvent empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.event, kam::MouseEvent{});
    ring.push(empty);
    EXPECT_EQ(ring.count(), 1);
    EXPECT_TRUE(ring.get(0).empty());
    EXPECT_TRUE(ring.get(1).empty());
}

TEST_F(ClickDetectorTest, TakingTheClickPositionConsumesTheDoubleClick) {
    EXPECT_EQ(kam::takeClickPosition(), Point(0, 0));  // before any event
    press(kam::kLeftButton);
    release(kam::kLeftButton);
    press(kam::kLeftButton);
    ASSERT_EQ(detector->multiClick(), 0x100);
    // takeClickPosition returns the point of the double click (100, 50) and consumes it, so
    // multiClick and the merged state both drop the 0x100 bit.
    EXPECT_EQ(kam::takeClickPosition(), Point(100, 50));
    EXPECT_EQ(detector->multiClick(), 0);
    EXPECT_EQ(kam::mouseStateWithClicks().buttons & kam::kDoubleClickBits, 0);
    release(kam::kLeftButton);
    press(kam::kLeftButton);  // a third click: reported again
    EXPECT_EQ(detector->multiClick(), 0x100);
}

TEST_F(ClickDetectorTest, IntervalIsSetThroughTheStartUpDetector) {
    // setClickInterval reaches the detector registered at start-up; with an interval of 2, a
    // 3-tick gap between press and release is too slow for a double click.
    kam::setClickInterval(2);
    EXPECT_EQ(detector->interval(), 2);
    press(kam::kLeftButton);
    tick(3);
    release(kam::kLeftButton);
    press(kam::kLeftButton);
    EXPECT_EQ(detector->multiClick(), 0);
    kam::setClickInterval(-1);  // sign-extended: nothing is quick enough
    EXPECT_EQ(detector->interval(), -1);
    release(kam::kLeftButton);
    press(kam::kLeftButton);
    EXPECT_EQ(detector->multiClick(), 0);
}

TEST_F(ClickDetectorTest, MovementIsNotRecorded) {
    // Because the mask is kAnyButtonEvent, the move to 300,300 is never recorded: the ring holds
    // only the 3 button records, and the double click at 100,50 still counts.
    EXPECT_EQ(detector->mask(), kam::kAnyButtonEvent);
    press(kam::kLeftButton);
    release(kam::kLeftButton);
    spy->event(kam::kMouseMoved, 0, 300, 300);
    press(kam::kLeftButton);
    EXPECT_EQ(detector->ring().count(), 3);
    EXPECT_EQ(detector->multiClick(), 0x100);
}

TEST_F(ClickDetectorTest, RingKeepsTheSixNewest) {
    // Seven presses with x from 0 to 6 go into six slots. The seventh overwrites slot 0, and
    // get(k) counts back from the newest, so get(0).x is 6, get(5).x is 1, and get(6), past the
    // count, reads empty.
    for (int16_t i = 0; i < 7; ++i) spy->event(kam::kLeftPressed, 1, i, 0);
    const kam::EventRing ring = detector->ring();
    EXPECT_EQ(ring.count(), 6);
    EXPECT_EQ(ring.newest(), 0);  // wrapped: the seventh record went into slot 0
    for (uint16_t k = 0; k < 6; ++k) EXPECT_EQ(ring.get(k).event.x, 6 - k);
    EXPECT_TRUE(ring.get(6).empty());
}

TEST_F(ClickDetectorTest, RecordsCopyTheEventAndTheTickCount) {
    tick(3);
    // The last two arguments go into the event's two extra fields (si and di in the spy's
    // registers); the record must copy all six fields together with the tick count at the time of
    // the event.
    spy->event(kam::kRightPressed, 2, -7, 9, 11, 12);
    const kam::TimedMouseEvent r = detector->ring().get(0);
    EXPECT_EQ(r.event, (kam::MouseEvent{kam::kRightPressed, 2, -7, 9, 11, 12}));
    EXPECT_EQ(r.stamp, kam::tickCount());
}

// With no detector registered, mouseStateWithClicks passes the driver's 0x701 through unchanged,
// setClickInterval has no effect, and takeClickPosition gives 0,0.
TEST_F(InputTest, WithoutAStartUpDetectorThereAreNoDoubleClicksAndTheSettersDoNothing) {
    kam::setClickDetector(nullptr);
    SpyDriver spy;
    spy.states = {MouseState{0x701, 4, 5}};
    ASSERT_NE(kam::mouseReset(), 0);
    EXPECT_EQ(kam::mouseStateWithClicks(), (MouseState{0x701, 4, 5}));  // the driver's own bits
    kam::setClickInterval(100);
    EXPECT_EQ(kam::takeClickPosition(), Point(0, 0));
}

// Runs through the platform's injection and mouse driver rather than the spy: a move to 200,100,
// then left press, release and press 2 ticks apart, must read as 0x101, the left button held plus
// the left double-click bit.
TEST_F(InputTest, PlatformDoubleClickThroughTheWholePath) {
    kam::MouseDispatcher dispatcher;
    kam::TickCounter counter;
    kam::Listening<kam::ClickDetector> detector(kam::kDefaultClickInterval);
    kam::setClickDetector(&detector);
    tick();
    kam::pc::injectMouseMove(200, 100);
    kam::pc::injectMouseButton(0, true);
    tick(2);
    kam::pc::injectMouseButton(0, false);
    tick(2);
    kam::pc::injectMouseButton(0, true);
    EXPECT_EQ(kam::mouseStateWithClicks(), (MouseState{0x101, 200, 100}));
    // Unregistered before the local detector goes out of scope.
    kam::setClickDetector(nullptr);
}

}  // namespace
