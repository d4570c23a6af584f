// Mouse event dispatch: the driver's event callback turned into calls on a
// list of listener objects.
//
// One MouseDispatcher at a time resets the mouse and installs
// dispatchMouseEvent with the driver; each event the driver reports is
// offered to the listeners, newest first, whose mask shares a bit with the
// event's condition mask and whose region (if any) holds the position. A
// listener may change the event record for the ones after it; clearing its
// condition mask ends the dispatch.
//
// The list is the only structure shared between the main program and the
// interrupt-time dispatch. The main program changes it only inside
// linkListener/unlinkListener, which hold the busy flag meanwhile; an event
// that arrives while busy is set is dropped.
//
// A listener is in the list from its base constructor to its base
// destructor, but is offered events only while it is whole: concrete
// listeners are made through Listening<T>, which switches the listener on
// after T's construction has finished and off before T's destruction
// begins. A class that is not wrapped stays abstract, so it cannot be made
// by mistake.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "bitmap/geometry.h"
#include "input/mouse.h"
#include "platform/interrupts.h"

namespace kam {

// One driver callback.
struct MouseEvent {
    uint16_t conditionMask = 0;  // which events caused the call
    uint16_t buttons = 0;
    int16_t x = 0;
    int16_t y = 0;
    uint16_t motion1 = 0;  // SI as the driver passed it, not interpreted
    uint16_t motion2 = 0;  // DI

    friend constexpr bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

class MouseListener;

class MouseDispatcher {
public:
    // Empty list; button count = mouseReset(); installs dispatchMouseEvent
    // with the driver (when one is present). Becomes the dispatcher that
    // listeners join.
    MouseDispatcher();
    // Removes the event routine. The driver is not reset, and listeners
    // still in the list stay as they are.
    ~MouseDispatcher();
    MouseDispatcher(const MouseDispatcher&) = delete;
    MouseDispatcher& operator=(const MouseDispatcher&) = delete;

    MouseListener* head() const { return head_.load(); }
    bool busy() const { return busy_.load() != 0; }

private:
    friend void linkListener(MouseListener& listener);
    friend void unlinkListener(MouseListener& listener);
    friend void dispatchMouseEvent(pc::Registers& regs);

    std::atomic<MouseListener*> head_{nullptr};
    std::atomic<uint16_t> busy_{0};
};

// The dispatcher listeners join; null while none exists.
MouseDispatcher* mouseDispatcher();

// Key that only Listening<T> can make; see MouseListener::madeWhole.
class WholeListenerKey {
    WholeListenerKey() = default;
    template <class T>
    friend class Listening;
};

class MouseListener {
public:
    MouseListener(const MouseListener&) = delete;
    MouseListener& operator=(const MouseListener&) = delete;
    // Leaves the list, then frees the region copy.
    virtual ~MouseListener();

    // Receives the dispatcher's record of the event. It runs at interrupt
    // time: no allocation, no locks, no I/O, and it must not link, unlink
    // or destroy listeners.
    virtual void handleEvent(MouseEvent& event) = 0;

    uint16_t mask() const { return mask_; }
    const Rect* region() const { return region_; }  // null: the whole screen
    MouseListener* next() const { return next_.load(); }
    bool whole() const { return whole_.load(); }

protected:
    // `region` is copied to the heap (and left null, meaning the whole
    // screen, if that fails); then the listener joins the dispatcher's list.
    MouseListener(uint16_t mask, const Rect* region);

private:
    friend void linkListener(MouseListener& listener);
    friend void unlinkListener(MouseListener& listener);
    friend void dispatchMouseEvent(pc::Registers& regs);
    template <class T>
    friend class Listening;

    // Overridden only by Listening<T>: a listener class is concrete only
    // when wrapped.
    virtual void madeWhole(WholeListenerKey) = 0;

    std::atomic<MouseListener*> next_{nullptr};
    Rect* region_ = nullptr;
    uint16_t mask_ = 0;
    std::atomic<bool> whole_{false};
};

// A listener of type T that takes events exactly while it is whole.
template <class T>
class Listening final : public T {
public:
    template <class... Args>
    explicit Listening(Args&&... args) : T(std::forward<Args>(args)...) {
        this->whole_.store(true);
    }
    ~Listening() override { this->whole_.store(false); }

private:
    void madeWhole(WholeListenerKey) override {}
};

// busy = 1; listener.next = head; head = listener; busy = 0. Does nothing
// while no dispatcher exists.
void linkListener(MouseListener& listener);
// Takes the listener out of the list (busy held meanwhile); a listener that
// is not in the list is left alone, busy included. Its own next stays.
void unlinkListener(MouseListener& listener);

// For tests: a routine that link and unlink call while they hold busy, as
// an interrupt arriving between their stores would run. Null: none.
void setBusyProbe(void (*probe)());

// The routine the driver calls: AX = condition mask, BX = buttons, CX = x,
// DX = y, SI/DI = motion counts. Leaves the registers as they were.
void dispatchMouseEvent(pc::Registers& regs);

// With a driver present: function 00h again (result ignored), then the
// event routine again. Without one, nothing.
void mouseReinit();
// Hides the cursor and removes the event routine: no event reaches the
// listeners until mouseResume().
void mouseSuspend();
void mouseResume();
// Asks the driver for its wheels (function 11h) and, when it has any,
// installs dispatchMouseEvent again for the seven events and the wheels',
// so that listeners with kWheelTurned or kHorizontalWheelTurned in their
// masks hear the wheel. Returns the wheels found (mouseWheelSupport); 0
// leaves the event routine as it was. A reset (mouseReinit) or
// mouseResume installs the routine for the seven events alone again.
uint16_t mouseListenToWheel();

// Reports the cursor entering and leaving an area. Starts outside, so the
// first movement inside the area enters it even if the cursor was there.
class RegionWatcher : public MouseListener {
public:
    explicit RegionWatcher(Rect area);

    void handleEvent(MouseEvent& event) override;
    virtual void onEnter() = 0;
    virtual void onLeave() = 0;

    bool inside() const { return inside_.load() != 0; }
    const Rect& area() const { return area_; }

private:
    std::atomic<uint16_t> inside_{0};
    Rect area_;
};

}  // namespace kam
