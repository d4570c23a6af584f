/*
 * Keeps the one active dispatcher in an atomic global, so linking, unlinking and dispatching all
 * find the same list without being passed a pointer. A dispatcher publishes itself, takes the
 * button count from mouseReset() and then installs the event routine. Listeners join and leave
 * from their base constructor and destructor. Changes made by the main program set busy_ around
 * their pointer stores and run the test probe in between. The interrupt-time dispatch returns at
 * once while busy_ is set.
 */
#include "input/mousedispatch.h"

#include <new>

namespace kam {

namespace {

constexpr uint16_t kFnReset = 0x00;

std::atomic<MouseDispatcher*> gDispatcher{nullptr};
std::atomic<void (*)()> gBusyProbe{nullptr};

void runBusyProbe() {
    if (auto probe = gBusyProbe.load()) probe();
}

}  // namespace

MouseDispatcher::MouseDispatcher() {
    gDispatcher.store(this);
    setMouseButtonCount(mouseReset());
    mouseSetHandler(&dispatchMouseEvent);
}

MouseDispatcher::~MouseDispatcher() {
    mouseClearHandler();
    MouseDispatcher* self = this;
    // Clears the global only if it still points here, so destroying an older dispatcher leaves a
    // newer one published.
    gDispatcher.compare_exchange_strong(self, nullptr);
}

MouseDispatcher* mouseDispatcher() { return gDispatcher.load(); }

void setBusyProbe(void (*probe)()) { gBusyProbe.store(probe); }

MouseListener::MouseListener(uint16_t mask, const Rect* region) : mask_(mask) {
    if (region) region_ = new (std::nothrow) Rect(*region);
    linkListener(*this);
}

MouseListener::~MouseListener() {
    unlinkListener(*this);
    delete region_;
}

void linkListener(MouseListener& listener) {
    MouseDispatcher* d = gDispatcher.load();
    if (!d) return;
    d->busy_.store(1);
    runBusyProbe();
    // The listener's next is stored before head points at it, so the list is never reachable
    // through a listener with a stale link.
    listener.next_.store(d->head_.load());
    d->head_.store(&listener);
    d->busy_.store(0);
}

void unlinkListener(MouseListener& listener) {
    MouseDispatcher* d = gDispatcher.load();
    if (!d) return;
    MouseListener* previous = nullptr;
    MouseListener* node = d->head_.load();
    // The search only reads the list, so busy_ is held just for the one store that changes it.
    while (node && node != &listener) {
        previous = node;
        node = node->next_.load();
    }
    if (!node) return;
    d->busy_.store(1);
    runBusyProbe();
    if (previous)
        previous->next_.store(listener.next_.load());
    else
        d->head_.store(listener.next_.load());
    d->busy_.store(0);
}

void dispatchMouseEvent(pc::Registers& regs) {
    MouseDispatcher* d = gDispatcher.load();
    if (!d || d->busy_.load() != 0) return;  // dropped, not kept for later
    MouseEvent event;
    event.conditionMask = regs.ax;
    event.buttons = regs.bx;
    event.x = static_cast<int16_t>(regs.cx);
    event.y = static_cast<int16_t>(regs.dx);
    event.motion1 = regs.si;
    event.motion2 = regs.di;
    // Regions are tested against the driver's position, whatever a listener
    // does to the record.
    const Point position(event.x, event.y);
    // Stops early once a listener has cleared the condition mask in the shared record.
    for (MouseListener* node = d->head_.load(); node && event.conditionMask != 0;
         node = node->next_.load()) {
        if (!node->whole_.load()) continue;
        // For example, mask 0x06 and condition 0x02 share a bit, so the event is offered; with
        // condition 0x08 the listener is skipped.
        if ((node->mask_ & event.conditionMask) == 0) continue;
        if (node->region_ && !node->region_->contains(position)) continue;
        node->handleEvent(event);
    }
}

void mouseReinit() {
    if (mousePresent() == 0) return;
    pc::Registers regs;
    regs.ax = kFnReset;
    pc::raiseInterrupt(pc::kMouseVector, regs);
    mouseSetHandler(&dispatchMouseEvent);
}

void mouseSuspend() {
    mouseHide();
    mouseClearHandler();
}

void mouseResume() {
    mouseShow();
    mouseSetHandler(&dispatchMouseEvent);
}

uint16_t mouseListenToWheel() {
    const uint16_t wheels = mouseWheelSupport();
    if (wheels != 0) mouseSetHandler(&dispatchMouseEvent, kAllMouseEvents | kWheelEvents);
    return wheels;
}

RegionWatcher::RegionWatcher(Rect area) : MouseListener(kMouseMoved, nullptr), area_(area) {}

void RegionWatcher::handleEvent(MouseEvent& event) {
    const Point p(event.x, event.y);
    // inside_ makes each crossing report once: moves that stay on the same side of the area call
    // nothing.
    if (inside_.load() != 0) {
        if (!area_.contains(p)) {
            inside_.store(0);
            onLeave();
        }
    } else if (area_.contains(p)) {
        inside_.store(1);
        onEnter();
    }
}

}  // namespace kam
