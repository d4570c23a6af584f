// The mouse driver's functions on interrupt 33h and the events it reports.

#include "platform/mousedriver.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/machine.h"

namespace {

using namespace kam::pc;

// A snapshot of the registers the event routine received; the defaulted equality lets whole logs
// be compared with EXPECT_EQ.
struct Call {
    uint16_t ax, bx, cx, dx, si, di;
    bool operator==(const Call&) const = default;
};

std::vector<Call> gCalls;

void record(Registers& regs) {
    gCalls.push_back({regs.ax, regs.bx, regs.cx, regs.dx, regs.si, regs.di});
}

// AX selects the driver function, and CX, DX and the far pointer carry its arguments. The
// registers the driver returns come back to the test.
Registers call(uint16_t function, uint16_t cx = 0, uint16_t dx = 0, void* pointer = nullptr) {
    Registers regs;
    regs.ax = function;
    regs.cx = cx;
    regs.dx = dx;
    regs.farPointer = pointer;
    raiseInterrupt(kMouseVector, regs);
    return regs;
}

// Function 0Ch installs `record` for the events whose bits are set in `mask`. Calling it with mask
// 0 and a null pointer removes the routine.
void installRoutine(uint16_t mask) { call(0x0C, mask, 0, farPointerOf(record)); }

class MouseDriver : public ::testing::Test {
protected:
    // The driver kind is installed before the reset, and it survives resets. TearDown puts back a
    // present driver with 3 buttons, so tests that install another kind do not affect the rest.
    void SetUp() override {
        installMouseDriver(MouseDriverKind::present, 3);
        resetMachine();
        gCalls.clear();
    }
    void TearDown() override {
        installMouseDriver(MouseDriverKind::present, 3);
        resetMachine();
    }
};

TEST_F(MouseDriver, ResetAnswersPresentWithButtons) {
    installMouseDriver(MouseDriverKind::present, 0xFFFF);
    const Registers regs = call(0x00);
    // On reset, a present driver answers FFFFh in AX and the button count given to
    // `installMouseDriver` in BX.
    EXPECT_EQ(regs.ax, 0xFFFF);
    EXPECT_EQ(regs.bx, 0xFFFF);
}

TEST_F(MouseDriver, NoMouseDriverAnswersZeroAndIgnoresTheHardware) {
    installMouseDriver(MouseDriverKind::noMouse);
    // With no mouse, a routine still sits on the vector, but it answers reset with 0 and ignores
    // injected movement, so the position stays 0, 0.
    EXPECT_FALSE(vectorIsNull(kMouseVector));
    EXPECT_EQ(call(0x00).ax, 0);
    injectMouseMove(10, 10);
    const Registers state = call(0x03);
    EXPECT_EQ(state.cx, 0);
    EXPECT_EQ(state.dx, 0);
}

TEST_F(MouseDriver, AbsentDriverIsANullVector) {
    installMouseDriver(MouseDriverKind::absent);
    EXPECT_TRUE(vectorIsNull(kMouseVector));
    // Unlike a present driver, an absent one is not put back by a reset; the vector stays null.
    resetMachine();
    EXPECT_TRUE(vectorIsNull(kMouseVector));
}

TEST_F(MouseDriver, ResetSetsRangesCentreAndHiddenCursor) {
    // Ranges are narrowed and a routine installed first, so the checks show that reset undoes
    // them: full ranges, hidden cursor at level -1, no routine, mask 0, no buttons down, and
    // position centred at 320, 240.
    call(0x07, 100, 200);
    installRoutine(0x7F);
    call(0x00);
    const MouseDriverView view = mouseDriverView();
    EXPECT_EQ(view.minX, 0);
    EXPECT_EQ(view.maxX, 639);
    EXPECT_EQ(view.minY, 0);
    EXPECT_EQ(view.maxY, 479);
    EXPECT_EQ(view.cursorLevel, -1);
    EXPECT_EQ(view.routine, nullptr);
    EXPECT_EQ(view.eventMask, 0);
    const Registers state = call(0x03);
    EXPECT_EQ(state.bx, 0);
    EXPECT_EQ(state.cx, 320);
    EXPECT_EQ(state.dx, 240);
}

TEST_F(MouseDriver, PositionsStayWithinTheRanges) {
    call(0x00);
    // Injected moves are absolute positions clamped to the ranges: -5 becomes 0 and 1000 becomes
    // 479. Function 04h clamps 700 to 639 the same way.
    injectMouseMove(-5, 1000);
    Registers state = call(0x03);
    EXPECT_EQ(state.cx, 0);
    EXPECT_EQ(state.dx, 479);
    call(0x04, 700, 10);
    state = call(0x03);
    EXPECT_EQ(state.cx, 639);
    EXPECT_EQ(state.dx, 10);
    call(0x07, 300, 100);  // reversed: taken as 100..300
    // New ranges pull the current position inside them: X drops from 639 to 300 and Y rises from
    // 10 to 20.
    call(0x08, 20, 40);
    state = call(0x03);
    EXPECT_EQ(state.cx, 300);
    EXPECT_EQ(state.dx, 20);
    const MouseDriverView view = mouseDriverView();
    EXPECT_EQ(view.minX, 100);
    EXPECT_EQ(view.maxX, 300);
}

TEST_F(MouseDriver, CursorShowAndHideNest) {
    call(0x00);
    // Hiding lowers the level from -1 to -2. Showing raises it but never above 0.
    call(0x02);
    EXPECT_EQ(mouseDriverView().cursorLevel, -2);
    call(0x01);
    call(0x01);
    EXPECT_EQ(mouseDriverView().cursorLevel, 0);
    call(0x01);  // shown stays shown
    EXPECT_EQ(mouseDriverView().cursorLevel, 0);
}

TEST_F(MouseDriver, EventRoutineGetsEachMovePressAndRelease) {
    call(0x00);
    installRoutine(0x7F);
    injectMouseMove(328, 240);
    injectMouseButton(0, true);
    injectMouseButton(1, true);
    injectMouseButton(0, false);
    injectMouseButton(2, true);
    injectMouseButton(2, false);
    // AX carries the event bit and BX the buttons held after the event: left press 2h with BX 1,
    // right press 8h with BX 3, and so on. SI 8 is the 8-pixel move from 320 to 328; Y did not
    // move, so DI is 0.
    injectMouseButton(1, false);
    // Motion counts at the reset ratio: 8 per 8 pixels across, 16 down.
    const std::vector<Call> expected = {
        {0x01, 0, 328, 240, 8, 0}, {0x02, 1, 328, 240, 8, 0}, {0x08, 3, 328, 240, 8, 0},
        {0x04, 2, 328, 240, 8, 0}, {0x20, 6, 328, 240, 8, 0}, {0x40, 2, 328, 240, 8, 0},
        {0x10, 0, 328, 240, 8, 0},
    };
    EXPECT_EQ(gCalls, expected);
}

TEST_F(MouseDriver, OnlyEventsInTheMaskAreReported) {
    call(0x00);
    installRoutine(0x7E);  // no movement
    injectMouseMove(10, 10);
    injectMouseButton(0, true);
    // Mask 7Eh leaves out movement, and a repeated press with no change makes no event. Only one
    // call arrives, carrying X 10.
    injectMouseButton(0, true);  // no change: no event
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].ax, 0x02);
    EXPECT_EQ(gCalls[0].cx, 10);
    call(0x0C, 0, 0, nullptr);  // routine removed
    injectMouseButton(0, false);
    EXPECT_EQ(gCalls.size(), 1u);
}

