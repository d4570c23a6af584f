// The BIOS data area and the BIOS keyboard handler (US layout).
//
// Keyboard flag word at 0040:0017 (low byte 0017, high byte 0018):
//   bit 0 right Shift held    bit 8  left Ctrl held
//   bit 1 left Shift held     bit 9  left Alt held
//   bit 2 Ctrl held (either)  bit 10 SysRq held
//   bit 3 Alt held (either)   bit 11 Pause active
//   bit 4 Scroll Lock on      bit 12 Scroll Lock key held
//   bit 5 Num Lock on         bit 13 Num Lock key held
//   bit 6 Caps Lock on        bit 14 Caps Lock key held
//   bit 7 Insert on           bit 15 Insert key held
// Keyboard status byte at 0040:0096:
//   bit 0 last byte was E1h   bit 2 right Ctrl held    bit 4 enhanced keyboard
//   bit 1 last byte was E0h   bit 3 right Alt held
// Key buffer: 16 words of (scan code << 8 | character), a ring as the BIOS
// keeps it (one slot stays free, so 15 keys wait at most; a key that finds
// it full is dropped). Enhanced keys of the editing block are stored with
// character E0h, keys with no character with character 0.
#pragma once

#include <cstdint>

#include "platform/interrupts.h"

namespace kam::pc {

constexpr uint8_t kEnhancedKeyboardBit = 0x10;  // in the status byte at 0040:0096
constexpr int kKeyBufferSlots = 16;

uint16_t& biosKeyboardFlags();  // 0040:0017 (16 bits)
uint8_t& biosKeyboardStatus();  // 0040:0096
uint32_t& biosTickCount();      // 0040:006C, ticks since midnight

// The default interrupt 9 routine: reads the byte at port 60h, keeps the flag
// word and status byte, and stores the key's word in the key buffer.
void biosKeyboardInterrupt(Registers& regs);

// The BIOS's part of a timer tick: counts it at 0040:006C (wrapping at
// midnight).
void biosTimerTick();

// The key buffer, for the console functions (and tests).
bool biosKeyWaiting();
// Takes the oldest key's word; 0xFFFF when none is waiting.
uint16_t biosTakeKey();
// Puts a key word at the end of the buffer; false when it is full.
bool biosStoreKey(uint16_t word);

// BIOS data to power-on values: flags zero, status zero but for the enhanced
// bit (set), key buffer empty, tick count zero.
void resetBiosData();

}  // namespace kam::pc
