// The emulated PC as a whole: power-on state and the one injection interface
// that feeds its devices (keyboard controller, mouse, timer).
//
// Synchronous delivery (the default; tests and scripted input): each
// injection call made on the main thread raises its interrupt(s) at once,
// on that thread, through the vector table. Calls from other threads are
// queued and run at the next injection or serviceInterrupts() on the main
// thread.
//
// Asynchronous delivery (the real timer, a window front end, stress tests):
// an injection from any thread queues its event and signals the main thread;
// the signal handler services whatever is pending, in priority order: timer
// ticks, keyboard bytes, mouse events. Injection itself is lock-free and
// async-signal-safe, so it can be called from anywhere.
//
// Whatever this layer changes in the real process (the interrupt signal's
// handler and mask, the interval timer) is put back on every way out: a
// normal exit, exit(), abort() and the termination signals SIGINT, SIGTERM,
// SIGHUP and SIGQUIT; after a signal the process ends as the signal would
// have ended it (through any handler that was installed before).
//
// The browser build (KAM_BROWSER) has one thread and no signals: delivery
// is always synchronous, asynchronous delivery and the real timer do
// nothing, and the page injects the timer's ticks from a timer of its own.
#pragma once

#include <cstdint>

namespace kam::pc {

// Power-on state: every vector null but 8 (BIOS timer), 9 (BIOS keyboard),
// 1Ch (a do-nothing routine) and 33h (the driver last chosen with
// installMouseDriver; a present driver with 3 buttons by default); BIOS
// data as resetBiosData(); port latch, console and pending events cleared.
// Asynchronous delivery and the real timer are left as they are.
void resetMachine();

// Injection.
void injectPortByte(uint8_t byte);  // byte latched at port 60h, then INT 9
// A key by scan code: E0h first when extended; the break code is make + 80h.
void injectKey(uint8_t scanCode, bool pressed, bool extended = false);
void injectMouseMove(int x, int y);
void injectMouseButton(int button /* 0 left, 1 right, 2 middle */, bool pressed);
// The wheels turn: `down` notches of the wheel (positive towards the user),
// `right` notches of a horizontal wheel (positive to the right). The driver
// reports them only once asked to (its function 11h); see mousedriver.h.
void injectMouseWheel(int down, int right = 0);
void injectTicks(uint32_t count);

// Runs whatever is pending now (main thread only; masks interrupts meanwhile).
void serviceInterrupts();

// Installs (on) or removes (off) the signal handler of asynchronous delivery.
// The main thread is the process's first thread (whose id is the process
// id); interrupts are delivered there and nowhere else.
void setAsynchronousDelivery(bool on);
bool asynchronousDelivery();

// Puts back everything this layer changed in the real process. Runs by
// itself on every way out; async-signal-safe.
void restoreProcessState();

}  // namespace kam::pc
