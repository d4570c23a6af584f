// The vector table, chaining, and the BIOS timer's ticks.

#include "platform/interrupts.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/bios.h"
#include "platform/machine.h"
#include "platform/mousedriver.h"
#include "platform/timer.h"

namespace {

using namespace kam::pc;

// Resetting in both SetUp and TearDown means each test starts from the power-on vectors. Hooks a
// test leaves behind, such as on 60h or the user tick, do not reach later tests.
class Vectors : public ::testing::Test {
protected:
    void SetUp() override { resetMachine(); }
    void TearDown() override { resetMachine(); }
};

// Records the order in which the test routines ran; the chaining test clears it before use.
std::vector<int> gCalls;

void first(Registers& regs) {
    gCalls.push_back(1);
    // The innermost routine marks AX so the test can see that its change survives the whole chain
    // back to the raiser.
    regs.ax = 0x1111;
}

// Holds the vector that `chaining` replaced; while it is null, `chaining` calls nothing further.
InterruptRoutine gSaved = nullptr;

void chaining(Registers& regs) {
    // Pushing 2 before calling the saved routine makes the expected order {2, 1} prove that the
    // hook runs first and then hands on the same Registers.
    gCalls.push_back(2);
    if (gSaved) gSaved(regs);
    regs.bx = 0x2222;
}

TEST_F(Vectors, PowerOnRoutinesAndNullVectors) {
    EXPECT_EQ(getVector(kTimerVector), &biosTimerInterrupt);
    EXPECT_EQ(getVector(kKeyboardVector), &biosKeyboardInterrupt);
    EXPECT_EQ(getVector(kUserTickVector), &userTickDefault);
    EXPECT_EQ(getVector(kMouseVector), &mouseDriverInterrupt);
    // The samples include both ends of the table, 00h and FFh, as well as vectors between the
    // preloaded ones.
    for (int n : {0x00, 0x10, 0x21, 0x34, 0xFF}) EXPECT_TRUE(vectorIsNull(static_cast<uint8_t>(n)));
}

TEST_F(Vectors, RaisingANullVectorDoesNothing) {
    Registers regs;
    regs.ax = 7;
    // Raising a null vector must return without touching the registers, so AX keeps the 7 put in
    // before the raise.
    raiseInterrupt(0x60, regs);
    EXPECT_EQ(regs.ax, 7);
}

TEST_F(Vectors, HookChainsToTheSavedVectorAndRestoresIt) {
    gCalls.clear();
    setVector(0x60, first);
    gSaved = getVector(0x60);
    setVector(0x60, chaining);
    Registers regs;
    raiseInterrupt(0x60, regs);
    EXPECT_EQ(gCalls, (std::vector<int>{2, 1}));
    EXPECT_EQ(regs.ax, 0x1111);
    EXPECT_EQ(regs.bx, 0x2222);
    // Putting the saved pointer back must restore `first` itself. Storing nullptr is what makes
    // `vectorIsNull` true again.
    setVector(0x60, gSaved);
    EXPECT_EQ(getVector(0x60), &first);
    setVector(0x60, nullptr);
    EXPECT_TRUE(vectorIsNull(0x60));
}

TEST_F(Vectors, ResetPutsThePowerOnRoutinesBack) {
    setVector(kKeyboardVector, first);
    setVector(0x60, first);
    // A reset must undo both kinds of change: a replaced power-on routine comes back and a newly
    // set vector is nulled.
    resetMachine();
    EXPECT_EQ(getVector(kKeyboardVector), &biosKeyboardInterrupt);
    EXPECT_TRUE(vectorIsNull(0x60));
}

int gUserTicks = 0;
void countUserTick(Registers&) { ++gUserTicks; }

TEST_F(Vectors, EachTickCountsInTheBiosAndRaisesTheUserTick) {
    gUserTicks = 0;
    setVector(kUserTickVector, countUserTick);
    // Each injected tick bumps the BIOS count and raises the user-tick vector once; injecting zero
    // ticks raises nothing.
    injectTicks(3);
    EXPECT_EQ(biosTickCount(), 3u);
    EXPECT_EQ(gUserTicks, 3);
    injectTicks(0);
    EXPECT_EQ(gUserTicks, 3);
}

TEST_F(Vectors, BiosTickCountWrapsAtMidnight) {
    // `biosTickCount()` returns an assignable reference. From 1800AFh the first tick should reach
    // 1800B0h and wrap to 0, and the second gives 1.
    biosTickCount() = 0x1800AF;
    injectTicks(2);
    EXPECT_EQ(biosTickCount(), 1u);
}

TEST_F(Vectors, MaskingNests) {
    {
        // The guard blocks `interruptSignal()` in this thread's mask. An inner guard ending while
        // the outer one lives must not unblock it; only the outermost guard's end does. Passing
        // nullptr as the new set to `pthread_sigmask` only reads the mask.
        const InterruptsMasked outer;
        { const InterruptsMasked inner; }
        sigset_t now;
        pthread_sigmask(SIG_SETMASK, nullptr, &now);
        EXPECT_EQ(sigismember(&now, interruptSignal()), 1);
    }
    sigset_t now;
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    EXPECT_EQ(sigismember(&now, interruptSignal()), 0);
}

}  // namespace
