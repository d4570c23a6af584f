// Shared pieces of the input tests: a fresh machine for every test, and a
// spy mouse driver that records the functions it is asked for.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "input/mouse.h"
#include "platform/interrupts.h"
#include "platform/mousedriver.h"

namespace inputtest {

// A driver on vector 33h that answers from its fields and records every
// call. Function 03h answers the queued states in turn, the last one from
// then on.
struct SpyDriver {
    struct Call {
        uint16_t ax, bx, cx, dx;
        void* farPointer;
    };
    uint16_t resetAx = 0xFFFF;
    uint16_t resetBx = 3;
    uint16_t stateSize = 42;
    std::deque<kam::MouseState> states{kam::MouseState{}};
    std::vector<Call> calls;
    kam::pc::MouseEventRoutine routine = nullptr;
    // Called on each call, after it is recorded (for order checks).
    void (*onCall)(const Call&) = nullptr;

    static SpyDriver* active;
    static void interrupt(kam::pc::Registers& regs);

    SpyDriver();  // installs itself on 33h
    ~SpyDriver();
    std::vector<uint16_t> functions() const;
    // Calls the installed event routine as the driver would.
    void event(uint16_t condition, uint16_t buttons, int16_t x, int16_t y, uint16_t si = 0,
               uint16_t di = 0);
};

// Every test starts from a powered-on machine with the input layer's
// interrupt-time state cleared (Del flag up, no release marker) and none of
// the start-up services.
class InputTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// Timer ticks through the injection interface (interrupt 8, then 1Ch).
void tick(uint32_t count = 1);

}  // namespace inputtest
