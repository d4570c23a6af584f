// The keyboard controller's data port.
//
// Each keyboard interrupt latches one byte (a make code, a break code =
// make + 80h, or a prefix E0h / E1h); every routine on the keyboard vector
// that reads the port during that interrupt sees the same byte.
#pragma once

#include <cstdint>

namespace kam::pc {

constexpr uint16_t kKeyboardDataPort = 0x60;

// The byte at a port: for the keyboard data port, the byte latched for the
// current (or last) keyboard interrupt; 0xFF for any other port.
uint8_t inportb(uint16_t port);

// Latches a byte at the keyboard data port (the keyboard side of the
// controller; machine.h's injection calls it before raising interrupt 9).
void latchKeyboardByte(uint8_t byte);

}  // namespace kam::pc
