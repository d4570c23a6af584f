#include "platform/timer.h"

namespace kam::pc {

void biosTimerInterrupt(Registers&) {}
void userTickDefault(Registers&) {}
void startRealTimer() {}
void stopRealTimer() {}
bool realTimerRunning() { return false; }

}  // namespace kam::pc
