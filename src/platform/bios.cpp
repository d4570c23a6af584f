#include "platform/bios.h"

namespace kam::pc {

namespace {
uint16_t gFlags = 0;
uint8_t gStatus = kEnhancedKeyboardBit;
uint32_t gTicks = 0;
}  // namespace

uint16_t& biosKeyboardFlags() { return gFlags; }
uint8_t& biosKeyboardStatus() { return gStatus; }
uint32_t& biosTickCount() { return gTicks; }
void biosKeyboardInterrupt(Registers&) {}
bool biosKeyWaiting() { return false; }
uint16_t biosTakeKey() { return 0xFFFF; }
bool biosStoreKey(uint16_t) { return false; }
void resetBiosData() {}

}  // namespace kam::pc