TEST_F(MouseDriver, MotionCountsFollowTheRatio) {
    call(0x00);
    call(0x0F, 16, 8);
    installRoutine(0x01);
    // Function 0Fh sets 16 counts per 8 pixels across and 8 down. Moving 4 right therefore gives
    // SI 8, and moving 8 up gives DI -8.
    injectMouseMove(320 + 4, 240 - 8);
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].si, 8);
    EXPECT_EQ(gCalls[0].di, static_cast<uint16_t>(-8));
}

TEST_F(MouseDriver, StateSavedAndRestored) {
    call(0x00);
    // Function 15h reports the state size in BX, 16h saves into the far-pointer buffer and 17h
    // restores from it. Function 13h with DX 99 sets `doubleSpeed`.
    const uint16_t size = call(0x15).bx;
    ASSERT_GT(size, 0);
    std::vector<unsigned char> buffer(size);
    call(0x04, 50, 60);
    call(0x13, 0, 99);
    call(0x1C);  // an unknown function does nothing
    call(0x16, 0, 0, buffer.data());
    // The reset between save and restore moves the position back to 320, so the values after
    // restoring can only come from the buffer.
    call(0x00);
    EXPECT_EQ(call(0x03).cx, 320);
    call(0x17, 0, 0, buffer.data());
    const Registers state = call(0x03);
    EXPECT_EQ(state.cx, 50);
    EXPECT_EQ(state.dx, 60);
    EXPECT_EQ(mouseDriverView().doubleSpeed, 99);
}

