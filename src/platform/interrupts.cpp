#include "platform/interrupts.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>

namespace kam::pc {

namespace {

std::atomic<InterruptRoutine> gVectors[256];

}  // namespace

InterruptRoutine getVector(uint8_t number) { return gVectors[number].load(); }

void setVector(uint8_t number, InterruptRoutine routine) { gVectors[number].store(routine); }

void raiseInterrupt(uint8_t number, Registers& regs) {
    const InterruptRoutine routine = gVectors[number].load();
    if (routine) routine(regs);
}

bool vectorIsNull(uint8_t number) { return gVectors[number].load() == nullptr; }

int interruptSignal() { return SIGURG; }

InterruptsMasked::InterruptsMasked() {
    sigset_t set;
    sigset_t old;
    sigemptyset(&set);
    sigaddset(&set, interruptSignal());
    pthread_sigmask(SIG_BLOCK, &set, &old);
    blocked_ = !sigismember(&old, interruptSignal());
}

InterruptsMasked::~InterruptsMasked() {
    if (!blocked_) return;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, interruptSignal());
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void blockInterruptSignalInThisThread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, interruptSignal());
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace kam::pc
