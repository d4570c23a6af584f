// The multi-click detector: a mouse listener that records every button press
// and release, stamped with the tick count, in a ring of the six newest
// records, and answers whether the newest three make a double click (press,
// release, press of one button at one unmoved spot, each gap at most the
// interval).
//
// The ring is written at interrupt time and read by the main program; the
// main program copies the records it needs with interrupts masked, so it
// never sees one half written. A record never written reads as zeros: the
// position before any event is (0, 0).
#pragma once

#include <atomic>
#include <cstdint>

#include "bitmap/geometry.h"
#include "input/mouse.h"
#include "input/mousedispatch.h"

namespace kam {

struct TimedMouseEvent {
    MouseEvent event;
    uint32_t stamp = 0;  // tick count when recorded; 0 marks an empty record

    TimedMouseEvent() = default;
    // Copies the event, stamped with the current tick count.
    explicit TimedMouseEvent(const MouseEvent& e);

    bool empty() const { return stamp == 0; }
};

// Same position (equal x and equal y).
bool sameSpot(const TimedMouseEvent& a, const TimedMouseEvent& b);

class EventRing {
public:
    static constexpr uint16_t kSlots = 6;

    void push(const TimedMouseEvent& record);
    // The k-th newest record (k = 0 the newest), or an empty one when fewer
    // than k + 1 are held.
    TimedMouseEvent get(uint16_t k) const;
    uint16_t count() const { return count_; }
    uint16_t newest() const { return newest_; }

private:
    TimedMouseEvent slots_[kSlots];
    uint16_t newest_ = 0;
    uint16_t count_ = 0;
};

inline constexpr int16_t kDefaultClickInterval = 6;  // ticks, about a third of a second

class ClickDetector : public MouseListener {
public:
    // Listens to every press and release anywhere on the screen.
    explicit ClickDetector(int16_t interval);

    // Records the event; never changes it.
    void handleEvent(MouseEvent& event) override;

    // 0, or the double-clicked button's held bit shifted left by 8.
    uint16_t multiClick() const;
    void setInterval(int16_t interval) { interval_ = interval; }
    int32_t interval() const { return interval_; }
    // Marks the click as taken (multiClick() answers 0 until the next
    // record) and returns the newest record's position.
    Point takeClickPosition();

    // A copy of the ring, taken with interrupts masked.
    EventRing ring() const;

private:
    EventRing ring_;
    int32_t interval_;
    std::atomic<uint16_t> consumed_{0};
};

// The detector built at start-up (null while there is none).
ClickDetector* clickDetector();
void setClickDetector(ClickDetector* detector);

// mouseGetState() with the start-up detector's double-click bits; without a
// detector, no double clicks.
MouseState mouseStateWithClicks();
// Set the start-up detector's interval / take its click position. Without a
// detector they do nothing (the position is then (0, 0)).
void setClickInterval(int16_t interval);
Point takeClickPosition();

}  // namespace kam