TEST_F(MouseDriver, WheelSupportAnswersTheSignatureAndBothWheels) {
    call(0x00);
    EXPECT_FALSE(mouseDriverView().wheelOn);
    const Registers regs = call(0x11);
    // Function 11h answers a signature in AX, 3 in CX and 0 in BX, and only then turns wheel
    // events on.
    EXPECT_EQ(regs.ax, 0x574D);
    EXPECT_EQ(regs.cx, 0x03);
    EXPECT_EQ(regs.bx, 0);
    EXPECT_TRUE(mouseDriverView().wheelOn);
    call(0x00);  // a reset turns wheel events off again
    EXPECT_FALSE(mouseDriverView().wheelOn);
}

TEST_F(MouseDriver, WheelTurnsComeWithTheirCountInBhOnceAskedFor) {
    call(0x00);
    // Bits 80h and 200h ask for vertical and horizontal wheel events. BH holds the signed turn
    // count and BL the buttons, so the left button held gives the low 01h.
    installRoutine(0x7F | 0x80 | 0x200);
    injectMouseMove(100, 50);
    injectMouseWheel(2);  // not asked for yet: lost
    ASSERT_EQ(gCalls.size(), 1u);
    call(0x11);
    injectMouseButton(0, true);
    injectMouseWheel(3);
    injectMouseWheel(-1);
    injectMouseWheel(0, -2);
    injectMouseWheel(1, 4);  // both wheels: the vertical one first
    injectMouseWheel(0, 0);  // no turn, no call
    // Motion counts since the reset: 220 pixels left, 190 up at 8 and 16 a
    // 8 pixels.
    const std::vector<Call> expected = {
        {0x01, 0x0000, 100, 50, 0xFF24, 0xFE84}, {0x02, 0x0001, 100, 50, 0xFF24, 0xFE84},
        {0x80, 0x0301, 100, 50, 0xFF24, 0xFE84}, {0x80, 0xFF01, 100, 50, 0xFF24, 0xFE84},
        {0x200, 0xFE01, 100, 50, 0xFF24, 0xFE84}, {0x80, 0x0101, 100, 50, 0xFF24, 0xFE84},
        {0x200, 0x0401, 100, 50, 0xFF24, 0xFE84},
    };
    // SI and DI count since the reset: X 100 - 320 = -220 at 8 per 8 pixels is FF24h, and Y 50 -
    // 240 = -190 at 16 per 8 pixels is -380, or FE84h.
    EXPECT_EQ(gCalls, expected);
}

TEST_F(MouseDriver, WheelEventsFollowTheMaskAndLongTurnsSplit) {
    call(0x00);
    call(0x11);
    installRoutine(0x80);  // the vertical wheel only
    injectMouseWheel(0, 5);
    EXPECT_TRUE(gCalls.empty());
    // Only the vertical wheel is in the mask. A turn beyond what one signed byte reports is split:
    // 300 becomes 127, 127 and 46, and -130 becomes -127 and -3.
    injectMouseWheel(300);
    ASSERT_EQ(gCalls.size(), 3u);
    EXPECT_EQ(gCalls[0].bx >> 8, 127);
    EXPECT_EQ(gCalls[1].bx >> 8, 127);
    EXPECT_EQ(gCalls[2].bx >> 8, 46);
    gCalls.clear();
    injectMouseWheel(-130);
    ASSERT_EQ(gCalls.size(), 2u);
    EXPECT_EQ(static_cast<int8_t>(gCalls[0].bx >> 8), -127);
    EXPECT_EQ(static_cast<int8_t>(gCalls[1].bx >> 8), -3);
    // Function 03h reports the buttons alone.
    EXPECT_EQ(call(0x03).bx, 0);
}

TEST_F(MouseDriver, NoMouseReportsNoWheel) {
    installMouseDriver(MouseDriverKind::noMouse);
    const Registers regs = call(0x11);
    // With no mouse, function 11h must not answer with the wheel signature.
    EXPECT_NE(regs.ax, 0x574D);
}

}  // namespace
