// The mouse wheel: a listener that counts the notches the wheels turn, as
// the mouse driver's wheel extension reports them through the dispatcher
// (see mouse.h: kWheelTurned, kHorizontalWheelTurned, the count in the high
// byte of the buttons word), for the main program to take.
//
// The counts are added at interrupt time and taken by the main program;
// both are single atomic operations, so no turn is lost or counted twice.
// The dispatcher passes wheel events only after mouseListenToWheel().
#pragma once

#include <atomic>
#include <cstdint>

#include "input/mouse.h"
#include "input/mousedispatch.h"

namespace kam {

// Notches turned since the last take: down towards the user, right to the
// right; negative the other way.
struct WheelTurn {
    int down = 0;
    int right = 0;
    // Where the pointer was at the last turn, in the driver's coordinates.
    int16_t x = 0;
    int16_t y = 0;

    bool any() const { return down != 0 || right != 0; }
};

class WheelCounter : public MouseListener {
public:
    // Listens to both wheels anywhere on the screen.
    WheelCounter();

    // Adds the event's count to its wheel. Runs at interrupt time.
    void handleEvent(MouseEvent& event) override;

    // The notches turned since the last take, and the counts back to 0.
    WheelTurn take();

private:
    std::atomic<int> down_{0};
    std::atomic<int> right_{0};
    std::atomic<int16_t> x_{0};
    std::atomic<int16_t> y_{0};
};

}  // namespace kam
