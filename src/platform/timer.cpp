/*
 * Interrupt 8's default counts one BIOS tick, then raises 1Ch with fresh registers.
 */
#include "platform/timer.h"

#include "platform/bios.h"

namespace kam::pc {

void biosTimerInterrupt(Registers&) {
    biosTimerTick();
    Registers regs;
    raiseInterrupt(kUserTickVector, regs);
}

void userTickDefault(Registers&) {}

}  // namespace kam::pc
