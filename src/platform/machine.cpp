#include "platform/machine.h"

namespace kam::pc {

void resetMachine() {}
void injectPortByte(uint8_t) {}
void injectKey(uint8_t, bool, bool) {}
void injectMouseMove(int, int) {}
void injectMouseButton(int, bool) {}
void injectTicks(uint32_t) {}
void serviceInterrupts() {}
void setAsynchronousDelivery(bool) {}
bool asynchronousDelivery() { return false; }
void restoreProcessState() {}

}  // namespace kam::pc
