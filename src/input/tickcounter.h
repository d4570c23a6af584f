// The timer tick counter: a 32-bit count of timer ticks since the program
// started (about 18.2 a second), kept by a routine on the user timer-tick
// interrupt 1Ch for as long as a TickCounter exists.
//
// The count is held as a low 16-bit half and a high 16-bit half; a tick adds
// one to the low half and carries into the high half. A reader never pairs
// the halves of two different counts: it reads the high half before and
// after the low half and tries again when they differ, which can only happen
// when a tick carried in between.
#pragma once

#include <cstdint>

#include "platform/interrupts.h"

namespace kam {

class TickCounter {
public:
    // Saves the current 1Ch vector and puts the tick routine there.
    TickCounter();
    // Puts the saved vector back; the count keeps its last value.
    ~TickCounter();
    TickCounter(const TickCounter&) = delete;
    TickCounter& operator=(const TickCounter&) = delete;

private:
    pc::InterruptRoutine previous_;
};

// The count (0 before the first tick; wraps modulo 2^32).
uint32_t tickCount();

// The interrupt 1Ch routine: one more tick. Calls no one else.
void tickRoutine(pc::Registers& regs);

// The reader's rule, given loads of the two halves: a high half read before
// and after the low half must agree, or the read starts again.
template <class LoadLow, class LoadHigh>
uint32_t combineTickHalves(LoadLow loadLow, LoadHigh loadHigh) {
    for (;;) {
        const uint16_t high = loadHigh();
        const uint16_t low = loadLow();
        if (loadHigh() == high) return (static_cast<uint32_t>(high) << 16) | low;
    }
}

}  // namespace kam
