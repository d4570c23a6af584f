#include "platform/interrupts.h"

#include <pthread.h>
#include <signal.h>

#include <array>
#include <atomic>

#include "platform/bios.h"
#include "platform/mousedriver.h"
#include "platform/timer.h"

namespace kam::pc {

namespace {

// The table holds its power-on routines from the start (constant
// initialisation), so that hooks installed while static objects are built
// find them whatever the order of building. Entries are read and written
// whole through atomic_ref: an interrupt never sees half a pointer.
constexpr std::array<InterruptRoutine, 256> powerOnVectors() {
    std::array<InterruptRoutine, 256> table{};
    table[kTimerVector] = biosTimerInterrupt;
    table[kKeyboardVector] = biosKeyboardInterrupt;
    table[kUserTickVector] = userTickDefault;
    table[kMouseVector] = mouseDriverInterrupt;
    return table;
}

alignas(std::atomic_ref<InterruptRoutine>::required_alignment) constinit std::array<
    InterruptRoutine, 256> gVectors = powerOnVectors();

std::atomic_ref<InterruptRoutine> vector(uint8_t number) {
    return std::atomic_ref<InterruptRoutine>(gVectors[number]);
}

sigset_t interruptSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, interruptSignal());
    return set;
}

}  // namespace

InterruptRoutine getVector(uint8_t number) { return vector(number).load(); }

void setVector(uint8_t number, InterruptRoutine routine) { vector(number).store(routine); }

void raiseInterrupt(uint8_t number, Registers& regs) {
    const InterruptRoutine routine = vector(number).load();
    if (routine) routine(regs);
}

bool vectorIsNull(uint8_t number) { return vector(number).load() == nullptr; }

void resetVectors() {
    constexpr std::array<InterruptRoutine, 256> powerOn = powerOnVectors();
    for (int i = 0; i < 256; ++i) vector(static_cast<uint8_t>(i)).store(powerOn[i]);
}

// SIGURG: ignored by default, so a signal that arrives after the handler is
// gone (from a thread that is still winding down) does no harm.
int interruptSignal() { return SIGURG; }

InterruptsMasked::InterruptsMasked() {
    const sigset_t set = interruptSignalSet();
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &set, &old);
    blocked_ = sigismember(&old, interruptSignal()) == 0;
}

InterruptsMasked::~InterruptsMasked() {
    if (!blocked_) return;
    const sigset_t set = interruptSignalSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void blockInterruptSignalInThisThread() {
    const sigset_t set = interruptSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace kam::pc
