// The BIOS timer: each tick raises interrupt 8, whose default routine counts
// the tick in the BIOS data area and raises interrupt 1Ch.
#pragma once

#include "platform/interrupts.h"

namespace kam::pc {

// The timer's rate: 1193182 / 65536 ticks a second (about 18.2).
constexpr long kTickNanoseconds = 54925439;  // 65536 / 1193182 s

// The default interrupt 8 routine.
void biosTimerInterrupt(Registers& regs);

// The default interrupt 1Ch routine: does nothing.
void userTickDefault(Registers& regs);

// A real timer that delivers ticks asynchronously to the main thread (it
// turns asynchronous delivery on). Stopping it leaves delivery as it is.
void startRealTimer();
void stopRealTimer();
bool realTimerRunning();

}  // namespace kam::pc
