/*
 * Records each mouse button press and release with its tick stamp in a six-slot ring at interrupt
 * time, and lets the main program read the newest three records to spot a double click.
 * handleEvent clears the consumed mark and takeClickPosition sets it, so one click is reported
 * once. The free functions act through the one registered detector and do nothing while it is
 * null.
 */
#include "input/clickdetector.h"

#include "input/tickcounter.h"
#include "platform/interrupts.h"

namespace kam {

namespace {

std::atomic<ClickDetector*> gDetector{nullptr};

}  // namespace

TimedMouseEvent::TimedMouseEvent(const MouseEvent& e) : event(e), stamp(tickCount()) {}

bool sameSpot(const TimedMouseEvent& a, const TimedMouseEvent& b) {
    return a.event.x == b.event.x && a.event.y == b.event.y;
}

void EventRing::push(const TimedMouseEvent& record) {
    if (count_ == 0) {
        slots_[0] = record;
        newest_ = 0;
        count_ = 1;
        return;
    }
    // Advances the write index with wraparound; once all six slots are full, the oldest record is
    // overwritten and count_ stays at 6.
    newest_ = static_cast<uint16_t>(newest_ + 1 == kSlots ? 0 : newest_ + 1);
    slots_[newest_] = record;
    if (count_ < kSlots) ++count_;
}

TimedMouseEvent EventRing::get(uint16_t k) const {
    if (k >= count_) return TimedMouseEvent();
    // Walks back from the newest slot modulo kSlots: with newest_ at 1 and k at 3, slot is -2,
    // which becomes 4.
    int slot = newest_ - k;
    if (slot < 0) slot += kSlots;
    return slots_[slot];
}

ClickDetector::ClickDetector(int16_t interval)
    : MouseListener(kAnyButtonEvent, nullptr), interval_(interval) {}

void ClickDetector::handleEvent(MouseEvent& event) {
    ring_.push(TimedMouseEvent(event));
    consumed_.store(0);
}

EventRing ClickDetector::ring() const {
    pc::InterruptsMasked masked;
    return ring_;
}

uint16_t ClickDetector::multiClick() const {
    TimedMouseEvent e0, e1, e2;
    {
        pc::InterruptsMasked masked;
        if (consumed_.load() != 0) return 0;
        e0 = ring_.get(0);
        e1 = ring_.get(1);
        e2 = ring_.get(2);
    }
    if (e0.empty()) return 0;
    const uint16_t mask = e0.event.conditionMask;
    if ((mask & kAnyPress) == 0) return 0;
    // Both a left and a right press in one record: the right button wins.
    uint16_t button = kMiddleButton;
    if (mask & kLeftPressed) button = kLeftButton;
    if (mask & kRightPressed) button = kRightButton;
    if (e1.empty() || e2.empty()) return 0;
    if (!sameSpot(e1, e0) || !sameSpot(e2, e0)) return 0;
    if ((e1.event.buttons & button) != 0 || (e2.event.buttons & button) == 0) return 0;
    // Unsigned subtraction before the cast keeps the gaps right across a tick-count wrap. Stamps
    // 100, 103 and 105 with interval 6 give gaps of 2 and 3, so a left double click returns 0x100.
    const int32_t gap0 = static_cast<int32_t>(e0.stamp - e1.stamp);
    const int32_t gap1 = static_cast<int32_t>(e1.stamp - e2.stamp);
    if (gap0 > interval_ || gap1 > interval_) return 0;
    return static_cast<uint16_t>(button << kDoubleClickShift);
}

Point ClickDetector::takeClickPosition() {
    pc::InterruptsMasked masked;
    consumed_.store(1);
    const TimedMouseEvent newest = ring_.get(0);
    return Point(newest.event.x, newest.event.y);
}

ClickDetector* clickDetector() { return gDetector.load(); }
void setClickDetector(ClickDetector* detector) { gDetector.store(detector); }

MouseState mouseStateWithClicks() {
    MouseState state = mouseGetState();
    if (ClickDetector* d = gDetector.load()) state.buttons |= d->multiClick();
    return state;
}

void setClickInterval(int16_t interval) {
    if (ClickDetector* d = gDetector.load()) d->setInterval(interval);
}

Point takeClickPosition() {
    if (ClickDetector* d = gDetector.load()) return d->takeClickPosition();
    return Point();
}

}  // namespace kam
