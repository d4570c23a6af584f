/*
 * Tests the mouse dispatcher. Building one resets the driver and installs dispatchMouseEvent as
 * its routine, and each Listening wrapper links a listener at the head of the dispatcher's list
 * for as long as it lives. Events raised through the spy walk the list from newest to oldest. Each
 * reaches a listener only when its mask shares a bit with the listener's and the driver's position
 * lies in the listener's region. Listeners append to the shared gLog, which the fixture empties,
 * so each test compares the order of deliveries.
 */
#include "input/mousedispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inputtest.h"
#include "platform/machine.h"

namespace {

using inputtest::InputTest;
using inputtest::SpyDriver;
using kam::Listening;
using kam::MouseEvent;
using kam::MouseListener;
using kam::Rect;

using MouseDispatchTest = InputTest;

// Recorder entries are the listener's name, the event's condition mask and the position it saw;
// Watcher entries are enter and leave.
std::vector<std::string> gLog;

// Logs every event it is offered; may clear the condition mask or move the
// record's position for the listeners after it.
class Recorder : public MouseListener {
public:
    Recorder(std::string name, uint16_t mask, const Rect* region = nullptr)
        : MouseListener(mask, region), name_(std::move(name)) {}

    // Logs before changing the record, so the log shows what this listener received, and the flags
    // then alter what the listeners after it get.
    void handleEvent(MouseEvent& event) override {
        gLog.push_back(name_ + " " + std::to_string(event.conditionMask) + " " +
                       std::to_string(event.x) + "," + std::to_string(event.y));
        events.push_back(event);
        // A zero mask ends the dispatch: no later listener is offered the event.
        if (clearMask) event.conditionMask = 0;
        if (moveTo) {
            event.x = 1000;
            event.y = 1000;
        }
    }

