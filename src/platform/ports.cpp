/*
 * Models the keyboard data port as one atomic byte: latchKeyboardByte stores it, inportb returns
 * it, and every other port reads 0xFF.
 */
#include "platform/ports.h"

#include <atomic>

namespace kam::pc {

namespace {

std::atomic<uint8_t> gKeyboardLatch{0};

}  // namespace

uint8_t inportb(uint16_t port) {
    if (port == kKeyboardDataPort) return gKeyboardLatch.load(std::memory_order_relaxed);
    return 0xFF;
}

void latchKeyboardByte(uint8_t byte) { gKeyboardLatch.store(byte, std::memory_order_relaxed); }

}  // namespace kam::pc
