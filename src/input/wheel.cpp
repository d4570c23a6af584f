/*
 * Adds each wheel event's signed notch count to the counter of the wheel named in the condition
 * mask, for take() to collect and zero.
 */
#include "input/wheel.h"

namespace kam {

namespace {

constexpr int kCountShift = 8;  // the count is the buttons word's high byte

}  // namespace

WheelCounter::WheelCounter() : MouseListener(kWheelEvents, nullptr) {}

void WheelCounter::handleEvent(MouseEvent& event) {
    // Read as signed: a buttons word of 0xFE03 gives 0xFE, that is -2 notches.
    const int count = static_cast<int8_t>(event.buttons >> kCountShift);
    if (event.conditionMask & kWheelTurned) down_.fetch_add(count);
    if (event.conditionMask & kHorizontalWheelTurned) right_.fetch_add(count);
    x_.store(event.x);
    y_.store(event.y);
}

WheelTurn WheelCounter::take() {
    WheelTurn turn;
    turn.down = down_.exchange(0);
    turn.right = right_.exchange(0);
    turn.x = x_.load();
    turn.y = y_.load();
    return turn;
}

}  // namespace kam