    std::vector<MouseEvent> events;
    bool clearMask = false;
    bool moveTo = false;

private:
    std::string name_;
};

// Raises an event from inside its own constructor and destructor, as an
// interrupt arriving there would.
class Interrupted : public Recorder {
public:
    // The event from the constructor comes before Listening has linked this object, and the one
    // from the destructor after it has been unlinked, so only other listeners may log them.
    explicit Interrupted(SpyDriver& spy) : Recorder("partial", kam::kAllMouseEvents), spy_(spy) {
        spy_.event(kam::kMouseMoved, 0, 1, 1);
    }
    ~Interrupted() override { spy_.event(kam::kMouseMoved, 0, 2, 2); }

private:
    SpyDriver& spy_;
};

// Only logs the transitions; the rectangle and the inside flag belong to RegionWatcher.
class Watcher : public kam::RegionWatcher {
public:
    using RegionWatcher::RegionWatcher;
    void onEnter() override { gLog.push_back("enter"); }
    void onLeave() override { gLog.push_back("leave"); }
};

class MouseDispatchFixture : public MouseDispatchTest {
protected:
    void SetUp() override {
        MouseDispatchTest::SetUp();
        // Cleared after the base SetUp so that entries from earlier tests never show.
        gLog.clear();
    }
};

TEST_F(MouseDispatchFixture, BuildingResetsAndInstallsTheRoutineAndDestroyingRemovesIt) {
    SpyDriver spy;
    spy.resetBx = 2;
    {
        kam::MouseDispatcher dispatcher;
        EXPECT_EQ(kam::mouseDispatcher(), &dispatcher);
        EXPECT_EQ(kam::mouseButtonCount(), 2);
        // Construction issues the reset, then sets the routine with mask 0x7F; the reset's BX of 2
        // becomes the button count.
        EXPECT_EQ(spy.functions(), (std::vector<uint16_t>{0x00, 0x0C}));
        EXPECT_EQ(spy.calls[1].cx, 0x7F);
        EXPECT_EQ(spy.routine, &kam::dispatchMouseEvent);
        EXPECT_EQ(dispatcher.head(), nullptr);
    }
    // Destruction issues a second 0x0C that leaves no routine, and the global dispatcher pointer
    // goes back to null.
    EXPECT_EQ(spy.functions(), (std::vector<uint16_t>{0x00, 0x0C, 0x0C}));
    EXPECT_EQ(spy.routine, nullptr);
    EXPECT_EQ(kam::mouseDispatcher(), nullptr);
}

TEST_F(MouseDispatchFixture, WithoutADriverNothingIsInstalledButListenersStillJoin) {
    // With no driver no call is made, yet listeners still link and the button count is 0.
    kam::pc::setVector(kam::pc::kMouseVector, nullptr);
    kam::MouseDispatcher dispatcher;
    EXPECT_EQ(kam::mouseButtonCount(), 0);
    Listening<Recorder> a("a", kam::kAllMouseEvents);
    EXPECT_EQ(dispatcher.head(), &a);
}

TEST_F(MouseDispatchFixture, EmptyListDoesNothing) {
    SpyDriver spy;
    kam::MouseDispatcher dispatcher;
    spy.event(kam::kLeftPressed, 1, 5, 5);
    EXPECT_TRUE(gLog.empty());
}

TEST_F(MouseDispatchFixture, NewestListenerFirstAndAClearedMaskEndsTheDispatch) {
    SpyDriver spy;
    kam::MouseDispatcher dispatcher;
    Listening<Recorder> older("older", kam::kAllMouseEvents);
    Listening<Recorder> newer("newer", kam::kAllMouseEvents);
    // Each new listener becomes the head, so later listeners are offered events first.
    EXPECT_EQ(dispatcher.head(), &newer);
    EXPECT_EQ(newer.next(), &older);
    EXPECT_EQ(older.next(), nullptr);
    spy.event(kam::kMouseMoved, 0, 3, 4, 7, 9);
    EXPECT_EQ(gLog, (std::vector<std::string>{"newer 1 3,4", "older 1 3,4"}));
    // The record's fields follow the spy's arguments: mask, buttons, x, y and the two further
    // values.
    EXPECT_EQ(older.events.at(0), (MouseEvent{1, 0, 3, 4, 7, 9}));
    gLog.clear();
    newer.clearMask = true;
    spy.event(kam::kMouseMoved, 0, 5, 6);
    EXPECT_EQ(gLog, (std::vector<std::string>{"newer 1 5,6"}));
}

TEST_F(MouseDispatchFixture, MasksMustShareABit) {
    SpyDriver spy;
    kam::MouseDispatcher dispatcher;
    Listening<Recorder> moves("moves", kam::kMouseMoved);
    spy.event(kam::kLeftPressed, 1, 0, 0);
    EXPECT_TRUE(gLog.empty());
    spy.event(kam::kMouseMoved | kam::kLeftPressed, 1, 0, 0);
    // kMouseMoved is 1 and kLeftPressed is 2, so the logged 3 shows the listener gets the whole
    // mask, not just the bits it asked for.
    EXPECT_EQ(gLog, (std::vector<std::string>{"moves 3 0,0"}));
}

TEST_F(MouseDispatchFixture, RegionsHoldBothCornersAndUseTheDriversPosition) {
    SpyDriver spy;
    kam::MouseDispatcher dispatcher;
    Rect area(10, 10, 20, 20);
    Listening<Recorder> inArea("area", kam::kAllMouseEvents, &area);
    // Zeroing the caller's Rect changes nothing, because the listener keeps the region it copied
    // when it was built.
    area = Rect(0, 0, 0, 0);  // the listener holds its own copy
    Listening<Recorder> mover("mover", kam::kAllMouseEvents);
    mover.moveTo = true;
    // (20, 20) and (10, 10) are the region's corners and count as inside; (21, 20), (15, 9) and
    // (-5, 15) each lie outside.
    for (auto [x, y] : {std::pair{20, 20}, std::pair{10, 10}, std::pair{21, 20}, std::pair{15, 9},
                        std::pair{-5, 15}})
        spy.event(kam::kMouseMoved, 0, static_cast<int16_t>(x), static_cast<int16_t>(y));
    // The mover moves the record to (1000, 1000) before the area's turn:
    // the area listener is still offered (20, 20) and (10, 10), and sees the
    // changed record.
    std::vector<std::string> expected = {"mover 1 20,20",    "area 1 1000,1000", "mover 1 10,10",
                                         "area 1 1000,1000", "mover 1 21,20",    "mover 1 15,9",
                                         "mover 1 -5,15"};
    EXPECT_EQ(gLog, expected);
}

TEST_F(MouseDispatchFixture, UnlinkingTakesOutOnlyThatListener) {
    SpyDriver spy;
    kam::MouseDispatcher dispatcher;
    Listening<Recorder> a("a", kam::kAllMouseEvents);
    auto* b = new Listening<Recorder>("b", kam::kAllMouseEvents);
    Listening<Recorder> c("c", kam::kAllMouseEvents);
    // Deleting b unlinks it, so c's next becomes a.
    delete b;  // from the middle
    EXPECT_EQ(c.next(), &a);
    spy.event(kam::kMouseMoved, 0, 1, 1);
    EXPECT_EQ(gLog, (std::vector<std::string>{"c 1 1,1", "a 1 1,1"}));

    // Not in the list: nothing happens, busy included.
    static int probes;
    // The lambda captures nothing, so its counter must be a static.
    probes = 0;
    kam::setBusyProbe([] { ++probes; });
    // The first unlink finds a and runs the probe; the second finds nothing and leaves probes at
    // 1.
    kam::unlinkListener(a);
    EXPECT_EQ(probes, 1);
    kam::unlinkListener(a);
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(dispatcher.head(), &c);
    EXPECT_EQ(c.next(), nullptr);
    kam::setBusyProbe(nullptr);
}

TEST_F(MouseDispatchFixture, EventsArrivingWhileTheListIsBusyAreDropped) {
    SpyDriver spy;
    kam::MouseDispatcher dispatcher;
    Listening<Recorder> a("a", kam::kAllMouseEvents);
    // Static so that the captureless probe can reach the spy and the results.
    static SpyDriver* active;
    static std::vector<bool> busySeen;
    active = &spy;
    busySeen.clear();
    // The probe runs while a link or unlink is under way: it records busy() and raises an event,
    // which must be dropped, since a is listed and yet gLog stays empty.
    kam::setBusyProbe([] {
        busySeen.push_back(kam::mouseDispatcher()->busy());
        active->event(kam::kMouseMoved, 0, 9, 9);
    });
    {
        Listening<Recorder> b("b", kam::kAllMouseEvents);  // link: busy
    }                                                      // unlink: busy
    kam::setBusyProbe(nullptr);
    EXPECT_EQ(busySeen, (std::vector<bool>{true, true}));
    EXPECT_TRUE(gLog.empty());
    // busy() clears once the unlink has returned.
    EXPECT_FALSE(dispatcher.busy());
    spy.event(kam::kMouseMoved, 0, 9, 9);  // not kept for later: only this one arrives
    EXPECT_EQ(gLog, (std::vector<std::string>{"a 1 9,9"}));
}

TEST_F(MouseDispatchFixture, NoEventReachesAListenerBeingBuiltOrDestroyed) {
    SpyDriver spy;
    kam::MouseDispatcher dispatcher;
    Listening<Recorder> other("other", kam::kAllMouseEvents);
    {
        // Listening links partial only after Interrupted's constructor returns, so the
        // constructor's event at (1, 1) reaches other alone.
        Listening<Interrupted> partial(spy);
        EXPECT_EQ(dispatcher.head(), &partial);
        EXPECT_TRUE(partial.events.empty());
        // Once linked, partial is the head and gets events like any other listener.
        spy.event(kam::kMouseMoved, 0, 3, 3);
        EXPECT_EQ(partial.events.size(), 1u);
    }
    // Destruction unlinks partial before Interrupted's destructor raises (2, 2), so only other
    // logs that event.
    EXPECT_EQ(gLog, (std::vector<std::string>{"other 1 1,1", "partial 1 3,3", "other 1 3,3",
                                              "other 1 2,2"}));
}

TEST_F(MouseDispatchFixture, SuspendResumeAndReinit) {
    SpyDriver spy;
    kam::MouseDispatcher dispatcher;
    Listening<Recorder> a("a", kam::kAllMouseEvents);
    spy.calls.clear();
    // Each of suspend, resume and reinit issues its own function and then a 0x0C; the event raised
    // while suspended is never logged.
    kam::mouseSuspend();
    spy.event(kam::kMouseMoved, 0, 1, 1);
    kam::mouseResume();
    spy.event(kam::kMouseMoved, 0, 2, 2);
    kam::mouseReinit();
    spy.event(kam::kMouseMoved, 0, 3, 3);
    EXPECT_EQ(spy.functions(), (std::vector<uint16_t>{0x02, 0x0C, 0x01, 0x0C, 0x00, 0x0C}));
    EXPECT_EQ(gLog, (std::vector<std::string>{"a 1 2,2", "a 1 3,3"}));

    // Once the reset reports no mouse, reinit issues no call at all.
    spy.resetAx = 0;
    EXPECT_EQ(kam::mouseReset(), 0);
    spy.calls.clear();
    kam::mouseReinit();  // no mouse: nothing
    EXPECT_TRUE(spy.calls.empty());
}

TEST_F(MouseDispatchFixture, RegionWatcherEntersAndLeavesOnce) {
    SpyDriver spy;
    kam::MouseDispatcher dispatcher;
    // Raised before the watcher exists, so it sets no starting state: the watcher still starts
    // outside.
    spy.event(kam::kMouseMoved, 0, 5, 5);  // before the watcher: nothing
    Listening<Watcher> watcher(Rect(0, 0, 9, 9));
    // The watcher asks only for movement and keeps its rectangle itself rather than as the
    // listener's region, so it is offered moves outside the rectangle too and can notice leaving.
    EXPECT_EQ(watcher.mask(), kam::kMouseMoved);
    EXPECT_EQ(watcher.region(), nullptr);
    EXPECT_FALSE(watcher.inside());
    spy.event(kam::kLeftPressed, 1, 5, 5);  // not a movement
    EXPECT_TRUE(gLog.empty());
    spy.event(kam::kMouseMoved, 0, 5, 5);  // already there, but enters now
    spy.event(kam::kMouseMoved, 0, 9, 9);
    EXPECT_TRUE(watcher.inside());
    // (9, 9) was still inside; (10, 5) leaves, (11, 5) is outside again without a second leave,
    // and (0, 0) enters.
    spy.event(kam::kMouseMoved, 0, 10, 5);
    spy.event(kam::kMouseMoved, 0, 11, 5);
    spy.event(kam::kMouseMoved, 0, 0, 0);
    EXPECT_EQ(gLog, (std::vector<std::string>{"enter", "leave", "enter"}));
}

TEST_F(MouseDispatchFixture, PlatformDriverDeliversEachMovePressAndRelease) {
    kam::MouseDispatcher dispatcher;
    Listening<Recorder> a("a", kam::kAllMouseEvents);
    // Each injected change yields one event at the last position: move 1, press 2, release 4, and
    // the press of button 2 gives 32.
    kam::pc::injectMouseMove(100, 50);
    kam::pc::injectMouseButton(0, true);
    kam::pc::injectMouseButton(0, false);
    kam::pc::injectMouseButton(2, true);
    EXPECT_EQ(gLog,
              (std::vector<std::string>{"a 1 100,50", "a 2 100,50", "a 4 100,50", "a 32 100,50"}));
    EXPECT_EQ(a.events.back().buttons, kam::kMiddleButton);
}

}  // namespace
