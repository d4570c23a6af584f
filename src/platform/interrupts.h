// The PC's interrupt vector table, as a table of C++ routines.
//
// Each of the 256 vectors holds a routine that takes the register record the
// service uses; a null vector holds nothing. Raising an interrupt calls the
// routine its vector holds, so a hook that saved the previous vector chains to
// it with an ordinary raise-through-the-saved-routine call.
//
// Hardware interrupts (timer, keyboard, mouse) reach the program
// asynchronously: on Linux as a signal delivered to the main thread only (see
// machine.h). Masking interrupts blocks that signal; routines therefore run
// only on the main thread, never overlap each other, and must be
// async-signal-safe (no allocation, no locks, no I/O).
#pragma once

#include <cstdint>

namespace kam::pc {

// The registers the services read and write. farPointer stands for ES:DX
// where a service takes a far address (the mouse event routine, the mouse
// state buffer).
struct Registers {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, es = 0, ds = 0;
    void* farPointer = nullptr;
};

using InterruptRoutine = void (*)(Registers&);

constexpr uint8_t kTimerVector = 0x08;     // BIOS timer tick (hardware)
constexpr uint8_t kKeyboardVector = 0x09;  // keyboard controller (hardware)
constexpr uint8_t kUserTickVector = 0x1C;  // called by the timer routine on each tick
constexpr uint8_t kMouseVector = 0x33;     // mouse driver services

// The DOS get-vector and set-vector services.
InterruptRoutine getVector(uint8_t number);
void setVector(uint8_t number, InterruptRoutine routine);

// "int n": calls the routine the vector holds; a null vector does nothing.
void raiseInterrupt(uint8_t number, Registers& regs);

// True when the vector holds nothing (what a mouse presence test reads).
bool vectorIsNull(uint8_t number);

// While an object of this class exists, no asynchronous interrupt reaches
// the calling (main) thread; those that arrive meanwhile are delivered when
// the outermost guard ends. Guards nest.
class InterruptsMasked {
public:
    InterruptsMasked();
    ~InterruptsMasked();
    InterruptsMasked(const InterruptsMasked&) = delete;
    InterruptsMasked& operator=(const InterruptsMasked&) = delete;

private:
    bool blocked_;  // this guard blocked the signal (it was not blocked before)
};

// The real signal that carries asynchronous interrupts to the main thread.
int interruptSignal();

// Blocks the interrupt signal in the calling thread for good. Every thread
// but the main one calls this when it starts (the picture decoding thread
// does), so that no interrupt routine ever runs on it.
void blockInterruptSignalInThisThread();

}  // namespace kam::pc

namespace kam::pc {

// Every vector back to its power-on routine (machine.h's resetMachine).
void resetVectors();

}  // namespace kam::pc
